#pragma once
// The launcher program's life from start to exit: one instance per user, the settings, the
// window or the configuration error box, and the order in which everything ends.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm {

class LauncherApp;
namespace os {
class InstanceLock;
}

inline constexpr const char* kLauncherInstanceName = "QuillmereLauncher_Single";
inline constexpr const char* kLauncherWindowClass = "QuillmereLauncherWindow";

// What the entry calls besides the launcher's own code; the program fills in the real window
// and error box, tests their stand-ins.
struct LauncherEntry {
    // The window's whole life; its result is the exit code.
    std::function<int(LauncherApp&, os::InstanceLock*)> runWindow;
    std::function<void(const std::string& caption, const std::string& text)> showErrorBox;
    std::string instanceName = kLauncherInstanceName;
    // The install folder; unset means the running program's folder.
    std::optional<std::string> installDir;
};

// The error box's text for the reason the configuration could not be used.
std::string configurationErrorText(const std::string& configError);

// The error box's text when the single-instance lock cannot be taken for a reason other than
// another launcher holding it.
std::string instanceLockErrorText(const std::string& reason);

// Runs the launcher with `args` (program name first) and returns the process exit code: 0 for a
// second instance (which only asks the first one to come forward), 1 after the configuration
// error box or the box for a single-instance lock that could not be taken (logged too),
// otherwise the window's result.
int runLauncherProcess(const std::vector<std::string>& args, const LauncherEntry& entry);

}  // namespace qm
