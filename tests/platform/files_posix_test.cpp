/*
 * Exercises the POSIX side of the file layer where it differs from Windows. It covers write times
 * converted to the 100-nanosecond count, permission bits, symbolic links kept as entries of their
 * own, and copying a file onto itself. Each case works in a fresh temporary folder.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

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
    // Zero seconds maps to 116444736000000000, the count at the Unix epoch. The second case gives
    // 1609459200 × 10^7 plus that offset, which is 132539328000000000. Adding 500000099 ns / 100 =
    // 5000000 gives the expected value, with the trailing 99 ns truncated.
    const Case cases[] = {
        {{0, 0}, 116444736000000000ull},
        // 2021-01-01 00:00:00.5 UTC; sub-100 ns digits are dropped.
        {{1609459200, 500000099}, 132539328005000000ull},
    };
    for (const Case& c : cases) {
        // Access and modification times are set alike; only the modification time is checked.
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
    // Only the nine permission bits are compared, so the file-type bits in st_mode do not matter.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_TRUE(setExecutable(path, false));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_FALSE(setExecutable(dir.file("missing"), true));
}

// Links are entries of their own: neither the type query nor the listing follows them.
TEST(FilesPosix, LinksAreTypedAsLinksAndNeverRemovedAsFolders) {
    test::TempDir dir;
    test::writeText(dir.file("real/file.txt"), "x");
    ASSERT_EQ(::symlink("real", dir.file("to-folder").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", dir.file("dangling").c_str()), 0);

    EXPECT_EQ(entryType(dir.file("to-folder")), EntryType::Link);
    EXPECT_EQ(entryType(dir.file("dangling")), EntryType::Link);
    std::vector<FolderEntry> entries;
    ASSERT_TRUE(listFolder(dir.path(), entries));
    std::map<std::string, EntryType> listed;
    for (const FolderEntry& entry : entries) {
        listed[entry.name] = entry.type;
    }
    EXPECT_EQ(listed, (std::map<std::string, EntryType>{{"real", EntryType::Directory},
                                                        {"to-folder", EntryType::Link},
                                                        {"dangling", EntryType::Link}}));
    // Emptying the real folder first matters: a removal that followed the link would now succeed.
    // So the failure below shows that the link itself is refused as a folder.
    std::filesystem::remove(dir.file("real/file.txt"));
    EXPECT_FALSE(removeDirectory(dir.file("to-folder")));
    EXPECT_EQ(entryType(dir.file("real")), EntryType::Directory);
}

// A write-through move of a dangling link is durable through its folder entries alone.
TEST(FilesPosix, WriteThroughMoveOfALinkMovesTheLinkItself) {
    test::TempDir dir;
    // The target does not exist, so the move can only act on the link entry, never on what it
    // points to.
    ASSERT_EQ(::symlink("../nowhere", dir.file("link").c_str()), 0);
    bool moved = false;
    EXPECT_TRUE(moveFile(dir.file("link"), dir.file("moved"), MoveWriteThrough, moved));
    EXPECT_TRUE(moved);
    EXPECT_EQ(entryType(dir.file("moved")), EntryType::Link);
}

TEST(FilesPosix, CopyOntoItselfFailsWithoutTruncating) {
    test::TempDir dir;
    const std::string path = dir.file("self.txt");
    test::writeText(path, "content");
    // false lets the destination be replaced. A copy that truncated the destination before reading
    // would have emptied the source here.
    EXPECT_FALSE(copyFile(path, path, false));
    EXPECT_EQ(test::readText(path), "content");
}

}  // namespace
}  // namespace qm::os
