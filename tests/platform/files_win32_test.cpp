#include <windows.h>

#include <gtest/gtest.h>

#include "launcher/platform/files.h"
#include "launcher/platform/text.h"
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

// Short (8.3) aliases come back as the long names they stand for; what does not exist, and a
// name that differs only in letter case, stay as given.
TEST(FilesWin32, LongPathNameExpandsShortAliases) {
    test::TempDir dir;
    const std::string longFile = dir.file("a long folder name/settings file.json");
    test::writeText(longFile, "{}");
    wchar_t buffer[MAX_PATH];
    const DWORD n = ::GetShortPathNameW(utf8ToWide(longFile).c_str(), buffer, MAX_PATH);
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
    const std::string shortFile = wideToUtf8(buffer);
    if (shortFile == longFile) {
        GTEST_SKIP() << "this file system gives no short names";
    }

    EXPECT_EQ(longPathName(shortFile), longFile);
    const std::string shortFolder = shortFile.substr(0, shortFile.rfind('\\'));
    EXPECT_EQ(longPathName(shortFolder + "\\missing\\new.txt"),
              dir.file("a long folder name") + "\\missing\\new.txt");
    const std::string otherCase = dir.file("A LONG FOLDER NAME\\SETTINGS FILE.JSON");
    EXPECT_EQ(longPathName(otherCase), otherCase);
    EXPECT_EQ(longPathName(dir.file("nothing here")), dir.file("nothing here"));
}

}  // namespace
}  // namespace qm::os
