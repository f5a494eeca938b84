/*
 * Checks the portable file layer against the real file system. It covers attribute queries and the
 * File handle's open modes, reads, writes, seeks and moves. It also covers moving, exchanging,
 * copying, listing, removing, deleting and creating paths. Each case builds its own temporary
 * folder and reads results back through test helpers. Several failure cases also check for a
 * nonzero last error code and for unchanged files.
 */
#include "launcher/platform/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <vector>

#include "support/test_support.h"

namespace qm::os {
namespace {

// Reads until read fails or reports zero bytes, which is taken as end of file. A failed read ends
// the string early rather than failing the test.
std::string readAll(File& file) {
    std::string out;
    char buffer[7];  // small on purpose: several reads per file
    std::size_t got = 0;
    while (file.read(buffer, sizeof buffer, got) && got > 0) {
        out.append(buffer, got);
    }
    return out;
}

TEST(FileAttributes, ReportSizeKindAndACurrentWriteTime) {
    test::TempDir dir;
    const std::string path = dir.file("a.bin");
    test::writeText(path, std::string(12345, 'x'));

    FileAttributes attributes;
    ASSERT_TRUE(queryFileAttributes(path, attributes));
    EXPECT_FALSE(attributes.isDirectory);
    EXPECT_EQ(attributes.size, 12345u);
    // The file was written moments ago; its time, counted from 1601, must lie near "now".
    const auto sinceUnixEpoch = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // Microseconds times 10 give 100-nanosecond units, and the constant moves the origin from the
    // Unix epoch to the 1601 one. The hour is 3600 × 10^7 of those units.
    const std::int64_t now = sinceUnixEpoch.count() * 10 + 116444736000000000LL;
    const std::int64_t hour = 36000000000LL;
    EXPECT_LT(std::llabs(static_cast<std::int64_t>(attributes.lastWriteTime) - now), hour);
    EXPECT_TRUE(isRegularFile(path));
    EXPECT_FALSE(isDirectory(path));

    ASSERT_TRUE(queryFileAttributes(dir.path(), attributes));
    EXPECT_TRUE(attributes.isDirectory);
    EXPECT_TRUE(isDirectory(dir.path()));
    EXPECT_FALSE(isRegularFile(dir.path()));

    EXPECT_FALSE(queryFileAttributes(dir.file("missing"), attributes));
    // A failed query must leave a nonzero error code for the caller to report.
    EXPECT_NE(lastErrorCode(), 0u);
    EXPECT_FALSE(isRegularFile(dir.file("missing")));
    EXPECT_FALSE(isDirectory(dir.file("missing")));
}

TEST(File, OpenModesCreateTruncateAndOverwrite) {
    test::TempDir dir;
    const std::string path = dir.file("f.txt");
    File file;
    // ReadShared and WriteExisting never create a file: on a missing path both fail and the handle
    // stays closed.
    EXPECT_FALSE(file.open(path, FileMode::ReadShared));
    EXPECT_FALSE(file.open(path, FileMode::WriteExisting));
    EXPECT_FALSE(file.isOpen());

    ASSERT_TRUE(file.open(path, FileMode::CreateExclusive));
    ASSERT_TRUE(file.write("hello world", 11));
    ASSERT_TRUE(file.flush());
    std::uint64_t size = 0;
    ASSERT_TRUE(file.size(size));
    EXPECT_EQ(size, 11u);
    file.close();

    // WriteExisting writes from the start without truncating.
    ASSERT_TRUE(file.open(path, FileMode::WriteExisting));
    // Writing starts at offset 0, so J replaces h. The absolute seek to 6 then lets W replace w,
    // turning "hello world" into "Jello World" with the length still 11.
    ASSERT_TRUE(file.write("J", 1));
    ASSERT_TRUE(file.seek(6));
    ASSERT_TRUE(file.write("W", 1));
    file.close();
    EXPECT_EQ(test::readText(path), "Jello World");

    ASSERT_TRUE(file.open(path, FileMode::ReadExclusiveWrite));
    EXPECT_EQ(readAll(file), "Jello World");
    // seek counts from the start, not from the current position at end of file, so reading resumes
    // at "World".
    ASSERT_TRUE(file.seek(6));
    EXPECT_EQ(readAll(file), "World");
    file.close();

    // Creating again truncates.
    ASSERT_TRUE(file.open(path, FileMode::CreateShareRead));
    ASSERT_TRUE(file.write("x", 1));
    // The moved-to object carries the open handle with the single "x" written. The final read sees
    // only that byte once it is closed.
    File moved = std::move(file);
    EXPECT_FALSE(file.isOpen());
    EXPECT_TRUE(moved.isOpen());
    moved.close();
    EXPECT_EQ(test::readText(path), "x");
}

TEST(File, AppendModeAddsAtTheEndAcrossHandles) {
    test::TempDir dir;
    const std::string path = dir.file("log.txt");
    {
        File first;
        ASSERT_TRUE(first.open(path, FileMode::AppendShared));  // created when missing
        ASSERT_TRUE(first.write("one\n", 4));
    }
    File a;
    File b;
    ASSERT_TRUE(a.open(path, FileMode::AppendShared));
    ASSERT_TRUE(b.open(path, FileMode::AppendShared));
    // Writes alternate between two handles, and each lands at the current end rather than at that
    // handle's own offset. So nothing is overwritten, and the file holds the writes in call order.
    ASSERT_TRUE(a.write("two\n", 4));
    ASSERT_TRUE(b.write("three\n", 6));
    ASSERT_TRUE(a.write("four\n", 5));
    a.close();
    b.close();
    EXPECT_EQ(test::readText(path), "one\ntwo\nthree\nfour\n");
}

TEST(MoveFile, ReplacesOnlyWhenAsked) {
    test::TempDir dir;
    const std::string from = dir.file("from.txt");
    const std::string to = dir.file("to.txt");
    test::writeText(from, "new");
    test::writeText(to, "old");

    // Flags 0 means no replacement: the move fails on an existing destination and both files keep
    // their text.
    EXPECT_FALSE(moveFile(from, to, 0));
    EXPECT_NE(lastErrorCode(), 0u);
    EXPECT_EQ(test::readText(from), "new");
    EXPECT_EQ(test::readText(to), "old");

    EXPECT_TRUE(moveFile(from, to, MoveReplaceExisting | MoveWriteThrough));
    EXPECT_FALSE(test::fileExists(from));
    EXPECT_EQ(test::readText(to), "new");

    // Into another folder under a free name, durably and without replacing.
    std::filesystem::create_directory(std::filesystem::path(dir.file("sub")));
    const std::string elsewhere = dir.file("sub/moved.txt");
    EXPECT_TRUE(moveFile(to, elsewhere, MoveWriteThrough));
    EXPECT_FALSE(test::fileExists(to));
    EXPECT_EQ(test::readText(elsewhere), "new");

    // Asking to replace does not help when the source is missing.
    EXPECT_FALSE(moveFile(dir.file("missing"), dir.file("x"), MoveReplaceExisting));
}

// Folders with contents, or a file and a folder, change names in one step; a missing name fails
// and leaves the other as it was. Nothing else stays behind beside them.
TEST(ExchangePaths, SwapsTwoNamesOrChangesNothing) {
    struct Case {
        const char* name;
        bool firstIsFolder;
        bool secondExists;
        bool secondIsFolder;
    };
    const Case cases[] = {{"two folders", true, true, true},
                          {"a file and a folder", false, true, true},
                          {"second missing", true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string first = dir.file("channel");
        const std::string second = dir.file(".channel.new");
        // A folder case is made by writing version.json inside it, so that file's text tells which
        // entry now sits under which name.
        const auto place = [](const std::string& path, bool folder, const std::string& text) {
            test::writeText(folder ? path + "/version.json" : path, text);
        };
        place(first, c.firstIsFolder, "old");
        if (c.secondExists) {
            place(second, c.secondIsFolder, "new");
        }
        const auto text = [](const std::string& path, bool folder) {
            return test::readText(folder ? path + "/version.json" : path);
        };
        const bool exchanged = exchangePaths(first, second);
        // Success is expected exactly when the second name exists. When it is missing, nothing may
        // be created under it.
        EXPECT_EQ(exchanged, c.secondExists);
        if (exchanged) {
            EXPECT_EQ(text(first, c.secondIsFolder), "new");
            EXPECT_EQ(text(second, c.firstIsFolder), "old");
        } else {
            EXPECT_NE(lastErrorCode(), 0u);
            EXPECT_EQ(text(first, c.firstIsFolder), "old");
            EXPECT_FALSE(std::filesystem::exists(second));
        }
        // Counting the folder's entries shows that no temporary or leftover name remains beside
        // the two.
        std::size_t entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            (void)entry;
            ++entries;
        }
        EXPECT_EQ(entries, c.secondExists ? 2u : 1u);
    }
}

TEST(CopyFile, HonoursFailIfExistsAndKeepsTheWriteTime) {
    test::TempDir dir;
    const std::string from = dir.file("from.bin");
    const std::string to = dir.file("to.bin");
    const std::string content(3u << 19, 'q');  // 1.5 MiB: more than one chunk
    test::writeText(from, content);
    namespace fs = std::filesystem;
    // The source is backdated 50 hours, so a copy stamped with the current time could not match
    // it.
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(50);
    fs::last_write_time(fs::path(from), stamp);

    ASSERT_TRUE(copyFile(from, to, true));
    EXPECT_TRUE(test::readText(to) == content);
    FileAttributes source;
    FileAttributes copy;
    ASSERT_TRUE(queryFileAttributes(from, source));
    ASSERT_TRUE(queryFileAttributes(to, copy));
    EXPECT_EQ(copy.lastWriteTime, source.lastWriteTime);

    test::writeText(to, "other");
    // true means fail if the destination exists: the copy is refused and "other" stays. With false
    // the content is replaced.
    EXPECT_FALSE(copyFile(from, to, true));
    EXPECT_EQ(test::readText(to), "other");
    EXPECT_TRUE(copyFile(from, to, false));
    EXPECT_TRUE(test::readText(to) == content);

    EXPECT_FALSE(copyFile(dir.file("missing"), dir.file("y"), false));
    // A missing source must not leave an empty destination behind.
    EXPECT_FALSE(test::fileExists(dir.file("y")));
}

// Entries are typed as they are, and only an empty real folder can be removed.
TEST(FolderEntries, AreListedTypedAndRemovedOneEmptyFolderAtATime) {
    test::TempDir dir;
    test::writeText(dir.file("top/file.txt"), "x");
    std::filesystem::create_directories(std::filesystem::path(dir.file("top/inner/deeper")));

    std::vector<FolderEntry> entries;
    // The listing holds only direct children: "deeper" inside "inner" does not appear.
    ASSERT_TRUE(listFolder(dir.file("top"), entries));
    std::map<std::string, EntryType> listed;
    for (const FolderEntry& entry : entries) {
        listed[entry.name] = entry.type;
    }
    EXPECT_EQ(listed, (std::map<std::string, EntryType>{{"file.txt", EntryType::File},
                                                        {"inner", EntryType::Directory}}));
    EXPECT_EQ(entryType(dir.file("top/file.txt")), EntryType::File);
    EXPECT_EQ(entryType(dir.file("top/inner")), EntryType::Directory);
    EXPECT_EQ(entryType(dir.file("top/missing")), EntryType::Missing);
    EXPECT_FALSE(listFolder(dir.file("top/missing"), entries));
    // Listing a regular file fails just as listing a missing path does.
    EXPECT_FALSE(listFolder(dir.file("top/file.txt"), entries));

    // "inner" still holds "deeper", so it cannot be removed; removal has to go from the deepest
    // folder up.
    EXPECT_FALSE(removeDirectory(dir.file("top/inner")));
    EXPECT_NE(lastErrorCode(), 0u);
    EXPECT_FALSE(removeDirectory(dir.file("top/file.txt")));
    EXPECT_TRUE(removeDirectory(dir.file("top/inner/deeper")));
    ASSERT_TRUE(listFolder(dir.file("top/inner"), entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_TRUE(removeDirectory(dir.file("top/inner")));
    EXPECT_EQ(entryType(dir.file("top/inner")), EntryType::Missing);
    // Removing the folders leaves the sibling file untouched.
    EXPECT_EQ(test::readText(dir.file("top/file.txt")), "x");
}

TEST(DeleteAndCreateDirectory, WorkOnOneEntry) {
    test::TempDir dir;
    const std::string path = dir.file("gone.txt");
    test::writeText(path, "x");
    EXPECT_TRUE(deleteFile(path));
    EXPECT_FALSE(test::fileExists(path));
    // A second delete of the same name fails.
    EXPECT_FALSE(deleteFile(path));

    const std::string folder = dir.file("folder");
    EXPECT_TRUE(createDirectory(folder));
    EXPECT_TRUE(isDirectory(folder));
    EXPECT_FALSE(createDirectory(folder));
    // deleteFile refuses a folder and leaves it in place. createDirectory fails on an existing
    // folder and makes no missing parents.
    EXPECT_FALSE(deleteFile(folder));
    EXPECT_TRUE(isDirectory(folder));
    EXPECT_FALSE(createDirectory(dir.file("no/such/parent")));
    EXPECT_TRUE(syncDirectory(folder));
}

}  // namespace
}  // namespace qm::os
