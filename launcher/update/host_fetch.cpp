#include "launcher/update/host_fetch.h"

#include <algorithm>
#include <optional>

#include "launcher/platform/system.h"
#include "launcher/update/manifest_fetch.h"
#include "launcher/update/update_hosts.h"

namespace qm {

namespace {

constexpr std::int64_t kNsPerMs = 1000000;

bool cancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load();
}

// Sleeps `pauseNs` in short steps; false when `cancel` ended the wait.
bool pauseUnlessCancelled(std::int64_t pauseNs, const std::atomic<bool>* cancel) {
    const std::int64_t until = os::monotonicNs() + pauseNs;
    while (!cancelled(cancel)) {
        const std::int64_t left = until - os::monotonicNs();
        if (left <= 0) {
            return true;
        }
        os::sleepMs(static_cast<std::uint32_t>(std::min<std::int64_t>(left / kNsPerMs + 1, 100)));
    }
    return false;
}

// What one request to one host came to.
struct HostAnswer {
    bool done = false;     // accepted: the walk is over
    bool tryNext = false;  // a failure the next host may not share
    std::int64_t retryAfterSeconds = 0;
    bool refused = false;  // the host refused the connection
    bool heard = false;    // an HTTP status came back
    std::string reason;
};

HostAnswer failedAnswer(const HttpResult& result) {
    return HostAnswer{false,          shouldTryNextHost(result), result.retryAfterSeconds,
                      result.refused, result.status != 0,        result.error};
}

// Asks `ask(host)` of the host in use, then of the next ones while the answer allows it. After
// a walk that failed, the transfer policy says whether to walk again: after a busy server's
// Retry-After, or while every host refuses connections during an outage. A document has no
// further attempts of its own. True when one was done.
template <typename Ask>
bool walkHosts(UpdateHosts& hosts, const std::atomic<bool>* cancel, Ask ask) {
    RetryState state{1};
    while (true) {
        std::size_t host = hosts.inUse();
        HostAnswer answer;
        bool allRefused = true;
        for (std::size_t tried = 0; tried < hosts.count(); ++tried) {
            answer = ask(host);
            if (answer.done) {
                hosts.served(host);
                return true;
            }
            if (answer.heard) {
                hosts.heard();
            }
            allRefused = allRefused && answer.refused;
            if (cancelled(cancel) || !answer.tryNext) {
                break;
            }
            host = hosts.failed(host, answer.reason);
        }
        if (cancelled(cancel)) {
            return false;
        }
        AttemptFailure failure;
        failure.kind = allRefused                     ? FailureKind::Refused
                       : answer.retryAfterSeconds > 0 ? FailureKind::Busy
                                                      : FailureKind::Answered;
        failure.retryAfterSeconds = answer.retryAfterSeconds;
        const TransferDecision decision = decideAfterFailure(state, failure, hosts.waits());
        if (decision.step == NextStep::GiveUp) {
            return false;
        }
        // The player sees that the run waits for the service rather than stalls.
        hosts.waits().tellWaiting(true);
        const bool waited = pauseUnlessCancelled(decision.pauseNs, cancel);
        hosts.waits().tellWaiting(false);
        if (!waited) {
            return false;
        }
    }
}

bool isSecurityFailure(ManifestFetchResult result) {
    return result == ManifestFetchResult::SignatureRejected ||
           result == ManifestFetchResult::Invalid || result == ManifestFetchResult::Refused;
}

}  // namespace

bool shouldTryNextHost(const HttpResult& result) {
    // An S3 store answers 403 for a key it does not hold: as missing as a 404.
    return result.transient || result.status == 404 || result.status == 403;
}

bool fetchFromHosts(CURL* curl, UpdateHosts& hosts, const std::string& path, HttpResult& result,
                    const std::atomic<bool>* cancel) {
    const bool fetched = walkHosts(hosts, cancel, [&](std::size_t host) {
        if (httpGet(curl, hosts.channelUrl(host, path), result, cancel)) {
            return HostAnswer{true};
        }
        return failedAnswer(result);
    });
    if (!fetched && hosts.waits().busyExhausted()) {
        // The last answer was a busy one that the run no longer waits for.
        result.error = kServiceBusyError;
    }
    return fetched;
}

ManifestFetchResult fetchManifestFromHosts(CURL* curl, UpdateHosts& hosts, const std::string& path,
                                           Manifest& out, std::string& manifestText,
                                           std::string& signatureText, std::string& error,
                                           const std::atomic<bool>* cancel,
                                           const ManifestExpectations* expected,
                                           const HeldManifest* held) {
    ManifestFetchResult first = ManifestFetchResult::FetchFailed;
    std::string firstError;
    // The first host's earlier release, kept while another host may have the current one.
    std::optional<Manifest> stale;
    const bool fetched = walkHosts(hosts, cancel, [&](std::size_t host) {
        HttpResult failedGet;
        const ManifestFetchResult result = fetchManifest(
            curl, hosts.channelUrl(host, path), hosts.channelUrl(host, path + ".sig"), out,
            manifestText, signatureText, error, cancel, expected, &failedGet, held);
        if ((isSecurityFailure(result) && !isSecurityFailure(first)) ||
            (result == ManifestFetchResult::Stale && first == ManifestFetchResult::FetchFailed)) {
            first = result;
            firstError = error;
        }
        if (result == ManifestFetchResult::Stale && !stale) {
            stale = out;
        }
        if (result == ManifestFetchResult::Fetched) {
            return HostAnswer{true};
        }
        HostAnswer answer = failedAnswer(failedGet);
        // A host's refusal of the manifest says nothing of the next host's copy.
        answer.tryNext = true;
        answer.reason = error;
        return answer;
    });
    if (fetched) {
        return ManifestFetchResult::Fetched;
    }
    if (first == ManifestFetchResult::Stale) {
        out = std::move(*stale);
    }
    if (first != ManifestFetchResult::FetchFailed) {
        error = firstError;
    } else if (hosts.waits().busyExhausted()) {
        error = kServiceBusyError;
    }
    return first;
}

}  // namespace qm
