#include "launcher/update/host_fetch.h"

#include <algorithm>

#include "launcher/platform/system.h"
#include "launcher/update/manifest_fetch.h"
#include "launcher/update/update_hosts.h"

namespace qm {

namespace {

// Walks after a Retry-After: the first, then one for each wait a busy service may ask for.
constexpr std::int32_t kMaxWalks = 1 + kMaxBusyWaits;
constexpr std::int64_t kNsPerSecond = 1000000000;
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
    std::string reason;
};

// Asks `ask(host)` of the host in use, then of the next ones while the answer allows it; the
// whole walk again after a server's Retry-After, up to kMaxWalks walks. True when one was done.
template <typename Ask>
bool walkHosts(UpdateHosts& hosts, const std::atomic<bool>* cancel, Ask ask) {
    for (std::int32_t walk = 1; walk <= kMaxWalks; ++walk) {
        std::size_t host = hosts.inUse();
        HostAnswer answer;
        for (std::size_t tried = 0; tried < hosts.count(); ++tried) {
            answer = ask(host);
            if (answer.done) {
                hosts.served(host);
                return true;
            }
            if (cancelled(cancel) || !answer.tryNext) {
                break;
            }
            host = hosts.failed(host, answer.reason);
        }
        // Only a server that named its own wait is asked again.
        if (walk == kMaxWalks || answer.retryAfterSeconds <= 0 || cancelled(cancel) ||
            !pauseUnlessCancelled(retryPauseNs(hosts.jitter(), std::min(walk, 3) * kNsPerSecond,
                                               answer.retryAfterSeconds),
                                  cancel)) {
            return false;
        }
    }
    return false;
}

bool isSecurityFailure(ManifestFetchResult result) {
    return result == ManifestFetchResult::SignatureRejected ||
           result == ManifestFetchResult::Invalid || result == ManifestFetchResult::Refused;
}

}  // namespace

bool shouldTryNextHost(const HttpResult& result) {
    return result.transient || result.status == 404;
}

bool fetchFromHosts(CURL* curl, UpdateHosts& hosts, const std::string& path, HttpResult& result,
                    const std::atomic<bool>* cancel) {
    return walkHosts(hosts, cancel, [&](std::size_t host) {
        const bool fetched = httpGet(curl, hosts.channelUrl(host, path), result, cancel);
        return HostAnswer{fetched, shouldTryNextHost(result), result.retryAfterSeconds,
                          result.error};
    });
}

ManifestFetchResult fetchManifestFromHosts(CURL* curl, UpdateHosts& hosts, const std::string& path,
                                           Manifest& out, std::string& manifestText,
                                           std::string& signatureText, std::string& error,
                                           const std::atomic<bool>* cancel,
                                           const ManifestExpectations* expected) {
    ManifestFetchResult first = ManifestFetchResult::FetchFailed;
    std::string firstError;
    const bool fetched = walkHosts(hosts, cancel, [&](std::size_t host) {
        std::int64_t retryAfter = 0;
        const ManifestFetchResult result =
            fetchManifest(curl, hosts.channelUrl(host, path), hosts.channelUrl(host, path + ".sig"),
                          out, manifestText, signatureText, error, cancel, expected, &retryAfter);
        if (isSecurityFailure(result) && !isSecurityFailure(first)) {
            first = result;
            firstError = error;
        }
        return HostAnswer{result == ManifestFetchResult::Fetched, true, retryAfter, error};
    });
    if (fetched) {
        return ManifestFetchResult::Fetched;
    }
    if (isSecurityFailure(first)) {
        error = firstError;
    }
    return first;
}

}  // namespace qm
