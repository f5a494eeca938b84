#pragma once
// How long a retry waits: a random share of the planned pause ("full jitter"), so that launchers
// that failed together do not come back together, plus whatever the server asked for with
// Retry-After.

#include <cstdint>
#include <random>

namespace qm {

// A server's Retry-After is honoured up to this many seconds; a longer wait is cut to it.
inline constexpr std::int64_t kMaxRetryAfterSeconds = 60;

// A seedable source of pause lengths; tests give a seed to see the same sequence again.
class Jitter {
  public:
    explicit Jitter(std::uint64_t seed) : engine_(seed) {}
    // A seed from the system's entropy source.
    static std::uint64_t freshSeed();

    // A uniformly chosen value in [0, maxValue]; 0 when maxValue is not positive.
    std::int64_t upTo(std::int64_t maxValue);

  private:
    std::mt19937_64 engine_;
};

// The wait before the next attempt, in nanoseconds: a random time up to `plannedNs`, plus the
// server's Retry-After (`retryAfterSeconds`, 0 when none), capped at kMaxRetryAfterSeconds.
std::int64_t retryPauseNs(Jitter& jitter, std::int64_t plannedNs, std::int64_t retryAfterSeconds);

}  // namespace qm
