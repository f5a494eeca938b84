#include "launcher/platform/system.h"

#include <gtest/gtest.h>

#include "launcher/platform/text.h"

namespace qm::os {
namespace {

TEST(System, ExecutablePathNamesThisTestProgram) {
    const std::string path = executablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_NE(path.find("quillmere_tests"), std::string::npos) << path;
}

TEST(System, MonotonicClockAdvancesAcrossSleep) {
    const std::int64_t before = monotonicNs();
    const std::uint32_t tickBefore = tickCountMs();
    sleepMs(20);
    EXPECT_GE(monotonicNs() - before, 20'000'000);
    // The tick count may be updated coarsely (Wine refreshes it lazily), so give it time to
    // catch up instead of expecting it within one sleep; a stuck tick count still fails.
    std::uint32_t ticks = 0;
    for (int i = 0; i < 500; ++i) {
        ticks = static_cast<std::uint32_t>(tickCountMs() - tickBefore);
        if (ticks >= 15u) {
            break;
        }
        sleepMs(10);
    }
    EXPECT_GE(ticks, 15u);
}

TEST(System, MissingEnvironmentVariableIsAbsent) {
    EXPECT_FALSE(environmentVariable("QM_TEST_SURELY_NOT_SET_12345").has_value());
}

TEST(WideText, RoundTripsAndReplacesInvalidBytes) {
    EXPECT_EQ(wideToUtf8(utf8ToWide("Gr\xC3\xBC\xC3\x9F"
                                    "e \xE2\x82\xAC \xF0\x9F\x8E\xAE")),
              "Gr\xC3\xBC\xC3\x9F"
              "e \xE2\x82\xAC \xF0\x9F\x8E\xAE");
    EXPECT_EQ(wideToUtf8(utf8ToWide("a\xFF"
                                    "b")),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf8ToWide(std::string("ab\0cd", 5)), L"ab");
    EXPECT_TRUE(utf8ToWide("").empty());
}

}  // namespace
}  // namespace qm::os
