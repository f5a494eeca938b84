#include "launcher/cli/front_end.h"

#include <chrono>
#include <filesystem>
#include <memory>

#include "launcher/cli/preload_command.h"
#include "launcher/cli/remove_game_command.h"
#include "launcher/cli/snapshot_feed.h"
#include "launcher/cli/terminal_view.h"
#include "launcher/controller/game_client.h"
#include "launcher/controller/update_run.h"
#include "launcher/core/config.h"
#include "launcher/core/launcher_app.h"
#include "launcher/core/paths.h"
#include "launcher/core/text.h"
#include "launcher/platform/instance.h"
#include "launcher/platform/system.h"

namespace qm {

namespace {

constexpr const char* kUsage =
    "usage: quillmere-update <command> [--dir INSTALL_FOLDER]\n"
    "\n"
    "commands:\n"
    "  update   bring the installed game in line with the update service\n"
    "  repair   the same, hashing every game file again\n"
    "  play     update, then start the game\n"
    "  preload  update, then fetch the next update the service offers ahead of its release\n"
    "  remove-game\n"
    "           remove the game files the updates installed and the launcher's records\n"
    "           (state, log), keeping every other file; the uninstallers run it\n"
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
    "5 launcher.json unusable, 6 the game could not be started, 7 the game is running\n"
    "(remove-game), 8 the pre-load was interrupted (run again to resume), 9 not enough free\n"
    "disk space to pre-load, 75 the launcher is being replaced, 130 stopped by Ctrl+C\n";

constexpr const char* kProgramName = "quillmere-update";

enum class Command { Update, Repair, Play, Preload, RemoveGame };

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
        } else if (!haveCommand && (arg == "update" || arg == "repair" || arg == "play" ||
                                    arg == "preload" || arg == "remove-game")) {
            options.command = arg == "update"    ? Command::Update
                              : arg == "repair"  ? Command::Repair
                              : arg == "play"    ? Command::Play
                              : arg == "preload" ? Command::Preload
                                                 : Command::RemoveGame;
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

// The folder as a message names it: the platform's separators, no trailing one (a root keeps
// its own).
std::string folderForMessage(const std::string& folder) {
    std::string shown = displayPath(folder);
    while (shown.size() > 1 && shown.back() == os::kPathSeparator &&
           shown[shown.size() - 2] != ':') {
        shown.pop_back();
    }
    return shown;
}

// Runs one update run to its end while rendering it; the final snapshot is returned through
// `last`. False when an interrupt stopped the run before it reached a final status.
bool followRun(LauncherApp& app, bool repair, const FrontEndContext& context,
               LauncherSnapshot& last) {
    auto feed = std::make_shared<SnapshotFeed>();
    // The listener runs right after each change, so the copy is that change's snapshot.
    app.setSnapshotListener([feed, &app] { feed->push(app.copySnapshot()); });
    TerminalView view(context.out, context.err, context.interactive);

    startUpdateRun(app, repair);
    last = app.copySnapshot();
    bool interrupted = false;
    for (;;) {
        for (const LauncherSnapshot& s : feed->take(std::chrono::milliseconds(100))) {
            view.show(s);
            last = s;
        }
        if (!last.busy) {
            break;
        }
        if (!interrupted && context.interrupted && context.interrupted()) {
            interrupted = true;
            app.stopRequested.store(true);
            view.finish();
            context.err << "Stopping...\n";
        }
    }
    view.finish();
    stopUpdateRun(app);
    // A run that reached its final status before the stop took hold reports that status.
    const bool finished =
        last.phase == LauncherPhase::Ready || last.phase == LauncherPhase::ReadyOffline ||
        last.phase == LauncherPhase::Maintenance || last.phase == LauncherPhase::Error;
    return !interrupted || finished;
}

void reportUnusableSettings(const FrontEndContext& context, const std::string& installDir,
                            const std::string& reason) {
    context.err << "The launcher settings in " << folderForMessage(installDir)
                << " are not usable.\n"
                << reason << "\n";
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
        context.err << kProgramName << ": " << error << "\n" << kUsage;
        return ExitUsage;
    }
    if (options.help) {
        context.out << kUsage;
        return ExitReady;
    }
    const std::string installDir =
        options.installDir.empty() ? context.defaultInstallDir : absoluteFolder(options.installDir);
    if (installDir.empty()) {
        context.err << kProgramName << ": the install folder is unknown; give --dir\n";
        return ExitUsage;
    }

    // A folder without settings is no install folder: nothing is written there, not even a log.
    if (!hasSettingsFile(installDir)) {
        reportUnusableSettings(context, installDir, kSettingsMissingError);
        return ExitConfiguration;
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
    // Before the launcher's start-up, which would open a log in the folder being emptied.
    if (options.command == Command::RemoveGame) {
        return runRemoveGame(installDir, context);
    }

    LauncherApp app;
    const std::string programName = args.empty() ? std::string(kProgramName) : args[0];
    std::vector<std::string> startArguments = {programName};
    startArguments.insert(startArguments.end(), options.selfUpdateFlags.begin(),
                          options.selfUpdateFlags.end());
    if (!app.initializeIn(startArguments, installDir)) {
        reportUnusableSettings(context, installDir, app.configError);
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
            if (options.command == Command::Preload) {
                if (last.phase != LauncherPhase::Ready) {
                    context.err << "The update service could not be reached; nothing was "
                                   "pre-loaded.\n";
                    return ExitPreloadInterrupted;
                }
                return followPreload(app, context);
            }
            if (options.command != Command::Play) {
                return ExitReady;
            }
            // Ctrl+C during the update means no game, even when the update had just finished.
            if (context.interrupted && context.interrupted()) {
                context.err << "Stopped.\n";
                return ExitInterrupted;
            }
            return playGame(app, context);
        // The view has written the headline and the detail to the error stream.
        case LauncherPhase::Maintenance:
            return ExitMaintenance;
        default:
            return ExitRunFailed;
    }
}

}  // namespace qm
