#pragma once
// The headless front-end: the launcher's update run without a window, for operators, scripts and
// automation. `quillmere-update update|repair|play|preload|remove-game [--dir INSTALL_FOLDER]`.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace qm {

// Exit statuses; scripts may rely on them.
enum FrontEndExit : int {
    ExitReady = 0,               // Ready or ReadyOffline (and for play: the client was started)
    ExitRunFailed = 1,           // the run ended with an error
    ExitUsage = 2,               // unknown subcommand or option
    ExitAlreadyRunning = 3,      // a launcher already runs for this user
    ExitMaintenance = 4,         // the service is under maintenance
    ExitConfiguration = 5,       // launcher.json is unusable
    ExitPlayFailed = 6,          // the client is already running or could not be started
    ExitGameRunning = 7,         // remove-game: the game runs, so nothing was removed
    ExitPreloadInterrupted = 8,  // preload: a download failed; run again to resume
    ExitPreloadNoSpace = 9,      // preload: the disk would keep less than the free-space margin
    ExitRestarting = 75,         // the launcher is being replaced; run again afterwards
    ExitInterrupted = 130,       // stopped by Ctrl+C
};

struct FrontEndContext {
    std::ostream& out;
    std::ostream& err;
    bool interactive = false;  // standard output is a terminal
    // Polled while the run is active; true asks the run to stop.
    std::function<bool()> interrupted;
    // The single-instance lock shared with the launcher window.
    std::string instanceLockName = "QuillmereLauncher_Single";
    // The install folder when --dir is not given: the folder of the executable.
    std::string defaultInstallDir;
};

// `args` holds the program name first. Returns the exit status.
int runFrontEnd(const std::vector<std::string>& args, const FrontEndContext& context);

}  // namespace qm
