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
// 100 ms apart: half a minute for a launcher to finish starting or closing.
inline constexpr unsigned kInstancePauseMs = 100;
inline constexpr int kInstanceTries = 300;

// What the entry calls besides the launcher's own code; the program fills in the real window
// and error box, tests their stand-ins.
struct LauncherEntry {
    // The window's whole life; its result is the exit code.
    std::function<int(LauncherApp&, os::InstanceLock*)> runWindow;
    std::function<void(const std::string& caption, const std::string& text)> showErrorBox;
    std::string instanceName = kLauncherInstanceName;
    // The install folder; unset means the running program's folder.
    std::optional<std::string> installDir;
    // While another launcher holds the lock without answering (still starting, or closing and
    // stopping its workers), the start tries again after each pause, up to this many times.
    std::function<void()> pauseForInstance;
    int instanceTries = kInstanceTries;
};

// The error box's text for the reason the configuration could not be used.
std::string configurationErrorText(const std::string& configError);

// The error box's text when the single-instance lock cannot be taken for a reason other than
// another launcher holding it.
std::string instanceLockErrorText(const std::string& reason);

// The error box's text when another launcher holds the lock and never answers.
std::string instanceBusyText();

// Runs the launcher with `args` (program name first) and returns the process exit code: 0 for a
// second instance whose request a shown launcher took (it comes forward), 1 after the
// configuration error box or the box for a single-instance lock that could not be taken
// (logged too), otherwise the window's result. A launcher that holds the lock but does not
// answer is waited for: one that is closing ends, and this start then runs as the first.
int runLauncherProcess(const std::vector<std::string>& args, const LauncherEntry& entry);

}  // namespace qm
