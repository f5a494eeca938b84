#include "launcher/core/launcher_app.h"

#include "launcher/build_settings.h"
#include "launcher/core/log.h"
#include "launcher/core/names.h"
#include "launcher/core/paths.h"
#include "launcher/core/state_paths.h"
#include "launcher/core/text.h"
#include "launcher/platform/system.h"
#include "launcher/update/version_info.h"

namespace qm {

std::atomic<bool> lanUnsignedAllowed{false};

namespace {

constexpr const char* kAllowUnsignedVariable = "QUILLMERE_LAUNCHER_ALLOW_UNSIGNED";

// Set exactly when the variable exists and starts with '1' ("1" and "10" count; "0", "" and
// "true" do not).
bool environmentAllowsUnsigned() {
    const auto value = os::environmentVariable(kAllowUnsignedVariable);
    return value.has_value() && !value->empty() && (*value)[0] == '1';
}

}  // namespace

LauncherApp::LauncherApp() : launcherBuild(build::kLauncherBuild) {}

LauncherApp::~LauncherApp() {
    // The entry point stops the update worker before this point. Should a path ever miss that,
    // stop and join here rather than let a joinable thread end the whole process; the listener
    // goes first, since whatever it points at may already be gone.
    if (updateWorker.joinable()) {
        stopRequested.store(true);
        setSnapshotListener(nullptr);
        updateWorker.join();
    }
}

bool LauncherApp::initialize(const std::vector<std::string>& args) {
    return initializeIn(args, installFolder());
}

bool LauncherApp::initializeIn(const std::vector<std::string>& args,
                               const std::string& installDir) {
    // Runs before any other thread exists, so config, flags and snapshot need no lock.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string flag = asciiLower(args[i]);
        if (flag == "--after-self-update") {
            afterSelfUpdate = true;
        } else if (flag == "--self-update-failed") {
            selfUpdateFailed = true;
        }
    }

    const bool configLoaded = loadLauncherConfig(config, installDir);

    if (!installDir.empty()) {
        ensureDirectory(joinPath(installDir, "launcher/state"));
        LauncherLog::instance().open(joinPath(installDir, "launcher.log"));
    }

    std::string startLine = std::string(kLauncherDisplayName) + " " + kLauncherVersion +
                            " starting (profile " + config.profile;
    if (afterSelfUpdate) {
        startLine += ", after self-update";
    }
    if (selfUpdateFailed) {
        startLine += ", self-update failed";
    }
    startLine += ")";
    logInfo(startLine);

    if (!configLoaded) {
        configError = config.loadError;
        logError("Configuration error: " + configError);
        return false;
    }

    if (!config.updateServiceConfigured) {
        logWarn("Update service not configured: " + config.updateServiceProblem);
    }
    setActiveNetworkSettings(config.network);

    // Failures are left to the steps that use these folders; they report their own errors.
    ensureDirectory(stateFolder(config));
    ensureDirectory(backupFolder(config));
    ensureDirectory(stagingFolder(config));

    lanUnsignedAllowed.store(config.allowUnsignedOnLan, std::memory_order_seq_cst);
    if (config.allowUnsignedOnLan) {
        logWarn(
            "update.allowUnsignedOnLan: development-signed manifests accepted from the LAN update "
            "service " +
            updateServiceAddress(config));
    }

    snapshot.headline = "Starting...";

    if (config.allowUnsignedOnLan) {
        snapshot.unsignedUpdatesAccepted = true;
    } else {
        snapshot.unsignedUpdatesAccepted = environmentAllowsUnsigned();
        if (snapshot.unsignedUpdatesAccepted) {
            logWarn(std::string(kAllowUnsignedVariable) +
                    "=1: unsigned manifests are accepted (development only)");
        }
    }

    loadInstalledVersion(*this);
    return true;
}

}  // namespace qm
