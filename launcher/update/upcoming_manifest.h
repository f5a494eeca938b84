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
#include "launcher/update/manifest_fetch.h"

namespace qm {

struct LauncherConfig;

enum class UpcomingResult : std::int32_t {
    Accepted = 0,
    NoneStaged = 1,  // 404 or 403: the channel offers no upcoming release
    Ignored = 2,     // unusable (one log line said why) or the service could not be asked
};

inline constexpr const char* kUpcomingManifestName = "upcoming-manifest.json";

// GETs `channelUrl` + kUpcomingManifestName and its ".sig" and checks them. Nothing is logged for
// NoneStaged; exactly one line for Ignored. The manifest must name an objects folder, since its
// release's legacy paths are not published until it is current. When Accepted, `received` holds
// both texts exactly as served.
UpcomingResult fetchUpcomingManifest(CURL* curl, const std::string& channelUrl,
                                     const ManifestExpectations& expected, Manifest& out,
                                     HeldManifest& received, const std::atomic<bool>* cancel);

// The accepted upcoming manifest is kept in the state folder: once its release is current, the
// update recognises it by its signature and need not fetch the manifest again.
bool holdUpcomingManifest(const LauncherConfig& config, const HeldManifest& held);
// False when none is held (or it cannot be read).
bool loadHeldUpcomingManifest(const LauncherConfig& config, HeldManifest& out);
void dropHeldUpcomingManifest(const LauncherConfig& config);

}  // namespace qm
