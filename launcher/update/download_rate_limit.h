#pragma once
// The download speed cap of a run: one token bucket that every transfer of the download engine
// draws from, so that together they never go faster than the cap. A transfer that finds the
// bucket empty is paused and resumed once it has refilled.

#include <cstddef>
#include <cstdint>

namespace qm {

class DownloadRateLimit {
  public:
    // Starts empty at `nowNs` (monotonic nanoseconds), so that nothing arrives before its time.
    // `maxTransfers`: how many transfers may share the cap at once.
    DownloadRateLimit(std::uint64_t bytesPerSecond, std::size_t maxTransfers, std::int64_t nowNs);

    std::uint64_t bytesPerSecond() const { return bytesPerSecond_; }
    // True, and the bytes are counted, when the bucket holds anything: a chunk may overdraw it,
    // and the debt then holds every transfer back until it is repaid. False: pause.
    bool take(std::size_t bytes, std::int64_t nowNs);
    // Whether take would let bytes through now.
    bool available(std::int64_t nowNs);
    // Milliseconds until available, at least 1.
    std::int32_t msUntilAvailable(std::int64_t nowNs);

    // The receive buffer and low-speed limit a transfer uses under this cap: chunks of about an
    // eighth of a second, and a low-speed limit that every transfer sharing the cap still passes.
    long receiveBufferSize(long uncapped) const;
    long lowSpeedLimit(long uncapped) const;

  private:
    void refill(std::int64_t nowNs);

    std::uint64_t bytesPerSecond_;
    std::size_t maxTransfers_;
    double capacity_;  // what may pile up while nobody draws: a quarter of a second
    double tokens_ = 0.0;
    std::int64_t lastNs_;
};

}  // namespace qm
