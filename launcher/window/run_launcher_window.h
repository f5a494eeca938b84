#pragma once
// The launcher's window life: creates the window, starts the workers that feed it (status
// monitor, changelog fetch, update run), runs the loop on the calling (main) thread and stops
// everything again in a fixed order.

namespace qm {

class LauncherApp;
namespace os {
class InstanceLock;
}

// Returns the process exit code: 0 after a normal close, 1 when the window cannot be created.
// `instance` (may be null) is the single-instance lock whose come-forward requests bring the
// window to the front.
int runLauncherWindow(LauncherApp& app, os::InstanceLock* instance);

// Any thread, never blocks: asks the window to copy the shared state and repaint. At most one
// request is queued at a time; does nothing while no window is shown.
void notifyStateChanged();

}  // namespace qm
