#include "launcher/app/launcher_entry.h"

#include <memory>

#include "launcher/controller/update_run.h"
#include "launcher/core/launcher_app.h"
#include "launcher/core/log.h"
#include "launcher/core/names.h"
#include "launcher/core/paths.h"
#include "launcher/platform/instance.h"
#include "launcher/platform/native_window.h"
#include "launcher/platform/system.h"

namespace qm {

std::string configurationErrorText(const std::string& configError) {
    return "The launcher configuration could not be used:\n\n" + configError +
           "\n\nReinstall the game or restore launcher.json.";
}

std::string instanceLockErrorText(const std::string& reason) {
    return "The launcher could not check whether it is already running:\n\n" + reason;
}

std::string instanceBusyText() {
    return "Another Quillmere Launcher is running but does not respond.\n\nClose it, or end it "
           "in the task manager, and start the launcher again.";
}

namespace {

// Takes the lock, or gets a shown launcher that holds it to come forward. A holder that does
// not answer is still starting or already closing: the start waits for it rather than ending
// with no window at all.
os::InstanceLockAttempt takeInstance(const LauncherEntry& entry, bool& calledForward) {
    calledForward = false;
    for (int attempt = 1;; ++attempt) {
        os::InstanceLockAttempt taken = os::acquireInstanceLock(entry.instanceName);
        if (taken.status != os::InstanceLockStatus::HeldElsewhere) {
            return taken;
        }
        if (os::activateFirstInstance(entry.instanceName, kLauncherWindowClass)) {
            calledForward = true;
            return taken;
        }
        if (attempt >= entry.instanceTries) {
            return taken;
        }
        if (entry.pauseForInstance) {
            entry.pauseForInstance();
        } else {
            os::sleepMs(kInstancePauseMs);
        }
    }
}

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
    bool calledForward = false;
    const os::InstanceLockAttempt instance = takeInstance(entry, calledForward);
    switch (instance.status) {
        case os::InstanceLockStatus::HeldElsewhere:
            if (calledForward) {
                // The running launcher came forward: leave without a log line or a look at
                // the settings.
                return 0;
            }
            if (entry.showErrorBox) {
                entry.showErrorBox(kLauncherDisplayName, instanceBusyText());
            }
            return 1;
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
