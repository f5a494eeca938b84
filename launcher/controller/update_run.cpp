#include "launcher/controller/update_run.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "launcher/controller/game_client.h"
#include "launcher/controller/offline_play.h"
#include "launcher/controller/preload_run.h"
#include "launcher/controller/self_update.h"
#include "launcher/core/file_io.h"
#include "launcher/core/launcher_app.h"
#include "launcher/core/log.h"
#include "launcher/core/paths.h"
#include "launcher/core/state_paths.h"
#include "launcher/core/text.h"
#include "launcher/install/install_plan.h"
#include "launcher/install/update_journal.h"
#include "launcher/install/verification.h"
#include "launcher/platform/files.h"
#include "launcher/platform/system.h"
#include "launcher/update/download_engine.h"
#include "launcher/update/hash_cache.h"
#include "launcher/update/host_fetch.h"
#include "launcher/update/http_fetch.h"
#include "launcher/update/manifest.h"
#include "launcher/update/manifest_expectations.h"
#include "launcher/update/preload_store.h"
#include "launcher/update/transfer_policy.h"
#include "launcher/update/upcoming_manifest.h"
#include "launcher/update/update_hosts.h"
#include "launcher/update/version_info.h"

namespace qm {

namespace {

// The detail's first words while the run waits for a busy or absent service, as downloads say it.
constexpr const char* kWaitingForServiceText = "Waiting for the update service";

// What the player is told while a journal waits for a rollback that could not be completed.
void publishRollbackPending(LauncherApp& app, const std::string& error) {
    app.publishError("Files from an interrupted update could not be restored.",
                     "Close programs that use the game folder and try again (" + error + ").",
                     true);
}

// Undoes a journal left by an interrupted install. False when it could not be undone (the error
// is published).
bool restoreInterruptedUpdate(LauncherApp& app, UpdateTransaction& transaction) {
    if (!os::isRegularFile(transaction.journalPath)) {
        return true;
    }
    app.setStatus(LauncherPhase::Restoring, "Restoring files from an interrupted update...", "",
                  -1.0);
    if (!os::isRegularFile(transaction.journalPath)) {
        return true;
    }
    logWarn("Found an interrupted update; rolling back");
    std::string error;
    if (!rollbackInterruptedUpdate(transaction, error)) {
        publishRollbackPending(app, error);
        return false;
    }
    return true;
}

// While a document waits for a busy or absent service, the card shows the wait and the detail
// says so; afterwards both are as they were.
void showDocumentWaits(LauncherApp& app, UpdateHosts& hosts) {
    hosts.waits().setWaitListener([&app, before = LauncherSnapshot()](bool waiting) mutable {
        if (waiting) {
            before = app.copySnapshot();
            app.setServiceState(UpdateServiceState::Waiting);
            app.setStatus(before.phase, before.headline,
                          kWaitingForServiceText + std::string(" - ") + before.detail,
                          before.progress);
        } else {
            app.setServiceState(before.serviceState);
            app.setStatus(before.phase, before.headline, before.detail, before.progress);
        }
    });
}

// A document the run needs could not be had: a service that stayed busy past the run's budget
// says so, anything else goes to the offline policy.
void documentUnavailable(LauncherApp& app, UpdateHosts& hosts, const std::string& error) {
    if (hosts.waits().busyExhausted()) {
        logWarn(std::string(kServiceBusyHeadline) + " " + error);
        app.setServiceState(UpdateServiceState::Unavailable);
        app.publishError(kServiceBusyHeadline, kServiceBusyDetail, true);
        return;
    }
    playOffline(app, UpdateServiceState::Unavailable, error);
}

// Fetches the planned files into the staging folder. False ends the run (the outcome is
// published, or the run was stopped).
bool downloadUpdate(LauncherApp& app, UpdateHosts& hosts, const std::vector<InstallPlanItem>& plan,
                    const Manifest& manifest, std::size_t downloads, std::uint64_t downloadBytes) {
    app.setStatus(LauncherPhase::Downloading, "Downloading update...",
                  std::to_string(downloads) + " files, " + formatBytes(downloadBytes), 0.0);
    std::string errorPath;
    const DownloadResult result = downloadPlan(
        app.config, plan, [&app](const DownloadProgress& p) { app.applyDownloadProgress(p); },
        app.stopRequested, errorPath, manifest.bundles, &hosts, manifest.objects);
    switch (result) {
        case DownloadResult::Complete:
            return true;
        case DownloadResult::Stopped:
            return false;
        case DownloadResult::Interrupted:
            app.setServiceState(UpdateServiceState::Unavailable);
            app.publishError("The download was interrupted.",
                             "Your installed files were not changed. Try again - finished parts "
                             "are kept and the download resumes.",
                             true);
            return false;
        case DownloadResult::Damaged:
            app.publishError("A downloaded file was damaged.",
                             errorPath +
                                 " did not match the update data after 3 attempts. Nothing was "
                                 "changed.",
                             true);
            return false;
        case DownloadResult::Offline:
            playOffline(app, UpdateServiceState::Unavailable, "network unreachable");
            return false;
        case DownloadResult::Busy:
            app.setServiceState(UpdateServiceState::Unavailable);
            app.publishError(kServiceBusyHeadline, kServiceBusyDetail, true);
            return false;
        case DownloadResult::StartFailed:
            break;
    }
    app.publishError("Could not write to the game folder.",
                     "Check free disk space and permissions, then try again.", true);
    return false;
}

// Installs the staged files under the journal and brings the hash cache in line with the result.
// False when the install failed (it was rolled back and the error is published).
bool installUpdate(LauncherApp& app, UpdateTransaction& transaction,
                   const std::vector<InstallPlanItem>& plan, HashCache& cache) {
    app.setStatus(LauncherPhase::Installing, "Installing update...", "", -1.0);
    std::string failedPath;
    std::string error;
    if (!applyInstallPlan(transaction, plan, failedPath, error)) {
        // Only a complete rollback restored the previous files; otherwise the journal is kept
        // and the next start tries again.
        if (transaction.rollbackPending) {
            publishRollbackPending(app, error);
        } else {
            app.publishError(
                "The update could not be installed.",
                displayPath(failedPath) + ": " + error + ". The previous files were restored.",
                true);
        }
        return false;
    }
    for (const InstallPlanItem& item : plan) {
        if (item.action == InstallAction::Download) {
            os::FileAttributes attributes;
            // The placed content was verified against the manifest before it was staged.
            if (os::queryFileAttributes(item.targetPath, attributes) && !attributes.isDirectory) {
                rememberHash(cache, item.file.path, attributes.size, attributes.lastWriteTime,
                             item.file.sha256);
            }
        } else if (forgetHash(cache, hashCacheKey(item.file.path))) {
            cache.changed = true;
        }
    }
    commitTransaction(transaction);
    saveHashCache(cache, hashCachePath(app.config));
    logInfo("Update applied");
    return true;
}

// Records the manifest now installed, empties the staging folder and shows the result.
void recordInstalled(LauncherApp& app, const Manifest& manifest, const std::string& manifestText,
                     const std::string& signatureText, bool planWasEmpty) {
    const LauncherConfig& config = app.config;
    VersionInfo record = manifest.versionInfo;
    record.channel = config.channel;

    const bool recorded =
        writeFileAtomic(installedManifestPath(config), manifestText) &&
        writeFileAtomic(installedManifestSignaturePath(config), signatureText) &&
        writeInstalledVersion(joinPath(config.installDir, "version.json"), record);
    if (!recorded) {
        logWarn("Could not record the installed version");
    }

    const std::string staging = stagingFolder(config);
    removePathTree(staging);
    ensureDirectory(staging);

    loadInstalledVersion(app);
    const bool clientPresent = os::isRegularFile(config.clientPath);
    app.showRunResult(clientPresent, planWasEmpty, record.version, record.build);
}

void workerBody(LauncherApp& app, bool repair) {
    runUpdate(app, repair);
    if (app.preloadAfterRuns && !app.stopRequested.load() &&
        app.copySnapshot().phase == LauncherPhase::Ready) {
        // The run is over for the player (Play is enabled); the pre-load goes on behind it, and
        // a new run stops it.
        app.preloading.store(true);
        app.markRunFinished();
        runPreload(app);
        app.preloading.store(false);
        app.runActive.store(false);
        return;
    }
    app.runActive.store(false);
    app.markRunFinished();
}

}  // namespace

bool waitWhileGameRuns(LauncherApp& app) {
    if (!isGameClientRunning(app.config.clientPath)) {
        return true;
    }
    logInfo("Client is running; waiting before checking for updates");
    app.setStatus(LauncherPhase::WaitingForGame, "Quillmere is open.",
                  "Close the game to check for updates. The launcher continues on its own.", -1.0);
    do {
        for (int i = 0; i < 15; ++i) {
            if (app.stopRequested.load()) {
                return false;
            }
            os::sleepMs(100);
        }
    } while (isGameClientRunning(app.config.clientPath));
    return !app.stopRequested.load();
}

void runUpdate(LauncherApp& app, bool repair) {
    const LauncherConfig& config = app.config;
    app.resetForRun();

    UpdateTransaction transaction(config.installDir);
    if (!restoreInterruptedUpdate(app, transaction)) {
        return;
    }
    if (!waitWhileGameRuns(app)) {
        return;
    }
    loadInstalledVersion(app);

    if (!config.updateServiceConfigured) {
        playOffline(app, UpdateServiceState::NotConfigured,
                    "Update address missing: " + config.updateServiceProblem);
        return;
    }

    app.setServiceState(UpdateServiceState::Checking);
    app.setStatus(LauncherPhase::Checking, "Checking for updates...",
                  updateServiceAddress(config) + " - " + config.channel, -1.0);

    ensureCurlGlobalInit();
    CurlEasyHandle curl = CurlEasyHandle::create();
    if (!curl) {
        playOffline(app, UpdateServiceState::Unavailable, "the HTTP library could not start");
        return;
    }
    UpdateHosts hosts(config, [&app](const std::string& host) { app.setUpdateHost(host); });
    showDocumentWaits(app, hosts);

    VersionInfo available;
    std::string error;
    if (!fetchVersionInfo(curl.get(), hosts, available, error, &app.stopRequested)) {
        if (!app.stopRequested.load()) {
            documentUnavailable(app, hosts, error);
        }
        return;
    }
    // One floor and one moment for both manifests of this run.
    const ManifestExpectations expected = expectationsFor(config, app.utcClock());
    // A version.json of an earlier release than the installed one comes from a cache that has not
    // seen the last release yet: its manifests would be as old. One that names no build (0) says
    // nothing either way.
    if (expected.installedBuild && available.build > 0 &&
        available.build < *expected.installedBuild) {
        playOnEarlierRelease(app, available.build, *expected.installedBuild);
        return;
    }
    app.setAvailableVersion(available.version, available.build);

    if (available.maintenance) {
        app.showMaintenance(available.maintenanceMessage);
        return;
    }

    if (!updateLauncherItself(app, curl.get(), hosts, expected)) {
        return;
    }

    Manifest manifest;
    std::string manifestText;
    std::string signatureText;
    // A pre-loaded upcoming manifest that has become current is not fetched again.
    HeldManifest held;
    const bool holding = loadHeldUpcomingManifest(config, held);
    const ManifestFetchResult fetched = fetchManifestFromHosts(
        curl.get(), hosts, "manifest.json", manifest, manifestText, signatureText, error,
        &app.stopRequested, &expected, holding ? &held : nullptr);
    if (app.stopRequested.load()) {
        return;
    }
    switch (fetched) {
        case ManifestFetchResult::Fetched:
            break;
        case ManifestFetchResult::FetchFailed:
            documentUnavailable(app, hosts, error);
            return;
        case ManifestFetchResult::Stale:
            playOnEarlierRelease(app, manifest.versionInfo.build, *expected.installedBuild);
            return;
        case ManifestFetchResult::SignatureRejected:
        case ManifestFetchResult::Invalid:
        case ManifestFetchResult::Refused:
            app.setServiceState(UpdateServiceState::SecurityCheckFailed);
            app.publishError("The update data failed its security check.",
                             "Nothing was changed. Try again later (" + error + ").", true);
            return;
    }

    HashCache cache;
    loadHashCache(cache, hashCachePath(config));
    std::vector<InstallPlanItem> plan;
    std::vector<UnplaceableFile> unplaceable;
    if (!verifyInstallation(app, manifest, cache, repair, plan, &unplaceable)) {
        if (!unplaceable.empty() && !app.stopRequested.load()) {
            // Nothing was changed: a game that would lack this file is no update to install.
            const UnplaceableFile& first = unplaceable.front();
            const std::string more =
                unplaceable.size() > 1
                    ? " and " + std::to_string(unplaceable.size() - 1) + " more files"
                    : std::string();
            app.publishError("The update could not be installed.",
                             displayPath(first.path) + more +
                                 " cannot be placed in the game folder (" + first.reason +
                                 "). Nothing was changed.",
                             true);
        }
        return;  // stopped, or the error is published
    }

    if (!plan.empty()) {
        std::size_t downloads = 0;
        std::uint64_t downloadBytes = 0;
        std::size_t patched = 0;
        std::uint64_t patchBytes = 0;
        std::uint64_t patchedFileBytes = 0;
        for (const InstallPlanItem& item : plan) {
            if (item.action != InstallAction::Download) {
                continue;
            }
            ++downloads;
            if (item.patch) {
                ++patched;
                patchBytes += item.patch->size;
                patchedFileBytes += downloadSize(item.file);
            } else {
                downloadBytes += downloadSize(item.file);
            }
        }
        downloadBytes += patchBytes;
        const std::size_t removals = plan.size() - downloads;
        logInfo("Update plan: " + std::to_string(downloads) + " downloads (" +
                formatBytes(downloadBytes) + "), " + std::to_string(removals) + " removals");
        if (patched != 0) {
            logInfo("Patches: " + std::to_string(patched) + " files through " +
                    formatBytes(patchBytes) + " of patches instead of " +
                    formatBytes(patchedFileBytes));
        }
        // Objects pre-loaded for this release are staged from the store, not fetched again.
        const PreloadTaken taken = takeFromStore(preloadFolder(config), plan, app.stopRequested);
        if (app.stopRequested.load()) {
            return;
        }
        downloadBytes -= std::min(downloadBytes, taken.bytes);
        app.setDownloadPlan(static_cast<std::uint32_t>(downloads - taken.files), downloadBytes);

        if (downloads != 0 &&
            !downloadUpdate(app, hosts, plan, manifest, downloads - taken.files, downloadBytes)) {
            return;
        }
        if (isGameClientRunning(config.clientPath)) {
            app.publishError("Quillmere was opened during the update.",
                             "Close the game and try again. Nothing was changed yet.", true);
            return;
        }
        if (!installUpdate(app, transaction, plan, cache)) {
            return;
        }
    }

    recordInstalled(app, manifest, manifestText, signatureText, plan.empty());
    if (holding && manifestText == held.text) {
        // It is the installed manifest now.
        dropHeldUpcomingManifest(config);
    }
}

void startUpdateRun(LauncherApp& app, bool repair) {
    if (app.runActive.exchange(true)) {
        if (!app.preloading.load()) {
            return;  // a run is active; the request is ignored
        }
        // Only a pre-load: it stops (its parts are kept) and the new run takes the worker.
        app.stopRequested.store(true);
    }
    if (app.updateWorker.joinable()) {
        app.updateWorker.join();
    }
    // A stopped pre-load cleared the flag as it ended.
    app.runActive.store(true);
    app.stopRequested.store(false);
    app.markRunStarted();
    try {
        app.updateWorker = std::thread(workerBody, std::ref(app), repair);
    } catch (const std::system_error& e) {
        // No thread, no run: leave the launcher able to try again.
        app.runActive.store(false);
        app.publishError("The update could not be started.",
                         std::string("Try again (") + e.what() + ").", true);
        app.markRunFinished();
    }
}

void stopUpdateRun(LauncherApp& app) {
    app.stopRequested.store(true);
    if (app.updateWorker.joinable()) {
        app.updateWorker.join();
    }
    app.setSnapshotListener(nullptr);
}

}  // namespace qm
