#include "launcher/controller/offline_play.h"

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/core/file_io.h"
#include "launcher/core/launcher_app.h"
#include "launcher/core/log.h"
#include "launcher/core/state_paths.h"
#include "launcher/install/verification.h"
#include "launcher/platform/files.h"
#include "launcher/update/hash_cache.h"
#include "launcher/update/integrity.h"
#include "launcher/update/manifest.h"

namespace qm {

namespace {

constexpr std::uint64_t kSavedManifestCap = 67108864;

// The saved manifest, accepted only when its signature still verifies. On false `refusal` says
// why.
bool loadSavedManifest(const LauncherConfig& config, Manifest& manifest, std::string& refusal) {
    std::string text;
    if (!readFile(installedManifestPath(config), text, kSavedManifestCap)) {
        refusal = "no saved manifest";
        return false;
    }
    std::string signature;
    readFile(installedManifestSignaturePath(config), signature, kSavedManifestCap);
    if (!verifyManifestSignature(text, signature)) {
        refusal = "saved manifest signature rejected";
        return false;
    }
    std::string error;
    if (!parseManifest(text, manifest, error)) {
        refusal = error;
        return false;
    }
    return true;
}

}  // namespace

void playOffline(LauncherApp& app, UpdateServiceState state, const std::string& reason) {
    app.setServiceState(state);

    const bool notConfigured = state == UpdateServiceState::NotConfigured;
    const std::string headline = notConfigured ? "The update service is not configured."
                                               : "The update service is unavailable.";
    logWarn(headline + " " + reason);

    if (!app.config.allowPlayWhenUpdateServiceUnavailable) {
        app.publishError(
            headline,
            notConfigured ? reason + " (launcher.json)." : "Check your connection and try again.",
            true);
        return;
    }

    Manifest manifest;
    std::string refusal;
    if (!loadSavedManifest(app.config, manifest, refusal)) {
        logWarn("Offline play refused: " + refusal);
        app.publishError(headline,
                         "This installation has not been verified by the launcher yet, so it "
                         "cannot start without the update service.",
                         true);
        return;
    }

    HashCache cache;
    loadHashCache(cache, hashCachePath(app.config));
    std::vector<InstallPlanItem> plan;
    if (!verifyInstallation(app, manifest, cache, false, plan)) {
        return;  // stopped
    }

    const bool intact = plan.empty() && os::isRegularFile(app.config.clientPath);
    if (!intact) {
        app.publishError(headline,
                         std::to_string(plan.size()) +
                             " game files are missing or damaged; they can be restored when the "
                             "update service is back.",
                         true);
        return;
    }
    logInfo("Offline play allowed: installation verified against the saved manifest");
    app.showReadyOffline(notConfigured, reason);
}

}  // namespace qm
