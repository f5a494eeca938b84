#include "launcher/cli/front_end.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "launcher/cli/terminal_view.h"
#include "launcher/controller/game_client.h"
#include "launcher/controller/update_run.h"
#include "launcher/core/launcher_app.h"
#include "launcher/core/paths.h"
#include "launcher/core/text.h"
#include "launcher/platform/instance.h"

namespace qm {

namespace {

constexpr const char* kUsage =
    "usage: quillmere <command> [--dir INSTALL_FOLDER]\n"
    "\n"
    "commands:\n"
    "  update   bring the installed game in line with the update service\n"
    "  repair   the same, hashing every game file again\n"
    "  play     update, then start the game\n"
    "\n"
    "options:\n"
    "  --dir INSTALL_FOLDER   the game's install folder (default: the folder of this program)\n"
    "  --help                 show this text\n"
    "  --after-self-update, --self-update-failed\n"
    "                         set by the updater when it restarts the launcher; alone they\n"
    "                         mean update\n"
    "\n"
    "exit status: 0 ready (also when updates could not be checked but the installation was\n"
    "verified), 1 the update failed, 2 usage, 3 a launcher is already running, 4 maintenance,\n"
    "5 launcher.json unusable, 6 the game could not be started, 75 the launcher is being\n"
    "replaced, 130 stopped by Ctrl+C\n";

enum class Command { Update, Repair, Play };

struct Options {
    Command command = Command::Update;
    std::string installDir;
    bool help = false;
    // The updater's result flags, passed on to the launcher's start-up as given.
    std::vector<std::string> selfUpdateFlags;
};

bool isSelfUpdateFlag(const std::string& arg) {
    const std::string lowered = asciiLower(arg);
    return lowered == "--after-self-update" || lowered == "--self-update-failed";
}

bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
    bool haveCommand = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--dir") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = "--dir needs a folder";
                return false;
            }
            options.installDir = args[++i];
        } else if (isSelfUpdateFlag(arg)) {
            options.selfUpdateFlags.push_back(arg);
        } else if (!haveCommand && (arg == "update" || arg == "repair" || arg == "play")) {
            options.command = arg == "update"   ? Command::Update
                              : arg == "repair" ? Command::Repair
                                                : Command::Play;
            haveCommand = true;
        } else {
            error = "unknown argument: " + arg;
            return false;
        }
    }
    // The updater restarts the launcher with nothing but its result flag: that start finishes
    // the update the replaced launcher had begun.
    if (!haveCommand && !options.selfUpdateFlags.empty()) {
        haveCommand = true;
    }
    if (!haveCommand && !options.help) {
        error = "a command is needed";
        return false;
    }
    return true;
}

// The settings resolve relative paths against the install folder, so it is made absolute first.
std::string absoluteFolder(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(pathFromUtf8(folder), ec);
    return ec ? folder : pathToUtf8(absolute);
}

// Wakes the front-end's thread whenever the run publishes a change.
struct ChangeSignal {
    std::mutex mutex;
    std::condition_variable changed;
    bool pending = false;

    void notify() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            pending = true;
        }
        changed.notify_one();
    }
    // Waits for a change or the poll interval, whichever comes first.
    void wait() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(100), [this] { return pending; });
        pending = false;
    }
};

// Runs one update run to its end while rendering it; the final snapshot is returned through
// `last`. False when an interrupt stopped the run before it reached a final status.
bool followRun(LauncherApp& app, bool repair, const FrontEndContext& context,
               LauncherSnapshot& last) {
    auto signal = std::make_shared<ChangeSignal>();
    app.setSnapshotListener([signal] { signal->notify(); });
    TerminalView view(context.out, context.interactive);

    startUpdateRun(app, repair);
    bool interrupted = false;
    for (;;) {
        last = app.copySnapshot();
        view.show(last);
        if (!last.busy) {
            break;
        }
        if (!interrupted && context.interrupted && context.interrupted()) {
            interrupted = true;
            app.stopRequested.store(true);
            view.finish();
            context.err << "Stopping...\n";
        }
        signal->wait();
    }
    view.finish();
    stopUpdateRun(app);
    // A run that reached its final status before the stop took hold reports that status.
    const bool finished =
        last.phase == LauncherPhase::Ready || last.phase == LauncherPhase::ReadyOffline ||
        last.phase == LauncherPhase::Maintenance || last.phase == LauncherPhase::Error;
    return !interrupted || finished;
}

int playGame(const LauncherApp& app, const FrontEndContext& context) {
    if (isGameClientRunning(app.config.clientPath)) {
        context.err << "Quillmere is already running.\n";
        return ExitPlayFailed;
    }
    std::string error;
    if (!startGameClient(app.config.clientPath, app.config.installDir, error)) {
        context.err << error << "\n";
        return ExitPlayFailed;
    }
    context.out << "Quillmere started.\n";
    return ExitReady;
}

}  // namespace

int runFrontEnd(const std::vector<std::string>& args, const FrontEndContext& context) {
    Options options;
    std::string error;
    if (!parseOptions(args, options, error)) {
        context.err << "quillmere: " << error << "\n" << kUsage;
        return ExitUsage;
    }
    if (options.help) {
        context.out << kUsage;
        return ExitReady;
    }
    const std::string installDir =
        options.installDir.empty() ? context.defaultInstallDir : absoluteFolder(options.installDir);
    if (installDir.empty()) {
        context.err << "quillmere: the install folder is unknown; give --dir\n";
        return ExitUsage;
    }

    // Never beside a launcher window (or another front-end) working on the same install.
    const os::InstanceLockAttempt lock = os::acquireInstanceLock(context.instanceLockName);
    if (lock.status == os::InstanceLockStatus::HeldElsewhere) {
        context.err << "A Quillmere launcher is already running. Close it and try again.\n";
        return ExitAlreadyRunning;
    }
    if (lock.status == os::InstanceLockStatus::Failed) {
        context.err << "quillmere: cannot check whether a launcher is running: " << lock.error
                    << "\n";
        return ExitRunFailed;
    }

    LauncherApp app;
    const std::string programName = args.empty() ? std::string("quillmere") : args[0];
    std::vector<std::string> startArguments = {programName};
    startArguments.insert(startArguments.end(), options.selfUpdateFlags.begin(),
                          options.selfUpdateFlags.end());
    if (!app.initializeIn(startArguments, installDir)) {
        context.err << "The launcher settings are not usable.\n" << app.configError << "\n";
        return ExitConfiguration;
    }

    LauncherSnapshot last;
    if (!followRun(app, options.command == Command::Repair, context, last)) {
        context.err << "Stopped.\n";
        return ExitInterrupted;
    }
    if (last.closeRequested) {
        context.err << "The launcher is being replaced. Run the command again when it has "
                       "restarted.\n";
        return ExitRestarting;
    }
    switch (last.phase) {
        case LauncherPhase::Ready:
        case LauncherPhase::ReadyOffline:
            if (options.command != Command::Play) {
                return ExitReady;
            }
            // Ctrl+C during the update means no game, even when the update had just finished.
            if (context.interrupted && context.interrupted()) {
                context.err << "Stopped.\n";
                return ExitInterrupted;
            }
            return playGame(app, context);
        case LauncherPhase::Maintenance:
            context.err << last.headline << "\n" << last.detail << "\n";
            return ExitMaintenance;
        default:
            context.err << last.headline << "\n" << last.detail << "\n";
            return ExitRunFailed;
    }
}

}  // namespace qm
