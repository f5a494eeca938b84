#pragma once
// The window's life with the native window's backend given from outside: runLauncherWindow
// passes the system's, tests a fake one.

#include <functional>
#include <memory>
#include <string>

#include "launcher/platform/native_window.h"
#include "launcher/window/window_services.h"

namespace qm {

class LauncherApp;

struct WindowBackend {
    std::function<std::unique_ptr<os::NativeWindow>(const os::NativeWindowOptions&,
                                                    os::WindowEvents&, std::string& error)>
        createWindow;
    // The scale before any window exists.
    std::function<double()> primaryScale;
    // Starts drawing for the process before anything else; false with the reason. Unset: no
    // start is needed.
    std::function<bool(std::string& error)> startDrawing;
    // Waits before the one more try at a window that could not be created (a display busy
    // tearing down the previous launcher's window fails now and then).
    std::function<void()> pauseBeforeRetry;
    // The start-up error box for a window that cannot be created; unset: none.
    std::function<void(const std::string& caption, const std::string& text)> showErrorBox;
};

// The error box's text for a window that could not be created.
std::string windowErrorText(const std::string& reason);
// The error box's text when drawing cannot start.
std::string drawingErrorText(const std::string& reason);

// Creates the window (a second time after a pause when the first try fails), shows it, starts the
// workers once its first frame is on the screen, runs the loop and stops everything again. Drawing
// that cannot start ends the session with the error box and 1 before any window or worker exists.
// Otherwise the window is gone before the workers are stopped, and a later start is no longer
// answered while they stop. Returns the loop's exit code, or 1 after the error box when the window
// cannot be created. services.openLink is used as given.
int runWindowSession(LauncherApp& app, os::InstanceLock* instance, const WindowBackend& backend,
                     WindowServices services);

}  // namespace qm
