/*
 * Checks that parseUtcTimestamp accepts only the exact YYYY-MM-DDTHH:MM:SSZ form with real
 * calendar dates and in-range times, giving seconds since the Unix epoch. It also checks that
 * utcTimestamp turns those seconds back into identical text.
 */
#include "launcher/core/utc_time.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(UtcTime, ReadsOnlyTheOneFormAndWritesItBack) {
    struct Case {
        const char* text;
        bool valid;
        std::int64_t seconds;
    };
    // 2024-02-29T23:59:59Z is 19782 days of 86400 seconds plus 86399, which gives 1709251199. An
    // hour of 24, an offset, a fraction, a lowercase z and unpadded fields are all refused.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", true, 0},
        {"2023-11-14T22:13:20Z", true, 1700000000},
        {"2024-02-29T23:59:59Z", true, 1709251199},  // a leap day
        {"2100-01-01T00:00:00Z", true, 4102444800},
        {"2023-02-29T00:00:00Z", false, 0},  // not a leap year
        {"2026-13-01T00:00:00Z", false, 0},
        {"2026-04-31T00:00:00Z", false, 0},
        {"2026-01-01T24:00:00Z", false, 0},
        {"2026-01-01T00:60:00Z", false, 0},
        {"2026-01-01T00:00:60Z", false, 0},
        {"2026-01-01T00:00:00", false, 0},
        {"2026-01-01T00:00:00z", false, 0},
        {"2026-01-01T00:00:00+00:00", false, 0},
        {"2026-01-01T00:00:00.5Z", false, 0},
        {"2026-01-01 00:00:00Z", false, 0},
        {"2026-1-01T00:00:00Z", false, 0},
        {"+026-01-01T00:00:00Z", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        // Starting at -1 exposes a successful parse that never writes its result.
        std::int64_t seconds = -1;
        EXPECT_EQ(parseUtcTimestamp(c.text, seconds), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
            EXPECT_EQ(utcTimestamp(seconds), c.text);
        }
    }
}

}  // namespace
}  // namespace qm
