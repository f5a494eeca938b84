#pragma once
// Document GETs that walk the update hosts: the host in use first, then the next ones in order
// when a host cannot be reached, fails (5xx) or lacks the document (404, or the 403 with which
// an S3 store answers for a key it does not hold). A server that asks to be asked later (429/503
// with Retry-After) gets the whole walk again after that wait, and an outage of a service that
// answered earlier is waited out, both as the transfer policy allows.

#include <curl/curl.h>

#include <atomic>
#include <string>

#include "launcher/update/http_fetch.h"
#include "launcher/update/manifest.h"

namespace qm {

class UpdateHosts;
struct HeldManifest;
struct ManifestExpectations;

// A failure after which the same request goes to the next host.
bool shouldTryNextHost(const HttpResult& result);

// GETs `path` below the channel. True only for a 2xx answer; `result` is the last answer.
bool fetchFromHosts(CURL* curl, UpdateHosts& hosts, const std::string& path, HttpResult& result,
                    const std::atomic<bool>* cancel);

// fetchManifest for `path` and `path` + ".sig" from each host in turn until one is accepted.
// Every failure, a rejected signature included, moves on: a host that serves bad data is as
// unusable as one that is down, and so is one of an earlier release (Stale): another host may
// have the current one. A Retry-After gets the walk again as for documents. Without an accepted
// manifest the result is the first security failure seen, else Stale with the first such
// manifest in `out`, else FetchFailed with the last error. `held` is offered to every host (see
// fetchManifest).
ManifestFetchResult fetchManifestFromHosts(CURL* curl, UpdateHosts& hosts, const std::string& path,
                                           Manifest& out, std::string& manifestText,
                                           std::string& signatureText, std::string& error,
                                           const std::atomic<bool>* cancel,
                                           const ManifestExpectations* expected,
                                           const HeldManifest* held = nullptr);

}  // namespace qm
