#pragma once
// How long a retry of the update service waits: a random share of the planned pause ("full
// jitter"), so that launchers that failed together do not come back together, plus whatever the
// server asked for with Retry-After.

#include <cstdint>

#include "launcher/core/jitter.h"

namespace qm {

// A server's Retry-After is honoured up to this many seconds; a longer wait is cut to it.
inline constexpr std::int64_t kMaxRetryAfterSeconds = 60;

// The wait before the next attempt, in nanoseconds: a random time up to `plannedNs`, plus the
// server's Retry-After (`retryAfterSeconds`, 0 when none), capped at kMaxRetryAfterSeconds.
std::int64_t retryPauseNs(Jitter& jitter, std::int64_t plannedNs, std::int64_t retryAfterSeconds);

}  // namespace qm
