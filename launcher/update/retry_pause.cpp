/*
 * Computes a retry wait as a random time up to the planned pause, plus the server's Retry-After
 * with its upper limit applied.
 */
#include "launcher/update/retry_pause.h"

#include <algorithm>

namespace qm {

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;

}  // namespace

std::int64_t retryPauseNs(Jitter& jitter, std::int64_t plannedNs, std::int64_t retryAfterSeconds) {
    // Negative values become 0, and 300 s becomes 60 s.
    const std::int64_t asked =
        std::clamp<std::int64_t>(retryAfterSeconds, 0, kMaxRetryAfterSeconds);
    return jitter.upTo(plannedNs) + asked * kNsPerSecond;
}

}  // namespace qm
