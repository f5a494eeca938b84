#include "launcher/update/download_rate_limit.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace qm {
namespace {

constexpr std::int64_t kMs = 1000000;

// Several transfers drawing 16 KiB blocks as fast as the cap lets them, on a clock the test
// moves: what got through never exceeds the cap's share of the time plus one block, and an
// idle pause does not bank more than a quarter of a second.
TEST(DownloadRateLimitTest, TransfersTogetherStayUnderTheCap) {
    constexpr std::uint64_t kCap = 100000;
    constexpr std::size_t kBlock = 16384;
    DownloadRateLimit limit(kCap, 8, 0);
    EXPECT_FALSE(limit.take(kBlock, 0)) << "the bucket starts empty";

    std::uint64_t delivered = 0;
    std::int64_t now = 0;
    for (int step = 0; step < 4000; ++step) {
        now += kMs;  // every transfer tries once a millisecond
        for (int transfer = 0; transfer < 8; ++transfer) {
            if (limit.take(kBlock, now)) {
                delivered += kBlock;
            }
        }
        ASSERT_LE(delivered, kCap * static_cast<std::uint64_t>(now / kMs) / 1000 + kBlock);
    }
    // Four seconds at the cap, less at most one block still owed.
    EXPECT_GE(delivered + kBlock, kCap * 4);

    // Ten idle seconds bank a quarter of a second, no more.
    now += 10000 * kMs;
    std::uint64_t burst = 0;
    while (limit.take(kBlock, now)) {
        burst += kBlock;
    }
    EXPECT_LE(burst, kCap / 4 + kBlock);
    EXPECT_GE(burst, kCap / 4);
    // The debt of the last block is repaid before anything else goes through.
    const std::int64_t waitMs = limit.msUntilAvailable(now);
    EXPECT_GE(waitMs, 2);
    EXPECT_FALSE(limit.available(now + (waitMs - 2) * kMs));
    EXPECT_TRUE(limit.available(now + waitMs * kMs));
}

TEST(DownloadRateLimitTest, TransferOptionsFollowTheCap) {
    const struct {
        std::uint64_t cap;
        long buffer;
        long lowSpeed;
    } cases[] = {
        {1024, 1024, 64},                   // the smallest cap: libcurl's smallest buffer
        {256 * 1024, 32 * 1024, 1024},      // an eighth of a second; the usual stall limit
        {100 * 1024 * 1024, 524288, 1024},  // never above the uncapped buffer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cap);
        const DownloadRateLimit limit(c.cap, 8, 0);
        EXPECT_EQ(limit.receiveBufferSize(524288), c.buffer);
        EXPECT_EQ(limit.lowSpeedLimit(1024), c.lowSpeed);
    }
}

}  // namespace
}  // namespace qm
