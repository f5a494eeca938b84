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
};

// Creates the window, starts the workers, runs the loop and stops everything again; returns
// the loop's exit code, or 1 when the window cannot be created. services.openLink is used as
// given.
int runWindowSession(LauncherApp& app, os::InstanceLock* instance, const WindowBackend& backend,
                     WindowServices services);

}  // namespace qm
