// The release tool's Zstandard frames: a quick frame over the size limit is made again
// thoroughly and kept when that one fits; a small copy is quick only when it has a .lzma copy's
// size to meet and meets it.

#include "tools/publish/zstd_encode.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace qm::test {
namespace {

// Word-like text: short repeats everywhere, where the thorough level clearly beats the quick one.
std::string words(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 3000; ++i) {
        std::string word;
        const std::size_t length = 2 + random() % 8;
        for (std::size_t j = 0; j < length; ++j) {
            word += static_cast<char>('a' + random() % 26);
        }
        vocabulary.push_back(word + (random() % 12 == 0 ? "\n" : " "));
    }
    std::string text;
    while (text.size() < size) {
        text += vocabulary[random() % vocabulary.size()];
    }
    text.resize(size);
    return text;
}

TEST(ZstdEncode, AQuickPatchOverTheLimitIsMadeAgainThoroughly) {
    TempDir dir;
    // Over 8 MiB together, so encoded quickly first; every second block is new text.
    constexpr std::size_t kSize = 5 << 20;
    constexpr std::size_t kBlock = 64 << 10;
    const std::string old = words(kSize, 1);
    std::string changed = old;
    for (std::size_t offset = 0; offset < kSize; offset += 2 * kBlock) {
        changed.replace(offset, kBlock, words(kBlock, static_cast<unsigned>(offset)));
    }
    writeText(dir.file("old.txt"), old);
    writeText(dir.file("new.txt"), changed);

    auto encode = [&](const publish::ZstdBudget& budget, publish::ZstdOutput& out) {
        std::atomic<std::uint64_t> bytesRead{0};
        std::string error;
        ASSERT_TRUE(publish::zstdEncodeFile(dir.file("new.txt"), dir.file("old.txt"),
                                            dir.file("patch.zst"), budget, bytesRead, out, error))
            << error;
        EXPECT_EQ(bytesRead.load(), kSize);
    };
    publish::ZstdOutput quick;
    encode({}, quick);
    publish::ZstdOutput thorough;
    encode({UINT64_MAX, 0}, thorough);
    ASSERT_TRUE(quick.complete && thorough.complete);
    ASSERT_LT(thorough.size, quick.size);

    publish::ZstdOutput kept;
    encode({(quick.size + thorough.size) / 2, UINT64_MAX}, kept);
    EXPECT_TRUE(kept.complete);
    EXPECT_EQ(kept.size, thorough.size);
    EXPECT_EQ(kept.sha256, thorough.sha256);
    const std::string command = "zstd -q -d -f --long=31 --patch-from='" + dir.file("old.txt") +
                                "' '" + dir.file("patch.zst") + "' -o '" + dir.file("out.txt") +
                                "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(readText(dir.file("out.txt")) == changed);

    publish::ZstdOutput refused;
    encode({thorough.size - 1, UINT64_MAX}, refused);
    EXPECT_FALSE(refused.complete);
}

TEST(ZstdEncode, ASmallCopyIsQuickOnlyWhereItMeetsTheLzmaCopysSize) {
    TempDir dir;
    constexpr std::size_t kSize = 1 << 20;
    writeText(dir.file("file.txt"), words(kSize, 7));
    auto encode = [&](const publish::ZstdBudget& budget) {
        publish::ZstdOutput out;
        std::atomic<std::uint64_t> bytesRead{0};
        std::string error;
        EXPECT_TRUE(publish::zstdEncodeFile(dir.file("file.txt"), {}, dir.file("file.txt.zst"),
                                            budget, bytesRead, out, error))
            << error;
        EXPECT_TRUE(out.complete);
        EXPECT_EQ(bytesRead.load(), kSize);
        return out.size;
    };
    const std::uint64_t thorough = encode({});  // no .lzma copy to measure by
    const std::uint64_t quick = encode({UINT64_MAX, UINT64_MAX - 1});
    ASSERT_LT(thorough, quick);
    EXPECT_EQ(encode({UINT64_MAX, quick}), quick);
    EXPECT_EQ(encode({UINT64_MAX, quick - 1}), thorough);
}

}  // namespace
}  // namespace qm::test
