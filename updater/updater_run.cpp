#include "updater_run.h"

#include <chrono>
#include <string>
#include <thread>

#include "updater_log.h"
#include "updater_options.h"
#include "updater_os.h"

namespace qm::updater {

namespace {

constexpr unsigned kLauncherExitWaitMs = 30'000;
// A launcher that is still closing, or a scanner holding the file, gets about ten seconds.
constexpr int kMoveAttempts = 40;
constexpr auto kMovePause = std::chrono::milliseconds(250);

constexpr const NativeChar* kAfterSelfUpdate = QM_NATIVE("--after-self-update");
constexpr const NativeChar* kSelfUpdateFailed = QM_NATIVE("--self-update-failed");

bool moveWithRetries(const NativeString& from, const NativeString& to, bool writeThrough,
                     unsigned long& error) {
    for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
        if (moveReplacing(from, to, writeThrough, error)) {
            return true;
        }
        std::this_thread::sleep_for(kMovePause);
    }
    return false;
}

// The flags are ASCII, so they go into the UTF-8 log character by character.
std::string logText(const NativeString& ascii) {
    return std::string(ascii.begin(), ascii.end());
}

// Whatever happened, the player gets a running launcher back; the exit code does not depend on
// whether this start worked.
void restartLauncher(const UpdaterLog& log, const UpdaterPaths& paths, const NativeString& folder,
                     const NativeChar* flag) {
    unsigned long error = 0;
    if (startProgram(paths.currentLauncher, flag, folder, error)) {
        log.write("launcher restarted " + logText(flag));
    } else {
        log.write("could not restart the launcher (error " + std::to_string(error) + ")");
    }
}

bool hashMatches(const NativeString& path, const NativeString& expected) {
    std::string actual;
    if (!sha256FileHex(path, actual) || actual.size() != expected.size()) {
        return false;
    }
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (static_cast<NativeChar>(actual[i]) != expected[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

int runUpdater(const std::vector<NativeString>& arguments) {
    const NativeString own = ownFolder();
    const UpdaterOptions options = readOptions(arguments);
    // The updater acts only on the install folder it was started from; anything else ends here
    // without a trace.
    if (own.empty() || options.dir.empty() || !samePath(own, options.dir)) {
        return ArgumentsRejected;
    }
    const NativeString& installFolder = options.dir;
    const UpdaterPaths paths = updaterPaths(installFolder);
    createFolder(paths.launcherFolder);
    createFolder(paths.stateFolder);
    const UpdaterLog log(paths.logFile);
    log.write("updater started");

    if (!samePath(options.newPath, paths.stagedLauncher) || options.sha256.size() != 64) {
        log.write("rejected arguments (unexpected --new path or --sha256)");
        restartLauncher(log, paths, installFolder, kSelfUpdateFailed);
        return ArgumentsRejected;
    }

    if (options.pid != 0 &&
        waitForProcessExit(options.pid, kLauncherExitWaitMs) == WaitResult::TimedOut) {
        log.write("launcher did not exit within 30 s; trying anyway");
    }

    // From here on only the expected staged path is used: it is the same file as "--new" (the
    // check above), spelled from the install folder itself.
    if (!hashMatches(paths.stagedLauncher, options.sha256)) {
        log.write("new launcher failed the SHA-256 check; keeping the current one");
        deleteFile(paths.stagedLauncher);
        restartLauncher(log, paths, installFolder, kSelfUpdateFailed);
        return HashCheckFailed;
    }

    unsigned long error = 0;
    const bool hadCurrent = pathExists(paths.currentLauncher);
    if (hadCurrent &&
        !moveWithRetries(paths.currentLauncher, paths.previousLauncher, false, error)) {
        log.write("could not move the current launcher aside (error " + std::to_string(error) +
                  ")");
        restartLauncher(log, paths, installFolder, kSelfUpdateFailed);
        return MoveAsideFailed;
    }

    if (moveWithRetries(paths.stagedLauncher, paths.currentLauncher, true, error)) {
        log.write("launcher replaced");
        restartLauncher(log, paths, installFolder, kAfterSelfUpdate);
        return Replaced;
    }
    log.write("could not move the new launcher in (error " + std::to_string(error) +
              "); restoring");
    if (hadCurrent) {
        unsigned long restoreError = 0;
        moveWithRetries(paths.previousLauncher, paths.currentLauncher, false, restoreError);
    }
    restartLauncher(log, paths, installFolder, kSelfUpdateFailed);
    return MoveInFailed;
}

}  // namespace qm::updater
