#pragma once
// The one application object: settings, the shared snapshot and the update worker.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/controller/progress.h"
#include "launcher/controller/snapshot.h"
#include "launcher/core/config.h"
#include "launcher/core/utc_time.h"

namespace qm {

// The LAN development switch; stored once by initialize before any worker exists.
extern std::atomic<bool> lanUnsignedAllowed;

class LauncherApp {
  public:
    LauncherApp();
    ~LauncherApp();
    LauncherApp(const LauncherApp&) = delete;
    LauncherApp& operator=(const LauncherApp&) = delete;

    // Start-up: flags, install folder, settings, state folders, log, start line, development
    // switches, "Starting..." and the installed version. `args` holds the program name first.
    // False when the configuration is unusable; configError then says why.
    bool initialize(const std::vector<std::string>& args);
    // The same with a given install folder (the headless front-end's --dir, tests).
    bool initializeIn(const std::vector<std::string>& args, const std::string& installDir);

    // The only way background code changes the snapshot; calls the listener after unlocking.
    void updateSnapshot(const std::function<void(LauncherSnapshot&)>& mutator);
    LauncherSnapshot copySnapshot();
    void setSnapshotListener(std::function<void()> listener);

    // Standard mutators.
    void markRunStarted();
    void markRunFinished();
    void resetForRun();
    void setStatus(LauncherPhase phase, const std::string& headline, const std::string& detail,
                   double progress);
    void publishError(const std::string& headline, const std::string& detail, bool canRetry);
    void setServiceState(UpdateServiceState state);
    void setUpdateHost(const std::string& host);
    void setAvailableVersion(const std::string& version, std::int32_t build);
    void setDownloadPlan(std::uint32_t files, std::uint64_t bytes);
    void setPreload(PreloadState state, std::uint64_t bytesDone, std::uint64_t bytesTotal);
    void showMaintenance(const std::string& message);
    void showRunResult(bool clientPresent, bool planWasEmpty, const std::string& installedVersion,
                       std::int32_t installedBuild);
    void showReadyOffline(bool serviceNotConfigured, const std::string& reason);
    void showRestarting();
    void applyVerifyProgress(const VerifyProgress& p);
    void applyDownloadProgress(const DownloadProgress& p);
    void applyLauncherDownloadProgress(const DownloadProgress& p);

    LauncherConfig config;
    std::string configError;
    bool afterSelfUpdate = false;
    bool selfUpdateFailed = false;
    std::mutex snapshotMutex;
    LauncherSnapshot snapshot;
    std::function<void()> snapshotListener;
    std::thread updateWorker;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> runActive{false};
    // Set by the window: after a run that leaves the game current, the worker goes on to
    // pre-load the next release (busy is cleared first, so Play is never held back by it).
    bool preloadAfterRuns = false;
    // The worker is pre-loading: a new run may stop it rather than be refused.
    std::atomic<bool> preloading{false};
    // The clock that manifest expiry is judged by, in seconds since 1970 (UTC); tests set their
    // own.
    std::function<std::int64_t()> utcClock = utcNowSeconds;
    // The release build this launcher is published in (the build setting; tests set their own):
    // its own updates never go below it. 0: no such floor.
    std::int32_t launcherBuild;
};

}  // namespace qm
