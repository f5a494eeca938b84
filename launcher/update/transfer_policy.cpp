/*
 * Sorts a failed libcurl transfer into a FailureKind and turns each failure into the next step for
 * one request. decideAfterFailure updates the request's RetryState and the run-wide ServiceWaits.
 * Progress resets the state, a busy answer draws on the shared busy budget, and a refusal after an
 * earlier answer is waited out as an outage. Anything else spends an attempt until reasonOf says
 * why the request was given up. Every pause goes through pauseFor, while the budgets count the
 * planned lengths.
 */
#include "launcher/update/transfer_policy.h"

#include <algorithm>
#include <string>

#include "launcher/core/log.h"
#include "launcher/platform/net.h"
#include "launcher/platform/system.h"

namespace qm {

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;

// Full jitter up to 2, 4, then 8 s, so that a fleet comes back spread out, within 8 s of the
// service's return.
std::int64_t plannedOutagePauseNs(Jitter& jitter, std::int32_t waits) {
    // A value of 1 gives up to 2 s, 2 up to 4 s, and 3 or more up to 8 s. A value below 1 counts
    // as 1.
    const std::int32_t doublings = std::clamp(waits, 1, 3);
    return jitter.upTo((std::int64_t{1} << doublings) * kNsPerSecond);
}

GiveUpReason reasonOf(FailureKind kind) {
    switch (kind) {
        case FailureKind::Unreachable:
            return GiveUpReason::Offline;
        case FailureKind::Overlong:
        case FailureKind::Mismatch:
            return GiveUpReason::Damaged;
        // This covers Refused, Busy, Answered, RangeRefused and Broken: the attempts simply ran
        // out.
        default:
            return GiveUpReason::Interrupted;
    }
}

}  // namespace

FailureKind failureKindOf(CURLcode code, long status, long osErrno,
                          std::int64_t retryAfterSeconds) {
    switch (code) {
        case CURLE_HTTP_RETURNED_ERROR:
            // A 416 means the part cannot be continued from its offset, so decideAfterFailure
            // drops the part.
            if (status == 416) {
                return FailureKind::RangeRefused;
            }
            // Only an HTTP error with a positive Retry-After is Busy; without one, even a 429 or
            // 503 spends an attempt as Answered.
            return retryAfterSeconds > 0 ? FailureKind::Busy : FailureKind::Answered;
        case CURLE_RANGE_ERROR:
            return FailureKind::RangeRefused;
        case CURLE_COULDNT_CONNECT:
            // The OS error tells a refusal apart from no route to the host; any other connect
            // error counts as Broken.
            switch (os::connectFailureOf(static_cast<int>(osErrno))) {
                case os::ConnectFailure::Refused:
                    return FailureKind::Refused;
                case os::ConnectFailure::Unreachable:
                    return FailureKind::Unreachable;
                case os::ConnectFailure::Other:
                    break;
            }
            return FailureKind::Broken;
        default:
            return FailureKind::Broken;
    }
}

void ServiceWaits::heard() {
    answered_ = true;
    outageAnnounced_ = false;
}

std::int64_t ServiceWaits::pauseFor(WaitKind kind, std::int64_t plannedNs) {
    return hook_ ? hook_(kind, plannedNs) : plannedNs;
}

std::optional<std::int64_t> ServiceWaits::busyPause(std::int64_t plannedNs) {
    const std::int64_t now = os::monotonicNs();
    if (now < busyWaitEndNs_) {
        // Another request is already waiting on the same busy service: this one waits with it.
        return busyWaitEndNs_ - now;
    }
    // The budget is checked before charging, so the wait that crosses 120 s is still granted. For
    // example, 118 s charged plus a 5 s wait reaches 123 s, and only the next busy answer fails.
    if (busyChargedNs_ >= kBusyBudgetSeconds * kNsPerSecond) {
        logWarn("The update service stayed busy for " +
                std::to_string(busyChargedNs_ / kNsPerSecond) + " s; giving up");
        busyExhausted_ = true;
        return std::nullopt;
    }
    // The planned length is charged, not the hooked pause, so shortened test waits spend the
    // budget as real waits would.
    busyChargedNs_ += plannedNs;
    const std::int64_t pause = pauseFor(WaitKind::Busy, plannedNs);
    // Busy answers that arrive before this end share the wait instead of charging the budget
    // again.
    busyWaitEndNs_ = now + pause;
    return pause;
}

void ServiceWaits::announceOutage() {
    if (!outageAnnounced_) {
        outageAnnounced_ = true;
        logWarn("The update service stopped answering; waiting up to " +
                std::to_string(kOutagePatienceSeconds) + " s for it to come back");
    }
}

TransferDecision decideAfterFailure(RetryState& state, const AttemptFailure& failure,
                                    ServiceWaits& run) {
    if (failure.progressed) {
        // Bytes arrived: whatever failed before is behind it, and the service is there.
        state = RetryState{state.maxAttempts};
        run.heard();
    }
    TransferDecision decision;
    // Bytes whose range the server refused, or that failed verification, cannot be continued from.
    decision.keepPart = failure.kind != FailureKind::RangeRefused &&
                        failure.kind != FailureKind::Overlong &&
                        failure.kind != FailureKind::Mismatch;
    // Busy waits count per request; once kMaxBusyWaits is reached, busy answers fall through and
    // spend attempts.
    if (failure.kind == FailureKind::Busy && state.busyWaits < kMaxBusyWaits) {
        // The base grows 1, 2, then 3 s. For example, the second wait with Retry-After 5 plans up
        // to 2 s of jitter plus 5 s.
        const std::int64_t planned =
            retryPauseNs(run.jitter(), std::min(state.busyWaits + 1, 3) * kNsPerSecond,
                         failure.retryAfterSeconds);
        const std::optional<std::int64_t> pause = run.busyPause(planned);
        // The step stays GiveUp, and busyExhausted is now set for the run.
        if (!pause) {
            decision.reason = GiveUpReason::Busy;
            return decision;
        }
        ++state.busyWaits;
        decision.step = NextStep::BusyWait;
        decision.pauseNs = *pause;
        return decision;
    }
    // Only a service known to exist can be down for a moment; before any answer a refusal is
    // an attempt like any other, so a launcher without its service reaches offline play at once.
    if (failure.kind == FailureKind::Refused && run.answered() &&
        state.outageWaitedNs < kOutagePatienceSeconds * kNsPerSecond) {
        run.announceOutage();
        // Patience is checked before the charge, so the planned total can pass 60 s by one wait of
        // at most 8 s.
        const std::int64_t planned = plannedOutagePauseNs(run.jitter(), ++state.outageWaits);
        state.outageWaitedNs += planned;
        decision.step = NextStep::OutageWait;
        decision.pauseNs = run.pauseFor(WaitKind::Outage, planned);
        return decision;
    }
    // Attempts start at 1, so with maxAttempts 3 there are two retries, paused by jitter up to 2 s
    // and then up to 3 s, before giving up.
    if (state.attempt < state.maxAttempts) {
        ++state.attempt;
        decision.step = NextStep::Retry;
        decision.pauseNs = run.pauseFor(
            WaitKind::Retry, retryPauseNs(run.jitter(), state.attempt * kNsPerSecond, 0));
        return decision;
    }
    // The step stays at its default, GiveUp.
    decision.reason = reasonOf(failure.kind);
    return decision;
}

}  // namespace qm
