#include "launcher/window/window_session.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "launcher/core/launcher_app.h"
#include "launcher/core/log.h"
#include "launcher/window/assets.h"
#include "launcher/window/launcher_window.h"
#include "launcher/window/run_launcher_window.h"
#include "launcher/window/state_notification.h"

namespace qm {

int runWindowSession(LauncherApp& app, os::InstanceLock* instance, const WindowBackend& backend,
                     WindowServices services) {
    LauncherWindow window(app, services);
    window.loadImages();
    window.setScale(backend.primaryScale());

    os::NativeWindowOptions options;
    options.className = kWindowClassName;
    options.title = kWindowTitle;
    options.width = window.layout().width;
    options.height = window.layout().height;
    options.instance = instance;
    options.icon = loadAsset(kIconFileName);
    std::string error;
    std::unique_ptr<os::NativeWindow> native = backend.createWindow(options, window, error);
    if (!native) {
        // Said on the standard error stream as well: without a window (started over ssh, say)
        // the player sees nothing else.
        const std::string message = "The launcher window could not be created: " + error;
        std::fprintf(stderr, "%s\n", message.c_str());
        logError(message);
        window.releaseResources();
        return 1;
    }
    window.attach(native.get());
    // The display the window landed on may have another scale than the primary one.
    const double scale = native->scale();
    if (std::fabs(scale - window.scale()) > 0.01) {
        window.setScale(scale);
        native->resize(window.layout().width, window.layout().height);
    }
    native->show();
    publishStateTarget(native.get());

    app.setSnapshotListener(notifyStateChanged);
    window.startWorkers();
    services.startUpdateRun(app, false);

    const int exitCode = native->run();

    // The same order as a close, for a loop that ended without one; each step is harmless the
    // second time. The native window outlives every worker that might still post to it.
    unpublishStateTarget();
    window.stopWorkers();
    native.reset();
    window.releaseResources();
    return exitCode;
}

}  // namespace qm
