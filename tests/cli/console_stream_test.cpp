#include "launcher/cli/console_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

TEST(ConsoleStreamTest, WholeCharacterLengthLeavesOutOnlyAnUnfinishedLastCharacter) {
    const struct {
        std::string text;
        std::size_t whole;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\xC3\xA9", 3},          // é complete
        {"a\xC3", 1},              // é begun
        {"a\xE2\x9C", 1},          // ✓ two of three bytes
        {"a\xE2\x9C\x93", 4},      // ✓ complete
        {"\xF0\x9F\x8E", 0},       // a four-byte character, three bytes in
        {"\xF0\x9F\x8E\xAE", 4},   // complete
        {"a\x80\x80\x80\x80", 5},  // stray continuation bytes: nothing to wait for
        {"a\xFF", 2},              // not UTF-8 at all: passed on as it is
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wholeCharacterLength(c.text), c.whole) << testing::PrintToString(c.text);
    }
}

// Every output operation reaches the writer at once, in whole characters; the end of the
// stream passes on whatever is left.
TEST(ConsoleStreamTest, FlushesEachOperationInWholeCharacters) {
    std::vector<std::string> written;
    {
        ConsoleStream stream([&written](std::string_view text) {
            written.emplace_back(text);
            return true;
        });
        stream << "Gr\xC3\xBC\xC3";
        stream << "\x9F"
               << "e " << 42 << "\n";
        stream << "\xE2\x9C";
    }
    const std::vector<std::string> expected = {"Gr\xC3\xBC", "\xC3\x9F", "e ",
                                               "42",         "\n",       "\xE2\x9C"};
    EXPECT_EQ(written, expected);
}

TEST(ConsoleStreamTest, AFailedWriteMarksTheStream) {
    ConsoleStream stream([](std::string_view) { return false; });
    stream << "lost";
    EXPECT_TRUE(stream.bad());
}

}  // namespace
}  // namespace qm
