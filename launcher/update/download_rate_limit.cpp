/*
 * Implements the shared token bucket behind the speed cap. `refill` adds `bytesPerSecond_` tokens
 * per elapsed second, up to a quarter-second capacity. `take` and `available` refill first and
 * allow any draw while the balance is above zero, so the balance can go negative.
 * `msUntilAvailable` turns that debt into a wait. The two const helpers derive libcurl buffer and
 * low-speed settings from the cap.
 */
#include "launcher/update/download_rate_limit.h"

#include <algorithm>

namespace qm {

namespace {

constexpr double kNsPerSecond = 1e9;
// libcurl's smallest receive buffer.
constexpr long kSmallestBuffer = 1024;

}  // namespace

DownloadRateLimit::DownloadRateLimit(std::uint64_t bytesPerSecond, std::size_t maxTransfers,
                                     std::int64_t nowNs)
    : bytesPerSecond_(bytesPerSecond == 0 ? 1 : bytesPerSecond),
      maxTransfers_(maxTransfers == 0 ? 1 : maxTransfers),
      capacity_(std::max(1.0, static_cast<double>(bytesPerSecond_) / 4.0)),
      lastNs_(nowNs) {}

void DownloadRateLimit::refill(std::int64_t nowNs) {
    // A time that does not move forward adds nothing and keeps `lastNs_`, so a clock step back
    // cannot create tokens.
    if (nowNs <= lastNs_) {
        return;
    }
    const double gained =
        static_cast<double>(nowNs - lastNs_) * static_cast<double>(bytesPerSecond_) / kNsPerSecond;
    tokens_ = std::min(capacity_, tokens_ + gained);
    lastNs_ = nowNs;
}

bool DownloadRateLimit::take(std::size_t bytes, std::int64_t nowNs) {
    if (!available(nowNs)) {
        return false;
    }
    tokens_ -= static_cast<double>(bytes);
    return true;
}

bool DownloadRateLimit::available(std::int64_t nowNs) {
    refill(nowNs);
    return tokens_ > 0.0;
}

std::int32_t DownloadRateLimit::msUntilAvailable(std::int64_t nowNs) {
    refill(nowNs);
    const double missing = std::max(0.0, -tokens_);
    const double ms = missing * 1000.0 / static_cast<double>(bytesPerSecond_);
    // For example, a 500-byte debt at 1000 B/s gives 500 + 1 = 501 ms; the wait always lies
    // between 1 and 1000 ms.
    return static_cast<std::int32_t>(std::clamp(ms + 1.0, 1.0, 1000.0));
}

long DownloadRateLimit::receiveBufferSize(long uncapped) const {
    // For example, 64000 B/s gives an 8000-byte buffer, raised to at least 1024 and lowered to at
    // most `uncapped`.
    const auto eighth = static_cast<long>(std::min<std::uint64_t>(bytesPerSecond_ / 8, 1u << 30));
    return std::clamp(eighth, kSmallestBuffer, std::max(uncapped, kSmallestBuffer));
}

long DownloadRateLimit::lowSpeedLimit(long uncapped) const {
    // Half a fair share: a transfer that gets less than that has stalled, cap or no cap.
    const std::uint64_t share = bytesPerSecond_ / (2 * maxTransfers_);
    return std::clamp(static_cast<long>(std::min<std::uint64_t>(share, 1u << 30)), 1L, uncapped);
}

}  // namespace qm
