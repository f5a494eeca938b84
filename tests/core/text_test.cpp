#include "launcher/core/text.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(AsciiLower, ChangesOnlyAsciiCapitals) {
    EXPECT_EQ(asciiLower("Launcher.JSON"), "launcher.json");
    // "ÄÖ" in UTF-8 and the bytes around 'A'..'Z' stay as they are.
    EXPECT_EQ(asciiLower("\xC3\x84\xC3\x96@[Z`"), "\xC3\x84\xC3\x96@[z`");
}

TEST(FormatBytes, PicksTheUnitAtEachPowerOfTwo) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 KB"},
        {512'000, "500 KB"},
        {(1ull << 20) - 1, "1024 KB"},
        {1ull << 20, "1.0 MB"},
        {1'572'864, "1.5 MB"},
        {(1ull << 30) - 1, "1024.0 MB"},
        {1ull << 30, "1.00 GB"},
        {5ull * (1ull << 40), "5120.00 GB"},
        {UINT64_MAX, "17179869184.00 GB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatBytes(c.bytes), c.text) << c.bytes;
    }
}

}  // namespace
}  // namespace qm
