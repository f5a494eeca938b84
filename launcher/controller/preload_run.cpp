/*
 * Fetches the channel's upcoming manifest from the host the update run ended on, then fills the
 * pre-load store with the objects that release needs beyond the installed one. The store is pruned
 * to hashes either release uses and completed parts are kept. The remaining objects become plan
 * items that downloadPlan fetches into their part files. Free space is checked once before the
 * download loop. The loop pauses while the game client runs unless configured otherwise, and after
 * each pass it recomputes what is still missing, so fetched data survives interruptions.
 */
#include "launcher/controller/preload_run.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "launcher/controller/game_client.h"
#include "launcher/core/file_io.h"
#include "launcher/core/launcher_app.h"
#include "launcher/core/log.h"
#include "launcher/core/paths.h"
#include "launcher/core/state_paths.h"
#include "launcher/core/text.h"
#include "launcher/install/install_plan.h"
#include "launcher/platform/files.h"
#include "launcher/platform/system.h"
#include "launcher/update/download_engine.h"
#include "launcher/update/http_fetch.h"
#include "launcher/update/manifest_expectations.h"
#include "launcher/update/preload_store.h"
#include "launcher/update/upcoming_manifest.h"
#include "launcher/update/update_hosts.h"

namespace qm {

namespace {

// The game check inside the progress callback runs at most once per this interval (1.5 seconds),
// since each check walks the process list.
constexpr std::int64_t kGameCheckIntervalNs = 1500000000;
// As offline play reads the same file.
constexpr std::uint64_t kSavedManifestCap = 67108864;

// The installed release's manifest as the run just recorded it; false when there is none.
bool loadInstalledManifest(const LauncherConfig& config, Manifest& out) {
    std::string text;
    std::string error;
    return readFile(installedManifestPath(config), text, kSavedManifestCap) &&
           parseManifest(text, out, error);
}

// The host the run ended on, so that the upcoming manifest is asked of the same one.
std::size_t hostInUse(LauncherApp& app, const UpdateHosts& hosts) {
    // The snapshot's host name is matched against each configured host; when none matches, the
    // hosts' own current choice is used.
    const std::string host = app.copySnapshot().updateHost;
    for (std::size_t i = 0; i < hosts.count(); ++i) {
        if (hosts.hostName(i) == host) {
            return i;
        }
    }
    return hosts.inUse();
}

// Waits while the game client runs; false when a stop was requested.
bool waitForGameToEnd(LauncherApp& app) {
    while (isGameClientRunning(app.config.clientPath)) {
        // Fifteen 100 ms sleeps between client checks space the checks about 1.5 seconds apart
        // while still noticing a stop within about 100 ms.
        for (int i = 0; i < 15; ++i) {
            if (app.stopRequested.load()) {
                return false;
            }
            os::sleepMs(100);
        }
    }
    return !app.stopRequested.load();
}

// The objects still to fetch, as plan items whose staged file is the object's part in the store:
// the download engine then resumes, fetches under the object's name and verifies as usual.
std::vector<InstallPlanItem> planFor(const std::string& store,
                                     const std::vector<PreloadObject>& objects) {
    std::vector<InstallPlanItem> plan;
    for (const PreloadObject& object : objects) {
        // An object already complete in the store is skipped; planFor runs again after each
        // download pass, so the plan shrinks as objects land.
        if (os::isRegularFile(storedObjectPath(store, object.sha256))) {
            continue;
        }
        InstallPlanItem item;
        item.file.path = object.name;
        item.file.size = object.size;
        item.file.sha256 = object.sha256;
        item.stagedPath = storedPartPath(store, object.sha256);
        plan.push_back(std::move(item));
    }
    return plan;
}

std::uint64_t bytesOnDisk(const std::string& path) {
    os::FileAttributes attributes;
    // A missing file, a failed query or a directory counts as 0 bytes, so the estimate then
    // assumes the whole object must be fetched.
    return os::queryFileAttributes(path, attributes) && !attributes.isDirectory ? attributes.size
                                                                                : 0;
}

}  // namespace

PreloadOutcome runPreload(LauncherApp& app) {
    const LauncherConfig& config = app.config;
    Manifest installed;
    // Without a recorded installed release there is no base to compare the upcoming one against.
    if (!config.updateServiceConfigured || !loadInstalledManifest(config, installed)) {
        return PreloadOutcome::NothingStaged;
    }
    ensureCurlGlobalInit();
    CurlEasyHandle curl = CurlEasyHandle::create();
    if (!curl) {
        return PreloadOutcome::NothingStaged;
    }
    UpdateHosts hosts(config);
    const ManifestExpectations expected = expectationsFor(config, app.utcClock());
    Manifest upcoming;
    HeldManifest received;
    const UpcomingResult fetched =
        fetchUpcomingManifest(curl.get(), hosts.channelUrl(hostInUse(app, hosts), ""), expected,
                              upcoming, received, &app.stopRequested);
    // The manifest handle is released here; the download passes below are given none.
    curl = CurlEasyHandle();
    if (app.stopRequested.load()) {
        return PreloadOutcome::Stopped;
    }
    const std::string store = preloadFolder(config);
    if (fetched == UpcomingResult::NoneStaged) {
        // Nothing is coming: what the store holds is needed by no release.
        pruneStore(store, payloadHashes(installed));
        dropHeldUpcomingManifest(config);
        return PreloadOutcome::NothingStaged;
    }
    // Any other result that was not accepted leaves the store and any held manifest untouched.
    if (fetched != UpcomingResult::Accepted) {
        return PreloadOutcome::NothingStaged;
    }
    // Kept whatever becomes of the objects: at release time the update takes it instead of
    // fetching the manifest again.
    if (!holdUpcomingManifest(config, received)) {
        logWarn("Could not keep the upcoming manifest; the update will fetch it again");
    }

    // Pruning keeps every object either release lists and removes the rest.
    std::unordered_set<std::string> keep = payloadHashes(upcoming);
    keep.merge(payloadHashes(installed));
    pruneStore(store, keep);
    const std::vector<PreloadObject> objects = objectsToPreload(upcoming, installed);
    std::uint64_t total = 0;
    for (const PreloadObject& object : objects) {
        total += object.size;
    }
    const std::string release = upcoming.versionInfo.version + " (build " +
                                std::to_string(upcoming.versionInfo.build) + ")";
    // The returned count is what the Paused and Loading states report as already done before a
    // pass starts.
    std::uint64_t held = keepCompletedParts(store, objects);
    std::vector<InstallPlanItem> plan = planFor(store, objects);
    if (plan.empty()) {
        app.setPreload(PreloadState::Ready, total, total);
        logInfo("The next update is ready: " + release);
        return PreloadOutcome::Ready;
    }

    std::uint64_t needed = 0;
    for (const InstallPlanItem& item : plan) {
        const std::uint64_t part = bytesOnDisk(item.stagedPath);
        // Partial parts count toward what is fetched: a 100 MB object with a 40 MB part needs 60
        // MB, and a part at least as long as its object needs 0.
        needed += item.file.size > part ? item.file.size - part : 0;
    }
    std::uint64_t freeBytes = 0;
    if (!ensureDirectory(store) || !os::freeDiskSpace(store, freeBytes) ||
        freeBytes < needed + config.preloadFreeSpaceMarginBytes) {
        logWarn("Pre-load of " + release + " skipped: it needs " + formatBytes(needed) +
                " and keeps " + formatBytes(config.preloadFreeSpaceMarginBytes) + " free, " +
                formatBytes(freeBytes) + " are free");
        return PreloadOutcome::NotEnoughSpace;
    }
    logInfo("Pre-loading " + release + ": " + std::to_string(plan.size()) + " objects, " +
            formatBytes(needed) + " to fetch");

    while (true) {
        // With preloadWhilePlaying off, a running client pauses the pre-load before each pass,
        // including the pass that follows a halt caused by the game.
        if (!config.preloadWhilePlaying && isGameClientRunning(config.clientPath)) {
            app.setPreload(PreloadState::Paused, held, total);
            if (!waitForGameToEnd(app)) {
                return PreloadOutcome::Stopped;
            }
        }
        app.setPreload(PreloadState::Loading, held, total);
        // The engine's own stop: the launcher's, or the game starting (then the pre-load pauses).
        std::atomic<bool> halt{false};
        bool gameStarted = false;
        std::int64_t lastGameCheck = os::monotonicNs();
        // The engine counts the objects still missing (with their parts); the rest are kept.
        std::uint64_t missing = 0;
        for (const InstallPlanItem& item : plan) {
            missing += item.file.size;
        }
        // Bytes of objects not in the plan count as done. Example: total 500 MB with 300 MB still
        // planned gives before = 200 MB, and progress reports 200 MB plus the engine's bytesDone;
        // the min keeps the subtraction from wrapping.
        const std::uint64_t before = total - std::min(total, missing);
        const auto onProgress = [&](const DownloadProgress& p) {
            app.setPreload(PreloadState::Loading, before + p.bytesDone, total);
            if (app.stopRequested.load()) {
                halt.store(true);
            }
            const std::int64_t now = os::monotonicNs();
            // A detected game raises halt just as a launcher stop does; gameStarted tells the two
            // apart after the pass.
            if (!config.preloadWhilePlaying && now - lastGameCheck >= kGameCheckIntervalNs) {
                lastGameCheck = now;
                if (isGameClientRunning(config.clientPath)) {
                    gameStarted = true;
                    halt.store(true);
                }
            }
        };
        std::string errorPath;
        const DownloadResult result =
            downloadPlan(config, plan, onProgress, halt, errorPath, {}, &hosts, upcoming.objects);
        // The store, not the download result, decides the outcome: once every object is stored,
        // the pre-load is Ready whatever the engine returned.
        held = keepCompletedParts(store, objects);
        plan = planFor(store, objects);
        if (plan.empty()) {
            app.setPreload(PreloadState::Ready, total, total);
            logInfo("The next update is ready: " + release);
            return PreloadOutcome::Ready;
        }
        if (app.stopRequested.load()) {
            return PreloadOutcome::Stopped;
        }
        // Only a halt caused by the game loops back to the pause at the top; any other failure
        // clears the pre-load state and reports Interrupted.
        if (result == DownloadResult::Stopped && gameStarted) {
            logInfo("Pre-load paused while the game runs");
            continue;
        }
        app.setPreload(PreloadState::None, 0, 0);
        logWarn("Pre-load of " + release + " interrupted" +
                (errorPath.empty() ? std::string() : " at " + errorPath) +
                "; what was fetched is kept and resumed next time");
        return PreloadOutcome::Interrupted;
    }
}

}  // namespace qm
