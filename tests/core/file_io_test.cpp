#include "launcher/core/file_io.h"

#include <gtest/gtest.h>

#include "launcher/core/paths.h"
#include "support/test_support.h"

namespace qm {
namespace {

// Larger than two transfer chunks, so chunk boundaries are crossed.
std::string bigContent() {
    std::string bytes((5u << 20) / 2 + 7, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 131u) >> 3);
    }
    return bytes;
}

TEST(ReadFile, HonoursTheSizeCapExactly) {
    test::TempDir dir;
    const std::string path = dir.file("data.bin");
    test::writeText(path, "0123456789");

    std::string out = "stale";
    EXPECT_TRUE(readFile(path, out, 10));
    EXPECT_EQ(out, "0123456789");

    out = "stale";
    EXPECT_FALSE(readFile(path, out, 9));
    EXPECT_TRUE(out.empty());
}

TEST(ReadFile, ReadsEmptyAndLargeFilesAndFailsOnMissingOnes) {
    test::TempDir dir;
    std::string out = "stale";
    test::writeText(dir.file("empty"), "");
    EXPECT_TRUE(readFile(dir.file("empty"), out, 0));
    EXPECT_TRUE(out.empty());

    const std::string big = bigContent();
    test::writeText(dir.file("big"), big);
    EXPECT_TRUE(readFile(dir.file("big"), out, big.size()));
    EXPECT_TRUE(out == big);

    out = "stale";
    EXPECT_FALSE(readFile(dir.file("missing"), out, 100));
    EXPECT_TRUE(out.empty());
    out = "stale";
    EXPECT_FALSE(readFile(dir.path(), out, 100));  // a folder
    EXPECT_TRUE(out.empty());
}

TEST(WriteFileAtomic, CreatesParentsAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    const std::string path = dir.file("state/deep/er/file.json");
    ASSERT_TRUE(writeFileAtomic(path, "{\"a\":1}"));
    EXPECT_EQ(test::readText(path), "{\"a\":1}");
    EXPECT_FALSE(test::fileExists(path + ".tmp"));

    // Replacing with a longer, then a shorter content leaves exactly the new bytes.
    const std::string big = bigContent();
    ASSERT_TRUE(writeFileAtomic(path, big));
    EXPECT_TRUE(test::readText(path) == big);
    ASSERT_TRUE(writeFileAtomic(path, ""));
    EXPECT_EQ(test::readText(path), "");
    EXPECT_FALSE(test::fileExists(path + ".tmp"));
}

TEST(WriteFileAtomic, FailureKeepsTheTargetAndRemovesTheTemporaryFile) {
    test::TempDir dir;
    // The target is a folder with content: the final move cannot replace it.
    const std::string target = dir.file("occupied");
    test::writeText(dir.file("occupied/keep.txt"), "kept");
    EXPECT_FALSE(writeFileAtomic(target, "new"));
    EXPECT_FALSE(test::fileExists(target + ".tmp"));
    EXPECT_EQ(test::readText(dir.file("occupied/keep.txt")), "kept");

    // A parent that is a file cannot become a folder.
    test::writeText(dir.file("plain"), "x");
    EXPECT_FALSE(writeFileAtomic(dir.file("plain/child.txt"), "new"));
    EXPECT_EQ(test::readText(dir.file("plain")), "x");
}

}  // namespace
}  // namespace qm
