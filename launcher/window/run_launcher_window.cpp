// The window with the system's backend. Kept apart from the window logic so that programs and
// tests that bring their own backend do not need the system's.

#include "launcher/window/run_launcher_window.h"

#include "launcher/platform/browser_link.h"
#include "launcher/platform/canvas.h"
#include "launcher/platform/native_window.h"
#include "launcher/platform/system.h"
#include "launcher/window/window_session.h"

namespace qm {

namespace {

// Long enough for a display to finish with the previous launcher's window.
constexpr unsigned kWindowRetryPauseMs = 300;

}  // namespace

int runLauncherWindow(LauncherApp& app, os::InstanceLock* instance) {
    WindowBackend backend;
    backend.createWindow = os::createNativeWindow;
    backend.primaryScale = os::primaryDisplayScale;
    backend.startDrawing = os::startDrawing;
    backend.pauseBeforeRetry = [] { os::sleepMs(kWindowRetryPauseMs); };
    backend.showErrorBox = os::showErrorBox;
    WindowServices services;
    services.openLink = os::openLinkInBrowser;
    return runWindowSession(app, instance, backend, services);
}

}  // namespace qm
