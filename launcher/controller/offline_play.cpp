/*
 * Decides whether the game may start when the update service is unreachable or unconfigured, or
 * when it offers an older build than the one installed. Both entry points load the manifest saved
 * by the last install. They accept it only if its signature verifies and it parses, then verify
 * the install folder against it using a freshly loaded hash cache. The result is folded into a
 * SavedCheck, which playAllowed turns into permission or a published error with the caller's
 * headline. Only Intact lets the caller show a ready state.
 */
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

// Byte limit handed to readFile for both the manifest and its signature; preload_run reads the
// same file with the same value.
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
    // The signature is checked on the raw text before parsing, so a manifest whose signature does
    // not verify is refused before any of its fields are used.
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

// What the installation came to against the saved manifest.
enum class SavedCheck { Intact, Unverified, Damaged, Stopped };

// Verifies the installation against the saved manifest (filled into `manifest`); `damaged` counts
// the files that are missing or differ.
SavedCheck checkAgainstSavedManifest(LauncherApp& app, Manifest& manifest, std::size_t& damaged) {
    std::string refusal;
    // A manifest that is missing, unsigned or unparsable makes the installation Unverified rather
    // than Damaged, and `damaged` keeps the caller's value.
    if (!loadSavedManifest(app.config, manifest, refusal)) {
        logWarn("Offline play refused: " + refusal);
        return SavedCheck::Unverified;
    }
    HashCache cache;
    loadHashCache(cache, hashCachePath(app.config));
    std::vector<InstallPlanItem> plan;
    std::vector<UnplaceableFile> unplaceable;
    // A false result with no unplaceable files is taken as a stop, and the caller publishes
    // nothing for it; a false result that did report unplaceable files falls through and counts as
    // damage.
    if (!verifyInstallation(app, manifest, cache, false, plan, &unplaceable) &&
        unplaceable.empty()) {
        return SavedCheck::Stopped;
    }
    // A file that cannot be placed cannot be there as the manifest says either.
    damaged = plan.size() + unplaceable.size();
    if (!unplaceable.empty()) {
        return SavedCheck::Damaged;
    }
    // Intact needs both an empty plan and the client executable present as a regular file; an
    // empty plan with the executable gone is still Damaged.
    return plan.empty() && os::isRegularFile(app.config.clientPath) ? SavedCheck::Intact
                                                                    : SavedCheck::Damaged;
}

// Publishes why the game may not start after `check`; true when it may. `restoredWhen` ends the
// detail for damaged files.
bool playAllowed(LauncherApp& app, SavedCheck check, std::size_t damaged,
                 const std::string& headline, const std::string& restoredWhen) {
    // Only Intact permits play; Stopped refuses without publishing, and the other two publish an
    // error under the caller's headline.
    switch (check) {
        case SavedCheck::Intact:
            return true;
        case SavedCheck::Stopped:
            return false;
        case SavedCheck::Unverified:
            app.publishError(headline,
                             "This installation has not been verified by the launcher yet, so it "
                             "cannot start without the update service.",
                             true);
            return false;
        case SavedCheck::Damaged:
            app.publishError(headline,
                             std::to_string(damaged) +
                                 " game files are missing or damaged; they can be restored when " +
                                 restoredWhen + ".",
                             true);
            return false;
    }
    return false;
}

}  // namespace

void playOffline(LauncherApp& app, UpdateServiceState state, const std::string& reason) {
    // The service state is recorded first, so it is set even when play is then refused.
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
    std::size_t damaged = 0;
    const SavedCheck check = checkAgainstSavedManifest(app, manifest, damaged);
    if (!playAllowed(app, check, damaged, headline, "the update service is back")) {
        return;
    }
    logInfo("Offline play allowed: installation verified against the saved manifest");
    app.showReadyOffline(notConfigured, reason);
}

void playOnEarlierRelease(LauncherApp& app, std::int32_t offeredBuild,
                          std::int32_t installedBuild) {
    app.setServiceState(UpdateServiceState::Connected);
    Manifest manifest;
    std::size_t damaged = 0;
    const SavedCheck check = checkAgainstSavedManifest(app, manifest, damaged);
    // A stopped verification returns before the warning is logged; every other result logs it,
    // even when play is then refused.
    if (check == SavedCheck::Stopped) {
        return;
    }
    logWarn("The update service offered build " + std::to_string(offeredBuild) +
            ", older than the installed build " + std::to_string(installedBuild) +
            " (a cache may still hold the last release); the installed files were checked "
            "instead");
    if (playAllowed(app, check, damaged, "The update service offers an earlier release for now.",
                    "it offers the installed release again")) {
        app.showRunResult(true, true, manifest.versionInfo.version, manifest.versionInfo.build);
    }
}

}  // namespace qm
