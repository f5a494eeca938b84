#include "launcher/update/download_speed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qm {
namespace {

constexpr std::int64_t kMs = 1000000;

// Arrivals at a given speed for a while, on a clock the test moves in 10 ms steps; the speed is
// read at the end of the last stretch.
TEST(DownloadSpeedTest, ReadsWhatArrivedOverTheLastSeconds) {
    struct Stretch {
        std::int64_t ms;
        std::uint64_t bytesPerSecond;
    };
    struct Case {
        const char* name;
        std::vector<Stretch> stretches;
        double expected;
    };
    const Case cases[] = {
        {"steady", {{10000, 1000000}}, 1000000},
        // Over a shorter run than the window, the run's own length counts.
        {"shorter than the window", {{2000, 1000000}}, 1000000},
        // An average since the start would still read 2.5 MB/s.
        {"slower after a fast start", {{5000, 4000000}, {4000, 1000000}}, 1000000},
        {"faster after a slow start", {{5000, 100000}, {4000, 2000000}}, 2000000},
        // A retry pause or a busy service: nothing arrives, and the speed says so.
        {"nothing arrives any more", {{5000, 1000000}, {3000, 0}}, 0},
        // One early block would read as a burst.
        {"the first half second", {{400, 1000000}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t start = 123456789;  // any point of the monotonic clock
        DownloadSpeed speed(start);
        std::int64_t now = start;
        for (const Stretch& stretch : c.stretches) {
            for (std::int64_t ms = 0; ms < stretch.ms; ms += 10) {
                now += 10 * kMs;
                speed.arrived(stretch.bytesPerSecond / 100, now);
            }
        }
        // Within one 10 ms step of the window.
        EXPECT_NEAR(speed.bytesPerSecond(now), c.expected, c.expected * 0.01 + 1e-9);
    }
}

// Reading it between arrivals, as the engine's reports do, never changes what it says later; a
// clock that seems to step back counts as the latest time.
TEST(DownloadSpeedTest, ReadingInBetweenAndAnOlderTimeChangeNothing) {
    DownloadSpeed read(0);
    DownloadSpeed unread(0);
    std::int64_t now = 0;
    for (int step = 0; step < 600; ++step) {
        now += 10 * kMs;
        read.arrived(5000, now);
        unread.arrived(5000, now);
        if (step % 7 == 0) {
            read.bytesPerSecond(now);
        }
    }
    read.arrived(5000, now - 2000 * kMs);
    unread.arrived(5000, now);
    EXPECT_DOUBLE_EQ(read.bytesPerSecond(now), unread.bytesPerSecond(now));
    EXPECT_NEAR(read.bytesPerSecond(now), 500000, 5000);
}

}  // namespace
}  // namespace qm
