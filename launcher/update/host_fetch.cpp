#include "launcher/update/host_fetch.h"

#include <algorithm>

#include "launcher/platform/system.h"
#include "launcher/update/manifest_fetch.h"
#include "launcher/update/update_hosts.h"

namespace qm {

namespace {

constexpr std::int32_t kMaxWalks = 3;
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
    for (std::int32_t walk = 1; walk <= kMaxWalks; ++walk) {
        std::size_t host = hosts.inUse();
        for (std::size_t tried = 0; tried < hosts.count(); ++tried) {
            if (httpGet(curl, hosts.channelUrl(host, path), result, cancel)) {
                hosts.served(host);
                return true;
            }
            if (cancelled(cancel) || !shouldTryNextHost(result)) {
                break;
            }
            host = hosts.failed(host, result.error);
        }
        // Only a server that named its own wait is asked again.
        if (walk == kMaxWalks || result.retryAfterSeconds <= 0 || cancelled(cancel) ||
            !pauseUnlessCancelled(
                retryPauseNs(hosts.jitter(), walk * kNsPerSecond, result.retryAfterSeconds),
                cancel)) {
            return false;
        }
    }
    return false;
}

ManifestFetchResult fetchManifestFromHosts(CURL* curl, UpdateHosts& hosts, const std::string& path,
                                           Manifest& out, std::string& manifestText,
                                           std::string& signatureText, std::string& error,
                                           const std::atomic<bool>* cancel,
                                           const ManifestExpectations* expected) {
    ManifestFetchResult first = ManifestFetchResult::FetchFailed;
    std::string firstError;
    std::size_t host = hosts.inUse();
    for (std::size_t tried = 0; tried < hosts.count(); ++tried) {
        const ManifestFetchResult result =
            fetchManifest(curl, hosts.channelUrl(host, path), hosts.channelUrl(host, path + ".sig"),
                          out, manifestText, signatureText, error, cancel, expected);
        if (result == ManifestFetchResult::Fetched) {
            hosts.served(host);
            return result;
        }
        if (isSecurityFailure(result) && !isSecurityFailure(first)) {
            first = result;
            firstError = error;
        }
        if (cancelled(cancel)) {
            break;
        }
        host = hosts.failed(host, error);
    }
    if (isSecurityFailure(first)) {
        error = firstError;
    }
    return first;
}

}  // namespace qm
