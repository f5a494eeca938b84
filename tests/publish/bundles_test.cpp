/*
 * Unit tests for two per-file decisions of the publish tool: how planBundles groups small files
 * into bundles by download size, and when a compressed copy is kept, plus the .lzma header
 * encodeFile writes. planBundles takes files in list order and returns groups of indices into that
 * list. The two runs over the same list show that a file's download size is its lzmaSize when that
 * is set and its size otherwise.
 */
#include "tools/publish/bundles.h"
#include "support/test_support.h"
#include "tools/publish/lzma_encode.h"

#include <gtest/gtest.h>

namespace qm::test {
namespace {

using publish::PublishedFile;

// An lzmaSize of 0 stands for a file that has no compressed copy.
PublishedFile file(const std::string& path, std::uint64_t size, std::uint64_t lzmaSize = 0) {
    PublishedFile f;
    f.path = path;
    f.size = size;
    f.lzmaSize = lzmaSize;
    return f;
}

TEST(PublishBundles, SmallFilesArePackedInOrderUpTo64MiBByDownloadSize) {
    std::vector<PublishedFile> files;
    // 1100 files of 65,535 bytes, each offered as a 61,000-byte compressed copy: 64 MiB holds 1100
    // compressed payloads (67,100,000 bytes) but not 1100 plain ones.
    for (int i = 0; i < 1100; ++i) {
        // Adding 10000 keeps every name five digits long, so the names sort in the same order as
        // i.
        files.push_back(file("f" + std::to_string(10000 + i), 65535, 61000));
    }
    files.push_back(file("large.bin", 65536));
    auto groups = publish::planBundles(files);
    ASSERT_EQ(groups.size(), 1u);
    // 1100 × 61,000 = 67,100,000 bytes fits within 64 MiB, which is 67,108,864 bytes.
    EXPECT_EQ(groups[0].size(), 1100u);

    for (auto& f : files) {
        f.lzmaSize = 0;
    }
    groups = publish::planBundles(files);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].size(), 1024u);  // 1024 × 65,535 ≤ 64 MiB < 1025 × 65,535
    // Groups hold indices into files: the second group starts at index 1024 and takes the
    // remaining 76 small files.
    EXPECT_EQ(groups[0].front(), 0u);
    EXPECT_EQ(groups[1].front(), 1024u);
    EXPECT_EQ(groups[1].back(), 1099u);  // large.bin is never a member
}

TEST(PublishBundles, ALoneSmallFileGetsNoBundle) {
    // Only the 10-byte file is small, and a single small file is not made into a bundle.
    const auto groups = publish::planBundles({file("a", 10), file("big", 1 << 20)});
    EXPECT_TRUE(groups.empty());
}

TEST(PublishCompression, CopyIsKeptOnlyWhenItSavesATenth) {
    struct Case {
        std::uint64_t size;
        std::uint64_t lzma;
        bool kept;
    };
    const Case cases[] = {
        {1000, 900, true}, {1000, 901, false}, {1005, 905, true}, {0, 0, false}, {10, 13, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(publish::compressionSavesEnough(c.size, c.lzma), c.kept)
            << c.size << " " << c.lzma;
    }
}

TEST(PublishCompression, HeaderCarriesPropertiesDictionaryAndExactSize) {
    TempDir dir;
    writeText(dir.file("in.txt"), std::string(50000, 'q'));
    std::atomic<std::uint64_t> read{0};
    publish::EncodedFile encoded;
    std::string error;
    ASSERT_TRUE(publish::encodeFile(dir.file("in.txt"), dir.file("copy.txt"),
                                    dir.file("in.txt.lzma"), true, read, encoded, error))
        << error;
    // read counts the source bytes consumed: all 50,000.
    EXPECT_EQ(read.load(), 50000u);
    EXPECT_EQ(readText(dir.file("copy.txt")), std::string(50000, 'q'));
    const std::string lzma = readText(dir.file("in.txt.lzma"));
    ASSERT_EQ(lzma.size(), encoded.lzmaSize);
    // A .lzma header is 13 bytes: one properties byte, a 4-byte dictionary size and an 8-byte
    // uncompressed size.
    ASSERT_GT(lzma.size(), 13u);
    // The properties byte is (pb × 5 + lp) × 9 + lc = (2 × 5 + 0) × 9 + 3 = 93.
    EXPECT_EQ(static_cast<unsigned char>(lzma[0]), 93);  // lc 3, lp 0, pb 2
    std::uint64_t size = 0;
    // Bytes 5 to 12 hold the uncompressed size in little-endian order.
    for (int i = 0; i < 8; ++i) {
        size |= static_cast<std::uint64_t>(static_cast<unsigned char>(lzma[5 + i])) << (8 * i);
    }
    EXPECT_EQ(size, 50000u);
}

}  // namespace
}  // namespace qm::test
