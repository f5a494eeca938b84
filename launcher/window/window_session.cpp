#include "launcher/window/window_session.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "launcher/core/launcher_app.h"
#include "launcher/core/log.h"
#include "launcher/core/names.h"
#include "launcher/platform/instance.h"
#include "launcher/window/assets.h"
#include "launcher/window/launcher_window.h"
#include "launcher/window/run_launcher_window.h"
#include "launcher/window/state_notification.h"

namespace qm {

std::string windowErrorText(const std::string& reason) {
    return "The launcher window could not be created:\n\n" + reason;
}

std::string drawingErrorText(const std::string& reason) {
    return "The launcher cannot draw its window:\n\n" + reason;
}

namespace {

// Said on the standard error stream and in the log as well: without a display (started over
// ssh, say) the box cannot show either.
int failStart(const WindowBackend& backend, const std::string& message,
              const std::string& boxText) {
    std::fprintf(stderr, "%s\n", message.c_str());
    logError(message);
    if (backend.showErrorBox) {
        backend.showErrorBox(kLauncherDisplayName, boxText);
    }
    return 1;
}

std::unique_ptr<os::NativeWindow> createWindow(const WindowBackend& backend,
                                               const os::NativeWindowOptions& options,
                                               LauncherWindow& window, std::string& error) {
    std::unique_ptr<os::NativeWindow> native = backend.createWindow(options, window, error);
    if (native) {
        return native;
    }
    logWarn("The launcher window could not be created (" + error + "); trying once more");
    if (backend.pauseBeforeRetry) {
        backend.pauseBeforeRetry();
    }
    error.clear();
    return backend.createWindow(options, window, error);
}

}  // namespace

int runWindowSession(LauncherApp& app, os::InstanceLock* instance, const WindowBackend& backend,
                     WindowServices services) {
    // A window shown without drawing would stay blank while the update goes ahead.
    if (std::string error; backend.startDrawing && !backend.startDrawing(error)) {
        return failStart(backend, "The launcher cannot draw its window: " + error,
                         drawingErrorText(error));
    }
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
    std::unique_ptr<os::NativeWindow> native = createWindow(backend, options, window, error);
    if (!native) {
        window.releaseResources();
        return failStart(backend, "The launcher window could not be created: " + error,
                         windowErrorText(error));
    }
    window.attach(native.get());
    // The display the window landed on may have another scale than the primary one.
    const double scale = native->scale();
    if (std::fabs(scale - window.scale()) > 0.01) {
        window.setScale(scale);
        native->resize(window.layout().width, window.layout().height);
    }
    // Everything is in place before the window shows: a backend may put the first frame on the
    // screen inside show() (Win32 paints in UpdateWindow), and the workers start from there.
    publishStateTarget(native.get());
    app.setSnapshotListener(notifyStateChanged);
    // The window stays open after a run: the next release may be fetched behind Play.
    app.preloadAfterRuns = true;
    window.startWorkersAfterFirstFrame();
    native->show();

    const int exitCode = native->run();

    // The window is gone by now (a close destroys it; a loop that failed did too). A start from
    // here on finds no launcher to call forward and waits for this process to end, so that two
    // launchers never work on the installation at once. The native window object outlives
    // every worker that might still post to it.
    unpublishStateTarget();
    if (instance != nullptr) {
        instance->stopAnswering();
    }
    window.stopWorkers();
    native.reset();
    window.releaseResources();
    return exitCode;
}

}  // namespace qm
