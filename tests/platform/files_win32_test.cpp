#include <gtest/gtest.h>

#include "launcher/platform/files.h"
#include "support/test_support.h"

namespace qm::os {
namespace {

// The sharing rules that keep a file's readers and writers apart on Windows.
TEST(FilesWin32, OpenModesShareAsDeclared) {
    test::TempDir dir;
    const std::string path = dir.file("shared.bin");
    test::writeText(path, "data");

    {
        File writer;
        ASSERT_TRUE(writer.open(path, FileMode::CreateExclusive));
        File reader;
        EXPECT_FALSE(reader.open(path, FileMode::ReadShared));
    }
    {
        File journal;
        ASSERT_TRUE(journal.open(path, FileMode::CreateShareRead));
        File reader;
        EXPECT_TRUE(reader.open(path, FileMode::ReadShared));
    }
    {
        File staged;
        ASSERT_TRUE(staged.open(path, FileMode::ReadExclusiveWrite));
        File writer;
        EXPECT_FALSE(writer.open(path, FileMode::WriteExisting));
        File reader;
        EXPECT_TRUE(reader.open(path, FileMode::ReadExclusiveWrite));
    }
    {
        // Only a reader that allows deletion lets the file be renamed meanwhile.
        File staged;
        ASSERT_TRUE(staged.open(path, FileMode::ReadExclusiveWrite));
        EXPECT_FALSE(moveFile(path, dir.file("renamed.bin"), 0));
    }
    {
        File reader;
        ASSERT_TRUE(reader.open(path, FileMode::ReadShared));
        EXPECT_TRUE(moveFile(path, dir.file("renamed.bin"), 0));
    }
}

}  // namespace
}  // namespace qm::os
