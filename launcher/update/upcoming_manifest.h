#pragma once
// The manifest of the next release, which a channel may offer as upcoming-manifest.json (with
// its .sig) before that release is made current. It passes every check a current manifest must
// pass and its build must be above the installed one; then its objects may be fetched ahead.

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "launcher/update/manifest.h"
#include "launcher/update/manifest_expectations.h"

namespace qm {

enum class UpcomingResult : std::int32_t {
    Accepted = 0,
    NoneStaged = 1,  // 404 or 403: the channel offers no upcoming release
    Ignored = 2,     // unusable (one log line said why) or the service could not be asked
};

inline constexpr const char* kUpcomingManifestName = "upcoming-manifest.json";

// GETs `channelUrl` + kUpcomingManifestName and its ".sig" and checks them. Nothing is logged for
// NoneStaged; exactly one line for Ignored. The manifest must name an objects folder, since its
// release's legacy paths are not published until it is current.
UpcomingResult fetchUpcomingManifest(CURL* curl, const std::string& channelUrl,
                                     const ManifestExpectations& expected, Manifest& out,
                                     const std::atomic<bool>* cancel);

}  // namespace qm
