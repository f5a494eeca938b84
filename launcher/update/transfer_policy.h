#pragma once
// What a failed request to the update service means and what comes next, for file transfers and
// document fetches alike. A refusal from a service that answered earlier is an outage (a restart,
// a deploy) and is waited out; a lost network is the player's own and goes to the offline policy;
// a busy answer is waited for within one budget per run; anything else uses up an attempt. A
// transfer that brought new bytes since its last failure is making progress and starts afresh.

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "launcher/core/jitter.h"
#include "launcher/update/retry_pause.h"

namespace qm {

// A file has this many attempts; a document one (its walk over the hosts).
inline constexpr std::int32_t kMaxAttempts = 3;

// A service that answers 429 or 503 with a Retry-After is busy, not broken: that many of its
// waits are honoured per request before its answers count as failed attempts, so a herd of
// launchers held back by a rate limit still finishes.
inline constexpr std::int32_t kMaxBusyWaits = 10;

// The most one run waits on busy answers, documents and files together; the wait that reaches it
// is the last one, and the next busy answer fails the request.
inline constexpr std::int64_t kBusyBudgetSeconds = 120;

// What the player is told when a run gave up because the service stayed busy past that budget:
// the service is there and will serve later, so neither the connection nor the files are blamed.
inline constexpr const char* kServiceBusyHeadline = "The update service is busy.";
inline constexpr const char* kServiceBusyDetail =
    "Nothing was changed. Try again in a few minutes.";
// The error of a document request given up for that reason.
inline constexpr const char* kServiceBusyError =
    "the update service stayed busy for more than two minutes";

// How long one request waits for an update service that answered earlier and now refuses every
// connection, before refused connections count as failed attempts again. A request that brought
// new bytes since has its full patience again.
inline constexpr std::int64_t kOutagePatienceSeconds = 60;

// What one failed attempt was.
enum class FailureKind : std::int32_t {
    Refused,       // the connection was refused: nothing listens there at the moment
    Unreachable,   // this computer has no way to the host: the player's network is down
    Busy,          // 429 or 503 with a Retry-After
    Answered,      // any other HTTP error status (404, 500, ...)
    RangeRefused,  // 416, or an answer that does not continue the part file
    Broken,        // the connection broke, stalled or timed out, or the disk write failed
    Overlong,      // the body ran past its signed size: not the file the manifest names
    Mismatch,      // complete, but it did not verify
};

// How a finished libcurl transfer failed. `status` is the HTTP status (0 without one),
// `osErrno` libcurl's CURLINFO_OS_ERRNO, `retryAfterSeconds` the answer's Retry-After.
FailureKind failureKindOf(CURLcode code, long status, long osErrno, std::int64_t retryAfterSeconds);

enum class NextStep : std::int32_t {
    Retry,       // an attempt was used up; the next one follows the pause
    BusyWait,    // the service asked for the pause; no attempt used
    OutageWait,  // the service is down for a moment; no attempt used
    GiveUp,
};

// Why a request was given up, which says what the player is told.
enum class GiveUpReason : std::int32_t {
    Interrupted,  // the attempts ran out on network or server trouble
    Damaged,      // the last attempt brought bytes that were not the file
    Offline,      // the player's own network is gone
    Busy,         // the run's wait on busy answers is spent
};

enum class WaitKind : std::int32_t { Retry, Busy, Outage };

struct TransferDecision {
    NextStep step = NextStep::GiveUp;
    // The part file may be continued: false only when its bytes are wrong or the server
    // refused the range.
    bool keepPart = true;
    std::int64_t pauseNs = 0;  // how long to wait before the next try
    GiveUpReason reason = GiveUpReason::Interrupted;
};

// One request's standing: attempts used, waits taken.
struct RetryState {
    std::int32_t maxAttempts = kMaxAttempts;
    std::int32_t attempt = 1;
    std::int32_t busyWaits = 0;
    std::int32_t outageWaits = 0;
    std::int64_t outageWaitedNs = 0;  // the planned outage waits since the last progress
};

struct AttemptFailure {
    FailureKind kind = FailureKind::Broken;
    std::int64_t retryAfterSeconds = 0;
    // The attempt took the part file further than it ever was: the transfer is making progress.
    bool progressed = false;
};

// What a run shares among its requests: whether the service has answered in it, the busy
// budget, the jitter of every pause and how a pause passes. Used by one thread at a time.
class ServiceWaits {
  public:
    // Told each planned pause; returns the pause to take instead. Tests shorten the waits and
    // act at them (stop or restart a server) while budgets still count the planned lengths.
    using WaitHook = std::function<std::int64_t(WaitKind kind, std::int64_t plannedNs)>;
    // Told true as a request starts waiting for a busy or absent service, false as it ends.
    using WaitListener = std::function<void(bool waiting)>;

    explicit ServiceWaits(std::uint64_t jitterSeed) : jitter_(jitterSeed) {}

    // A host gave an HTTP answer, even a refusal: the service is there, and any outage is over.
    void heard();
    bool answered() const { return answered_; }
    Jitter& jitter() { return jitter_; }
    void setWaitHook(WaitHook hook) { hook_ = std::move(hook); }
    void setWaitListener(WaitListener listener) { listener_ = std::move(listener); }
    void tellWaiting(bool waiting) {
        if (listener_) {
            listener_(waiting);
        }
    }

    // The pause to take for a planned one of `kind`.
    std::int64_t pauseFor(WaitKind kind, std::int64_t plannedNs);
    // A busy wait of `plannedNs` charged to the run's budget: the pause to take, or nothing when
    // the budget is spent. Requests told to wait while another busy wait runs share it.
    std::optional<std::int64_t> busyPause(std::int64_t plannedNs);
    // Says once per outage that the run waits for the service.
    void announceOutage();
    // The busy budget ran out: a request was given up because the service stayed busy.
    bool busyExhausted() const { return busyExhausted_; }

  private:
    Jitter jitter_;
    WaitHook hook_;
    WaitListener listener_;
    bool answered_ = false;
    bool outageAnnounced_ = false;
    bool busyExhausted_ = false;
    std::int64_t busyChargedNs_ = 0;
    std::int64_t busyWaitEndNs_ = 0;  // monotonic ns when the last charged busy wait ends
};

// The decision after a failed attempt; updates `state` (and the run's waits).
TransferDecision decideAfterFailure(RetryState& state, const AttemptFailure& failure,
                                    ServiceWaits& run);

}  // namespace qm
