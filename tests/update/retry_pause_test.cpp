/*
 * Checks retryPauseNs and Jitter. retryPauseNs draws a pause from a seeded Jitter within the
 * planned pause and treats Retry-After seconds as a floor, capped at one minute. Jitter repeats
 * its draws for equal seeds.
 */
#include "launcher/update/retry_pause.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace qm {
namespace {

constexpr std::int64_t kSecond = 1000000000;

TEST(RetryPause, StaysWithinThePlannedPauseAndSpreadsOverIt) {
    // The seeds include zero and all bits set. For each one, 200 draws must give more than 100
    // distinct values and land in both halves of the 2 s range.
    for (const std::uint64_t seed : {0ull, 1ull, 42ull, 0xFFFFFFFFFFFFFFFFull, 20261215ull}) {
        SCOPED_TRACE(seed);
        Jitter jitter(seed);
        std::set<std::int64_t> seen;
        bool lowerHalf = false;
        bool upperHalf = false;
        for (int i = 0; i < 200; ++i) {
            const std::int64_t pause = retryPauseNs(jitter, 2 * kSecond, 0);
            ASSERT_GE(pause, 0);
            ASSERT_LE(pause, 2 * kSecond);
            seen.insert(pause);
            (pause < kSecond ? lowerHalf : upperHalf) = true;
        }
        // A fixed pause would bring every launcher back at the same moment.
        EXPECT_GT(seen.size(), 100u);
        EXPECT_TRUE(lowerHalf && upperHalf);
    }
}

TEST(RetryPause, TheSameSeedGivesTheSamePauses) {
    Jitter first(7);
    Jitter second(7);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(first.upTo(3 * kSecond), second.upTo(3 * kSecond));
    }
}

TEST(RetryPause, RetryAfterIsALowerBoundUpToOneMinute) {
    const struct {
        std::int64_t planned;
        std::int64_t retryAfter;
        std::int64_t atLeast;
        std::int64_t atMost;
    } cases[] = {
        {2 * kSecond, 2, 2 * kSecond, 4 * kSecond},
        {3 * kSecond, 60, 60 * kSecond, 63 * kSecond},
        {3 * kSecond, 3600, 60 * kSecond, 63 * kSecond},
        {2 * kSecond, -5, 0, 2 * kSecond},
        {0, 5, 5 * kSecond, 5 * kSecond},
    };
    // One Jitter serves every row, so the bounds hold whatever is drawn. A Retry-After of 3600 is
    // cut to 60 s, a negative one counts as none, and a zero plan gives exactly the Retry-After.
    Jitter jitter(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retryAfter);
        for (int i = 0; i < 50; ++i) {
            const std::int64_t pause = retryPauseNs(jitter, c.planned, c.retryAfter);
            EXPECT_GE(pause, c.atLeast);
            EXPECT_LE(pause, c.atMost);
        }
    }
}

}  // namespace
}  // namespace qm
