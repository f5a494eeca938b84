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

// Text from the update service must not drive a terminal (title, clipboard), reorder what a
// reader sees, or reach the log and the window with control characters.
TEST(SanitizedServiceText, DropsControlsAndKeepsOrdinaryText) {
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "Back at 18:00 UTC \xC3\xA9\xE2\x82\xAC",
         "Back at 18:00 UTC \xC3\xA9\xE2\x82\xAC"},
        {"title",
         "\x1B]0;owned\x07"
         "Down",
         "]0;ownedDown"},
        {"clipboard", "\x1B]52;c;cm0gLXJm\x07", "]52;c;cm0gLXJm"},
        {"csi", "\x1B[2J\x1B[31mred", "[2J[31mred"},
        {"line breaks", "a\tb\nc\r\nd", "a b c  d"},
        {"nul and del", std::string("a\0b\x7F", 4) + "c", "abc"},
        {"c1 as utf-8",
         "a\xC2\x9B"
         "31mb\xC2\x85",
         "a31mb"},
        {"c1 as raw byte",
         "a\x9B"
         "31m",
         "a\xEF\xBF\xBD"
         "31m"},
        {"bidi overrides", "\xE2\x80\xAEtxt.exe\xE2\x80\xAC\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8F",
         "txt.exex"},
        {"truncated utf-8", "ab\xE2\x82", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong", "\xC0\x9B", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitizedServiceText(c.in), c.out) << c.name;
    }
}

}  // namespace
}  // namespace qm
