#include "launcher/app/launcher_entry.h"

#include <memory>

#include "launcher/controller/update_run.h"
#include "launcher/core/launcher_app.h"
#include "launcher/core/log.h"
#include "launcher/core/names.h"
#include "launcher/core/paths.h"
#include "launcher/platform/instance.h"
#include "launcher/platform/native_window.h"

namespace qm {

std::string configurationErrorText(const std::string& configError) {
    return "The launcher configuration could not be used:\n\n" + configError +
           "\n\nReinstall the game or restore launcher.json.";
}

std::string instanceLockErrorText(const std::string& reason) {
    return "The launcher could not check whether it is already running:\n\n" + reason;
}

namespace {

// Not a second instance: without a word the player would see the launcher do nothing at all.
int reportInstanceLockFailure(const std::string& reason, const LauncherEntry& entry) {
    const std::string installDir = entry.installDir ? *entry.installDir : installFolder();
    if (!installDir.empty()) {
        LauncherLog::instance().open(joinPath(installDir, "launcher.log"));
    }
    logError("The single-instance lock could not be taken: " + reason);
    if (entry.showErrorBox) {
        entry.showErrorBox(kLauncherDisplayName, instanceLockErrorText(reason));
    }
    return 1;
}

}  // namespace

int runLauncherProcess(const std::vector<std::string>& args, const LauncherEntry& entry) {
    // Held for the whole run; declared before the application so that it is let go last.
    const os::InstanceLockAttempt instance = os::acquireInstanceLock(entry.instanceName);
    switch (instance.status) {
        case os::InstanceLockStatus::HeldElsewhere:
            // Another launcher runs (or is still starting): call it forward and leave without a
            // log line or a look at the settings.
            os::activateFirstInstance(entry.instanceName, kLauncherWindowClass);
            return 0;
        case os::InstanceLockStatus::Failed:
            return reportInstanceLockFailure(instance.error, entry);
        case os::InstanceLockStatus::Acquired:
            break;
    }
    os::enableDpiAwareness();

    int exitCode = 1;
    {
        LauncherApp app;
        const bool usable =
            entry.installDir ? app.initializeIn(args, *entry.installDir) : app.initialize(args);
        if (usable) {
            exitCode = entry.runWindow ? entry.runWindow(app, instance.lock.get()) : 1;
        } else if (entry.showErrorBox) {
            entry.showErrorBox(kLauncherDisplayName, configurationErrorText(app.configError));
        }
        // The window stopped its workers already; stopping again is harmless and makes sure no
        // worker outlives the application object.
        stopUpdateRun(app);
    }
    return exitCode;
}

}  // namespace qm
