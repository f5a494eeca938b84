/*
 * Checks the retry policy. decideAfterFailure takes a request's RetryState, its latest failure and
 * the run's ServiceWaits, and returns the next step, whether the part file is kept, the pause and,
 * on giving up, the reason; it also updates the state's attempt number. One ServiceWaits is shared
 * by the requests of a run: heard() marks that the service has answered, and the wait hook
 * replaces each pause. failureKindOf turns a libcurl code, HTTP status and Retry-After into a
 * failure kind.
 */
#include "launcher/update/transfer_policy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qm {
namespace {

constexpr std::int64_t kSecond = 1000000000;

// A run's waits whose pauses take no time, with the kinds it was asked for.
struct QuickWaits {
    // The hook records the kind of each wait that is asked for and returns 0. Decisions therefore
    // report a zero pause, and no test sleeps.
    QuickWaits() {
        waits.setWaitHook([this](WaitKind kind, std::int64_t) {
            kinds.push_back(kind);
            return std::int64_t{0};
        });
    }
    ServiceWaits waits{7};
    std::vector<WaitKind> kinds;
};

TEST(TransferPolicy, SaysWhatEachFailureMeansAndWhatComesNext) {
    struct Case {
        const char* name;
        FailureKind kind;
        bool answered;  // the service answered earlier in the run
        bool progressed;
        RetryState before;
        NextStep step;
        bool keepPart;
        std::int32_t attemptAfter;
        GiveUpReason reason;  // when given up
    };
    constexpr auto I = GiveUpReason::Interrupted;
    const RetryState fresh;
    // RetryState is built positionally. last starts on the final attempt, so any failure that
    // counts as an attempt gives up. document allows one attempt in all.
    const RetryState last{kMaxAttempts, kMaxAttempts};
    // patient has already waited out the whole outage patience, and busyOut has spent its busy
    // waits.
    const RetryState patient{kMaxAttempts, 1, 0, 9, kOutagePatienceSeconds * kSecond};
    const RetryState busyOut{kMaxAttempts, 1, kMaxBusyWaits};
    const RetryState document{1};
    // An outage or busy wait leaves the attempt number as it was, and a retry adds one. A failure
    // that brought bytes first resets the counts, so the broken stream on attempt 3 retries as
    // attempt 2, and the refusal after the patience waits again. A refusal before any answer and
    // an unreachable host count as ordinary attempts. RangeRefused, Overlong and Mismatch drop the
    // part.
    const Case cases[] = {
        {"refused by a service that answered", FailureKind::Refused, true, false, fresh,
         NextStep::OutageWait, true, 1, I},
        {"refused before any answer", FailureKind::Refused, false, false, fresh, NextStep::Retry,
         true, 2, I},
        {"refused after the outage patience", FailureKind::Refused, true, false, patient,
         NextStep::Retry, true, 2, I},
        {"refused after bytes arrived: a new outage", FailureKind::Refused, false, true, patient,
         NextStep::OutageWait, true, 1, I},
        {"no route to the host", FailureKind::Unreachable, true, false, fresh, NextStep::Retry,
         true, 2, I},
        {"no route on the last attempt", FailureKind::Unreachable, true, false, last,
         NextStep::GiveUp, true, 3, GiveUpReason::Offline},
        {"busy", FailureKind::Busy, true, false, fresh, NextStep::BusyWait, true, 1, I},
        {"busy too often for one request", FailureKind::Busy, true, false, busyOut, NextStep::Retry,
         true, 2, I},
        {"an error status keeps the part", FailureKind::Answered, true, false, fresh,
         NextStep::Retry, true, 2, I},
        {"a refused range drops the part", FailureKind::RangeRefused, true, false, fresh,
         NextStep::Retry, false, 2, I},
        {"a broken stream on the last attempt", FailureKind::Broken, true, false, last,
         NextStep::GiveUp, true, 3, I},
        {"a broken stream that brought bytes starts afresh", FailureKind::Broken, true, true, last,
         NextStep::Retry, true, 2, I},
        {"a body past its size", FailureKind::Overlong, true, false, last, NextStep::GiveUp, false,
         3, GiveUpReason::Damaged},
        {"a body that does not verify", FailureKind::Mismatch, true, false, fresh, NextStep::Retry,
         false, 2, I},
        {"a document has one attempt", FailureKind::Answered, true, false, document,
         NextStep::GiveUp, true, 1, I},
        {"a document waits out an outage", FailureKind::Refused, true, false, document,
         NextStep::OutageWait, true, 1, I},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuickWaits run;
        if (c.answered) {
            run.waits.heard();
        }
        RetryState state = c.before;
        const TransferDecision decision = decideAfterFailure(
            state, {c.kind, c.kind == FailureKind::Busy ? 5 : 0, c.progressed}, run.waits);
        EXPECT_EQ(decision.step, c.step);
        EXPECT_EQ(decision.keepPart, c.keepPart);
        EXPECT_EQ(state.attempt, c.attemptAfter);
        if (c.step == NextStep::GiveUp) {
            EXPECT_EQ(decision.reason, c.reason);
            // Giving up asks for no wait at all.
            EXPECT_TRUE(run.kinds.empty());
        } else {
            EXPECT_EQ(decision.pauseNs, 0) << "the hook's pause is taken";
            ASSERT_EQ(run.kinds.size(), 1u);
            const WaitKind expected = c.step == NextStep::BusyWait     ? WaitKind::Busy
                                      : c.step == NextStep::OutageWait ? WaitKind::Outage
                                                                       : WaitKind::Retry;
            EXPECT_EQ(run.kinds[0], expected);
        }
    }
}

// Refusals are waited out for about a minute of planned pauses, then count as attempts again.
TEST(TransferPolicy, AnOutageIsWaitedOutForItsPatienceOnly) {
    QuickWaits run;
    run.waits.heard();
    RetryState state;
    std::int64_t lastStart = 0;  // the outage waited before the last wait was granted
    while (true) {
        // outageWaitedNs grows by the planned pause, not by the hook's zero, so refusals stop
        // being waited out after about the patience.
        const std::int64_t before = state.outageWaitedNs;
        const TransferDecision decision =
            decideAfterFailure(state, {FailureKind::Refused}, run.waits);
        if (decision.step != NextStep::OutageWait) {
            EXPECT_EQ(decision.step, NextStep::Retry);
            break;
        }
        lastStart = before;
    }
    // The last wait began below the patience and may overshoot it by at most 8 s. After that, a
    // refusal is retried as an attempt.
    EXPECT_LT(lastStart, kOutagePatienceSeconds * kSecond);
    EXPECT_GE(state.outageWaitedNs, kOutagePatienceSeconds * kSecond);
    EXPECT_LE(state.outageWaitedNs, (kOutagePatienceSeconds + 8) * kSecond);
}

// Busy answers of one run share one budget of about two minutes: two waits of 60 s, then every
// request of the run gives up on its next busy answer.
TEST(TransferPolicy, BusyAnswersShareOneBudgetPerRun) {
    // No heard() here: busy answers are waited out without an earlier answer.
    QuickWaits run;
    RetryState first;
    const AttemptFailure busy{FailureKind::Busy, 60};
    EXPECT_EQ(decideAfterFailure(first, busy, run.waits).step, NextStep::BusyWait);
    EXPECT_EQ(decideAfterFailure(first, busy, run.waits).step, NextStep::BusyWait);
    // Two 60 s waits use up the run's budget, so the third busy answer gives up with reason Busy
    // instead of retrying.
    const TransferDecision spent = decideAfterFailure(first, busy, run.waits);
    EXPECT_EQ(spent.step, NextStep::GiveUp);
    EXPECT_EQ(spent.reason, GiveUpReason::Busy);

    // A new request of the same run finds the budget spent. It gives up on its first busy answer,
    // even with a Retry-After of 1.
    RetryState second{1};
    EXPECT_EQ(decideAfterFailure(second, {FailureKind::Busy, 1}, run.waits).step, NextStep::GiveUp);
}

// The third argument stays 0 throughout. 503 is Busy only with a Retry-After, 416 and
// CURLE_RANGE_ERROR both mean a refused range, and a partial transfer or a timeout is Broken.
TEST(TransferPolicy, ClassifiesLibcurlResults) {
    struct Case {
        CURLcode code;
        long status;
        std::int64_t retryAfter;
        FailureKind kind;
    };
    const Case cases[] = {
        {CURLE_HTTP_RETURNED_ERROR, 416, 0, FailureKind::RangeRefused},
        {CURLE_HTTP_RETURNED_ERROR, 503, 5, FailureKind::Busy},
        {CURLE_HTTP_RETURNED_ERROR, 503, 0, FailureKind::Answered},
        {CURLE_HTTP_RETURNED_ERROR, 404, 0, FailureKind::Answered},
        {CURLE_RANGE_ERROR, 0, 0, FailureKind::RangeRefused},
        {CURLE_PARTIAL_FILE, 0, 0, FailureKind::Broken},
        {CURLE_OPERATION_TIMEDOUT, 0, 0, FailureKind::Broken},
        // Without the system's reason a failed connect is not taken for an outage.
        {CURLE_COULDNT_CONNECT, 0, 0, FailureKind::Broken},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureKindOf(c.code, c.status, 0, c.retryAfter), c.kind)
            << c.code << " " << c.status;
    }
}

}  // namespace
}  // namespace qm
