#include "launcher/app/launcher_entry.h"

#include <memory>

#include "launcher/controller/update_run.h"
#include "launcher/core/launcher_app.h"
#include "launcher/core/names.h"
#include "launcher/platform/instance.h"
#include "launcher/platform/native_window.h"

namespace qm {

std::string configurationErrorText(const std::string& configError) {
    return "The launcher configuration could not be used:\n\n" + configError +
           "\n\nReinstall the game or restore launcher.json.";
}

int runLauncherProcess(const std::vector<std::string>& args, const LauncherEntry& entry) {
    // Held for the whole run; declared before the application so that it is let go last.
    const std::unique_ptr<os::InstanceLock> instance = os::acquireInstanceLock(entry.instanceName);
    if (!instance) {
        // Another launcher runs (or is still starting): call it forward and leave without a
        // log line or a look at the settings.
        os::activateFirstInstance(entry.instanceName, kLauncherWindowClass);
        return 0;
    }
    os::enableDpiAwareness();

    int exitCode = 1;
    {
        LauncherApp app;
        const bool usable =
            entry.installDir ? app.initializeIn(args, *entry.installDir) : app.initialize(args);
        if (usable) {
            exitCode = entry.runWindow ? entry.runWindow(app, instance.get()) : 1;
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
