#pragma once
// The one record in which background work and the window meet.

#include <cstdint>
#include <string>

namespace qm {

enum class LauncherPhase : std::int32_t {
    Starting = 0,
    Restoring = 1,
    WaitingForGame = 2,
    Checking = 3,
    Verifying = 4,
    Downloading = 5,
    Installing = 6,
    UpdatingLauncher = 7,
    Ready = 8,
    ReadyOffline = 9,
    Maintenance = 10,
    Error = 11,
};

enum class UpdateServiceState : std::int32_t {
    Waiting = 0,
    Checking = 1,
    Connected = 2,
    Unavailable = 3,
    NotConfigured = 4,
    SecurityCheckFailed = 5,
};

// The next release, fetched ahead while the current one is installed.
enum class PreloadState : std::int32_t {
    None = 0,     // nothing staged, or not looked at yet
    Loading = 1,  // its objects are being fetched
    Paused = 2,   // waiting while the game runs
    Ready = 3,    // every object it needs is in the pre-load store
};

struct LauncherSnapshot {
    LauncherPhase phase = LauncherPhase::Starting;
    UpdateServiceState serviceState = UpdateServiceState::Waiting;
    std::string headline;
    std::string detail;
    double progress = -1.0;
    double bytesPerSecond = 0.0;
    std::string installedVersion;
    std::int32_t installedBuild = 0;
    bool hasInstalledVersion = false;
    std::string availableVersion;
    std::int32_t availableBuild = 0;
    bool hasAvailableVersion = false;
    bool canPlay = false;
    bool canRetry = false;
    bool busy = false;
    bool unsignedUpdatesAccepted = false;
    bool closeRequested = false;
    // What the run's download fetches, set as it starts downloading: the files and their bytes
    // (a patch counted at its own size). No files: nothing to tell.
    std::uint32_t downloadFiles = 0;
    std::uint64_t downloadBytes = 0;
    // The update host that last served this run (host or host:port); empty until one has.
    std::string updateHost;
    // The pre-load of the next release, which goes on after the run (Play is not held back).
    PreloadState preloadState = PreloadState::None;
    std::uint64_t preloadBytesDone = 0;
    std::uint64_t preloadBytesTotal = 0;
};

// "12 files, 3.1 MB to download" for the snapshot's download; empty without one.
std::string downloadSummary(const LauncherSnapshot& snapshot);

// "Pre-loading the next update: 45 % of 2.6 GB", "The next update is ready"; empty without a
// pre-load.
std::string preloadSummary(const LauncherSnapshot& snapshot);

}  // namespace qm
