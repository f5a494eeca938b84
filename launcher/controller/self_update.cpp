#include "launcher/controller/self_update.h"

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/core/command_line.h"
#include "launcher/core/launcher_app.h"
#include "launcher/core/log.h"
#include "launcher/core/names.h"
#include "launcher/core/paths.h"
#include "launcher/core/state_paths.h"
#include "launcher/core/text.h"
#include "launcher/install/install_plan.h"
#include "launcher/platform/files.h"
#include "launcher/platform/process.h"
#include "launcher/platform/system.h"
#include "launcher/update/download_engine.h"
#include "launcher/update/host_fetch.h"
#include "launcher/update/integrity.h"
#include "launcher/update/manifest.h"
#include "launcher/update/manifest_expectations.h"
#include "launcher/update/transfer_policy.h"
#include "launcher/update/update_hosts.h"

namespace qm {

namespace {

// The file a launcher-manifest entry stands for. The manifest may spell the name in any letter
// case; the program itself always has its own name, which matters where file names keep case.
std::string executableTarget(const LauncherConfig& config, const std::string& manifestPath) {
    return joinPath(config.installDir, isUpdaterExecutable(manifestPath)
                                           ? updaterExecutableName()
                                           : launcherExecutableName());
}

// The launcher's executables that differ from the manifest, in manifest order. Only the two
// program files count; anything else a launcher manifest lists is never fetched.
std::vector<InstallPlanItem> launcherPlan(const LauncherConfig& config, const Manifest& manifest) {
    std::vector<InstallPlanItem> plan;
    const std::string staging = stagingFolder(config);
    for (const ManifestFile& entry : manifest.files) {
        if (!isLauncherExecutable(entry.path)) {
            continue;
        }
        const std::string target = executableTarget(config, entry.path);
        std::string actual;
        if (os::isRegularFile(target) && sha256FileHex(target, actual) && actual == entry.sha256) {
            continue;
        }
        InstallPlanItem item;
        item.action = InstallAction::Download;
        item.file = entry;
        item.targetPath = target;
        item.stagedPath = joinPath(staging, entry.path + ".qmtmp");
        plan.push_back(std::move(item));
    }
    return plan;
}

// Fetches the launcher manifest. True with `manifest` filled when it was accepted; false when
// the step is over: `proceed` then says whether the game update goes on.
bool fetchLauncherManifest(LauncherApp& app, CURL* curl, UpdateHosts& hosts,
                           const ManifestExpectations& expected, Manifest& manifest,
                           bool& proceed) {
    std::string manifestText;
    std::string signatureText;
    std::string error;
    const ManifestFetchResult result =
        fetchManifestFromHosts(curl, hosts, "launcher-manifest.json", manifest, manifestText,
                               signatureText, error, &app.stopRequested, &expected);
    proceed = false;
    if (app.stopRequested.load()) {
        return false;
    }
    switch (result) {
        case ManifestFetchResult::Fetched:
            return true;
        case ManifestFetchResult::FetchFailed:
            logWarn("launcher-manifest.json unavailable (" + error +
                    "); skipping launcher self-update");
            proceed = true;
            return false;
        // An earlier release, from a cache most likely: the game manifest decides what the player
        // is told.
        case ManifestFetchResult::Stale:
            logInfo("launcher-manifest.json is of an earlier release (" + error +
                    "); skipping launcher self-update");
            proceed = true;
            return false;
        case ManifestFetchResult::SignatureRejected:
        case ManifestFetchResult::Invalid:
        case ManifestFetchResult::Refused:
            break;
    }
    app.setServiceState(UpdateServiceState::SecurityCheckFailed);
    // A refusal names its reason; a bad signature or content keeps the plain detail.
    app.publishError("The launcher update failed its security check.",
                     result == ManifestFetchResult::Refused
                         ? "Nothing was changed. Try again later (" + error + ")."
                         : "Nothing was changed. Try again later.",
                     true);
    return false;
}

// Swaps a downloaded updater in place; the previous one is kept in the state folder.
bool replaceUpdater(LauncherApp& app, const InstallPlanItem& item) {
    const std::string updater = joinPath(app.config.installDir, updaterExecutableName());
    const std::string old = joinPath(stateFolder(app.config), updaterExecutableName() + ".old");
    // A program file without execute permission could not be started for the next hand-over.
    const bool runnable = os::setExecutable(item.stagedPath, true);
    bool movedAway = false;
    if (runnable && os::isRegularFile(updater)) {
        if (!os::moveFile(updater, old, os::MoveReplaceExisting)) {
            app.publishError("The launcher update could not be installed.",
                             updaterExecutableName() + " is in use. Try again.", true);
            return false;
        }
        movedAway = true;
    }
    if (runnable &&
        os::moveFile(item.stagedPath, updater, os::MoveReplaceExisting | os::MoveWriteThrough)) {
        logInfo(updaterExecutableName() + " replaced");
        return true;
    }
    if (movedAway) {
        os::moveFile(old, updater, os::MoveReplaceExisting);
    }
    app.publishError("The launcher update could not be installed.",
                     "The previous updater was kept. Try again.", true);
    return false;
}

// Moves a downloaded launcher to where the updater expects it.
bool stageLauncher(LauncherApp& app, const InstallPlanItem& item,
                   const std::string& stagedLauncher) {
    if (!os::setExecutable(item.stagedPath, true) ||
        !os::moveFile(item.stagedPath, stagedLauncher,
                      os::MoveReplaceExisting | os::MoveWriteThrough)) {
        app.publishError("The launcher update could not be prepared.",
                         "Nothing was changed. Try again.", true);
        return false;
    }
    return true;
}

// Starts the updater on the staged launcher and asks the front-end to close, so that this
// process ends and the updater can swap the file. Always false: the run ends here.
bool handOverToUpdater(LauncherApp& app, const std::string& stagedLauncher,
                       const std::string& expectedHash) {
    const std::string updater = joinPath(app.config.installDir, updaterExecutableName());
    const std::string folder = trimFolderSeparators(app.config.installDir);
    const std::vector<ProgramArgument> arguments = {
        {"--dir"}, {folder, true},         {"--pid"},    {std::to_string(os::currentProcessId())},
        {"--new"}, {stagedLauncher, true}, {"--sha256"}, {expectedHash},
    };
    std::uint32_t processId = 0;
    std::uint32_t errorCode = 0;
    if (!os::startDetachedProcess(updater, arguments, folder, processId, errorCode)) {
        os::deleteFile(stagedLauncher);
        app.publishError(
            "The launcher update could not start.",
            updaterExecutableName() + " is missing or blocked. Use the full installer.", true);
        return false;
    }
    logInfo("Launcher self-update staged; handing over to " + updaterExecutableName());
    app.showRestarting();
    return false;
}

}  // namespace

bool updateLauncherItself(LauncherApp& app, CURL* curl, UpdateHosts& hosts,
                          const ManifestExpectations& expected) {
    const LauncherConfig& config = app.config;
    // The running launcher's own build is a floor too: an older launcher manifest is an earlier
    // release even where the game's installed build is older still (or none, on a first install
    // from a newer setup), and installing it would downgrade the launcher.
    ManifestExpectations launcherExpected = expected;
    if (app.launcherBuild > 0 &&
        (!expected.installedBuild || *expected.installedBuild < app.launcherBuild)) {
        launcherExpected.installedBuild = app.launcherBuild;
    }
    Manifest manifest;
    bool proceed = false;
    if (!fetchLauncherManifest(app, curl, hosts, launcherExpected, manifest, proceed)) {
        return proceed;
    }

    const std::vector<InstallPlanItem> plan = launcherPlan(config, manifest);
    if (plan.empty()) {
        if (app.afterSelfUpdate) {
            logInfo("Launcher self-update verified");
        }
        return true;
    }
    // The updater has just run and the executables still differ: handing over again could go
    // on forever.
    if (app.afterSelfUpdate || app.selfUpdateFailed) {
        app.publishError("The launcher could not update itself.",
                         "Close the launcher and open it again. If this keeps happening, download "
                         "the launcher again.",
                         false);
        return false;
    }

    app.setStatus(LauncherPhase::UpdatingLauncher, "Updating the launcher...", "", 0.0);
    std::string errorPath;
    const DownloadResult downloaded = downloadPlan(
        config, plan, [&app](const DownloadProgress& p) { app.applyLauncherDownloadProgress(p); },
        app.stopRequested, errorPath, manifest.bundles, &hosts, manifest.objects);
    if (downloaded == DownloadResult::Stopped) {
        return false;
    }
    if (downloaded == DownloadResult::Busy) {
        app.publishError(kServiceBusyHeadline, kServiceBusyDetail, true);
        return false;
    }
    if (downloaded != DownloadResult::Complete) {
        app.publishError("The launcher update could not be downloaded.",
                         "Nothing was changed. Try again.", true);
        return false;
    }

    const std::string stagedLauncher =
        joinPath(stateFolder(config), launcherExecutableName() + ".new");
    std::string expectedHash;
    for (const InstallPlanItem& item : plan) {
        if (isUpdaterExecutable(item.file.path)) {
            if (!replaceUpdater(app, item)) {
                return false;
            }
        } else {
            expectedHash = item.file.sha256;
            if (!stageLauncher(app, item, stagedLauncher)) {
                return false;
            }
        }
    }
    if (expectedHash.empty()) {
        return true;  // only the updater changed; it is in place already
    }
    return handOverToUpdater(app, stagedLauncher, expectedHash);
}

}  // namespace qm
