#include "launcher/update/retry_pause.h"

#include <algorithm>

namespace qm {

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;

}  // namespace

std::uint64_t Jitter::freshSeed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

std::int64_t Jitter::upTo(std::int64_t maxValue) {
    if (maxValue <= 0) {
        return 0;
    }
    return std::uniform_int_distribution<std::int64_t>(0, maxValue)(engine_);
}

std::int64_t retryPauseNs(Jitter& jitter, std::int64_t plannedNs, std::int64_t retryAfterSeconds) {
    const std::int64_t asked =
        std::clamp<std::int64_t>(retryAfterSeconds, 0, kMaxRetryAfterSeconds);
    return jitter.upTo(plannedNs) + asked * kNsPerSecond;
}

}  // namespace qm
