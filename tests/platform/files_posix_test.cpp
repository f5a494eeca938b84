#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "launcher/platform/files.h"
#include "support/test_support.h"

namespace qm::os {
namespace {

TEST(FileAttributesPosix, WriteTimeCountsHundredNanosecondsFrom1601) {
    test::TempDir dir;
    const std::string path = dir.file("t.bin");
    test::writeText(path, "x");
    struct Case {
        timespec mtime;
        std::uint64_t fileTime;
    };
    const Case cases[] = {
        {{0, 0}, 116444736000000000ull},
        // 2021-01-01 00:00:00.5 UTC; sub-100 ns digits are dropped.
        {{1609459200, 500000099}, 132539328005000000ull},
    };
    for (const Case& c : cases) {
        const timespec times[2] = {c.mtime, c.mtime};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        FileAttributes attributes;
        ASSERT_TRUE(queryFileAttributes(path, attributes));
        EXPECT_EQ(attributes.lastWriteTime, c.fileTime) << c.mtime.tv_sec;
    }
}

TEST(FilesPosix, SetExecutableSetsThePermissionBits) {
    test::TempDir dir;
    const std::string path = dir.file("QuillmereLauncher");
    test::writeText(path, "x");
    struct stat st {};
    ASSERT_TRUE(setExecutable(path, true));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_TRUE(setExecutable(path, false));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_FALSE(setExecutable(dir.file("missing"), true));
}

TEST(FilesPosix, CopyOntoItselfFailsWithoutTruncating) {
    test::TempDir dir;
    const std::string path = dir.file("self.txt");
    test::writeText(path, "content");
    EXPECT_FALSE(copyFile(path, path, false));
    EXPECT_EQ(test::readText(path), "content");
}

}  // namespace
}  // namespace qm::os
