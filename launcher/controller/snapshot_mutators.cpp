// Publication of the shared snapshot and the standard changes the update controller makes.

#include <algorithm>
#include <cstdio>
#include <utility>

#include "launcher/core/launcher_app.h"
#include "launcher/core/log.h"
#include "launcher/core/text.h"

namespace qm {

namespace {

// Prefix put in front of the download detail while the run waits for the service; its trailing " -
// " lets the file count follow directly.
constexpr const char* kWaitingForServiceDetail = "Waiting for the update service - ";

// Exact for the whole unsigned 64-bit range; no step is measurable without a total.
double fraction(std::uint64_t done, std::uint64_t total) {
    // With a total of 0 the result is 0.0, not a NaN or infinity: done 5, total 0 returns 0.0.
    if (total == 0) {
        return 0.0;
    }
    return static_cast<double>(done) / static_cast<double>(total);
}

}  // namespace

std::string downloadSummary(const LauncherSnapshot& snapshot) {
    // Zero files means no download was planned, or resetForRun cleared the plan; the window then
    // gets an empty string.
    if (snapshot.downloadFiles == 0) {
        return "";
    }
    // The count picks the wording: 1 gives "1 file, ", 12 gives "12 files, ", each followed by
    // formatBytes of the bytes and " to download".
    return std::to_string(snapshot.downloadFiles) +
           (snapshot.downloadFiles == 1 ? " file, " : " files, ") +
           formatBytes(snapshot.downloadBytes) + " to download";
}

namespace {

// Sizes as the pre-load line gives them: "2.6 GB", else as elsewhere ("340.5 MB").
std::string preloadSize(std::uint64_t bytes) {
    constexpr std::uint64_t kGiB = 1ull << 30;
    // At 1 GiB and above the size is bytes divided by 2^30 with one decimal: 2,791,728,742 bytes
    // gives "2.6 GB".
    if (bytes < kGiB) {
        return formatBytes(bytes);
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f GB",
                  static_cast<double>(bytes) / static_cast<double>(kGiB));
    return buffer;
}

}  // namespace

std::string preloadSummary(const LauncherSnapshot& snapshot) {
    // None falls through to the empty string at the end, so does any value outside the four cases.
    switch (snapshot.preloadState) {
        case PreloadState::None:
            break;
        case PreloadState::Ready:
            return "The next update is ready";
        case PreloadState::Loading:
        case PreloadState::Paused: {
            const std::uint64_t total = snapshot.preloadBytesTotal;
            // done is clamped to total, so a byte count that ran past the total cannot push the
            // percentage above it.
            const std::uint64_t done = std::min(snapshot.preloadBytesDone, total);
            // Whole percents, rounded down: 100 % only once everything is there.
            const std::uint64_t percent =
                total == 0 ? 0
                           : static_cast<std::uint64_t>(static_cast<double>(done) * 100.0 /
                                                        static_cast<double>(total));
            // The shown percentage is capped at 99, so Loading and Paused never read 100 %; only
            // Ready produces the finished line. A total of 0 shows "0 % of " with the size of 0
            // bytes.
            std::string text = "Pre-loading the next update: " +
                               std::to_string(std::min<std::uint64_t>(percent, 99)) + " % of " +
                               preloadSize(total);
            if (snapshot.preloadState == PreloadState::Paused) {
                text += " (paused while the game runs)";
            }
            return text;
        }
    }
    return "";
}

void LauncherApp::setPreload(PreloadState state, std::uint64_t bytesDone,
                             std::uint64_t bytesTotal) {
    // All three fields change under one lock, so a reader never sees one state paired with another
    // state's byte counts.
    updateSnapshot([&](LauncherSnapshot& s) {
        s.preloadState = state;
        s.preloadBytesDone = bytesDone;
        s.preloadBytesTotal = bytesTotal;
    });
}

// The mutator runs while snapshotMutex is held, so it must not call copySnapshot or updateSnapshot
// itself; the non-recursive mutex would block. The listener gets no data and reads the snapshot
// through copySnapshot.
void LauncherApp::updateSnapshot(const std::function<void(LauncherSnapshot&)>& mutator) {
    {
        std::lock_guard<std::mutex> lock(snapshotMutex);
        mutator(snapshot);
    }
    // A copy: the listener may be replaced or cleared meanwhile and must stay callable once,
    // and it runs without the mutex so it may itself take a copy of the snapshot.
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> lock(snapshotMutex);
        listener = snapshotListener;
    }
    if (listener) {
        listener();
    }
}

// Returns a copy taken under the lock, so the caller reads all fields from one consistent moment
// while workers keep writing.
LauncherSnapshot LauncherApp::copySnapshot() {
    std::lock_guard<std::mutex> lock(snapshotMutex);
    return snapshot;
}

void LauncherApp::setSnapshotListener(std::function<void()> listener) {
    std::function<void()> previous;
    {
        std::lock_guard<std::mutex> lock(snapshotMutex);
        // Passing nullptr clears the listener, as stopUpdateRun does; an updateSnapshot that
        // already copied the old listener still calls it once.
        previous = std::exchange(snapshotListener, std::move(listener));
    }
    // The old listener's captures are released outside the lock.
}

void LauncherApp::markRunStarted() {
    // Play and Retry are disabled before the worker starts; markRunFinished clears only busy, so
    // canPlay and canRetry stay as the run's last status set them.
    updateSnapshot([](LauncherSnapshot& s) {
        s.canPlay = false;
        s.canRetry = false;
        s.busy = true;
    });
}

void LauncherApp::markRunFinished() {
    updateSnapshot([](LauncherSnapshot& s) { s.busy = false; });
}

void LauncherApp::resetForRun() {
    // Only per-run fields are reset; phase, headline, versions and updateHost stay until the run
    // publishes new ones.
    updateSnapshot([](LauncherSnapshot& s) {
        s.serviceState = UpdateServiceState::Waiting;
        s.closeRequested = false;
        s.downloadFiles = 0;
        s.downloadBytes = 0;
        s.preloadState = PreloadState::None;
        s.preloadBytesDone = 0;
        s.preloadBytesTotal = 0;
    });
}

void LauncherApp::setStatus(LauncherPhase phase, const std::string& headline,
                            const std::string& detail, double progress) {
    // Every status change zeroes the speed and disables Play and Retry; busy and serviceState are
    // left alone, which lets showDocumentWaits restore a saved phase, headline and progress.
    updateSnapshot([&](LauncherSnapshot& s) {
        s.phase = phase;
        s.headline = headline;
        s.detail = detail;
        s.progress = progress;
        s.bytesPerSecond = 0.0;
        s.canPlay = false;
        s.canRetry = false;
    });
}

void LauncherApp::publishError(const std::string& headline, const std::string& detail,
                               bool canRetry) {
    // The error is logged before it is published; unlike setStatus, the speed is not reset here.
    logError(headline + " " + detail);
    updateSnapshot([&](LauncherSnapshot& s) {
        s.phase = LauncherPhase::Error;
        s.headline = headline;
        s.detail = detail;
        s.canPlay = false;
        s.progress = -1.0;
        s.canRetry = canRetry;
    });
}

void LauncherApp::setServiceState(UpdateServiceState state) {
    updateSnapshot([state](LauncherSnapshot& s) { s.serviceState = state; });
}

void LauncherApp::setUpdateHost(const std::string& host) {
    updateSnapshot([&host](LauncherSnapshot& s) { s.updateHost = host; });
}

void LauncherApp::setAvailableVersion(const std::string& version, std::int32_t build) {
    updateSnapshot([&](LauncherSnapshot& s) {
        // A fetched version means the service answered, so the service state becomes Connected as
        // well.
        s.serviceState = UpdateServiceState::Connected;
        s.hasAvailableVersion = true;
        s.availableVersion = version;
        s.availableBuild = build;
    });
}

void LauncherApp::setDownloadPlan(std::uint32_t files, std::uint64_t bytes) {
    updateSnapshot([&](LauncherSnapshot& s) {
        s.downloadFiles = files;
        s.downloadBytes = bytes;
    });
}

void LauncherApp::showMaintenance(const std::string& message) {
    updateSnapshot([&](LauncherSnapshot& s) {
        s.phase = LauncherPhase::Maintenance;
        // An empty message gets the default headline; Retry stays possible.
        s.headline = message.empty() ? "Quillmere KV is under maintenance." : message;
        s.detail = "Try again in a few minutes.";
        s.progress = -1.0;
        s.canPlay = false;
        s.canRetry = true;
    });
}

void LauncherApp::showRunResult(bool clientPresent, bool planWasEmpty,
                                const std::string& installedVersion, std::int32_t installedBuild) {
    // A missing client gives Error with Retry instead of Ready with Play; for example version
    // "1.4" and build 212 give "Version 1.4 (build 212)".
    updateSnapshot([&](LauncherSnapshot& s) {
        if (clientPresent) {
            s.phase = LauncherPhase::Ready;
            s.headline = planWasEmpty ? "Your game is up to date." : "Update installed.";
            s.detail =
                "Version " + installedVersion + " (build " + std::to_string(installedBuild) + ")";
        } else {
            s.phase = LauncherPhase::Error;
            s.headline = "The game executable is missing.";
            s.detail = "Check client.executable in launcher.json.";
        }
        s.progress = -1.0;
        s.bytesPerSecond = 0.0;
        s.canPlay = clientPresent;
        s.canRetry = !clientPresent;
    });
}

void LauncherApp::showReadyOffline(bool serviceNotConfigured, const std::string& reason) {
    updateSnapshot([&](LauncherSnapshot& s) {
        s.phase = LauncherPhase::ReadyOffline;
        s.headline = "Ready to play - updates could not be checked.";
        // Play is allowed without the service; a not-configured service shows the reason followed
        // by a full stop.
        s.detail = serviceNotConfigured
                       ? reason + "."
                       : "Your installed files were verified. The launcher checks again next time.";
        s.progress = -1.0;
        s.canPlay = true;
        s.canRetry = false;
    });
}

void LauncherApp::showRestarting() {
    updateSnapshot([](LauncherSnapshot& s) {
        s.phase = LauncherPhase::UpdatingLauncher;
        s.headline = "Restarting the launcher...";
        s.detail.clear();
        s.progress = -1.0;
        // closeRequested tells the window to close for the hand-over; resetForRun clears it at the
        // next run.
        s.closeRequested = true;
    });
}

void LauncherApp::applyVerifyProgress(const VerifyProgress& p) {
    updateSnapshot([&](LauncherSnapshot& s) {
        // For example 50 of 200 bytes and 3 of 10 files give progress 0.25 and "3 of 10 files".
        s.progress = fraction(p.bytesDone, p.bytesTotal);
        s.detail = std::to_string(p.filesDone) + " of " + std::to_string(p.filesTotal) + " files";
    });
}

void LauncherApp::applyDownloadProgress(const DownloadProgress& p) {
    // Computed in unsigned 32-bit arithmetic so the text never names a file above the total.
    const std::uint32_t current = std::min<std::uint32_t>(p.filesDone + 1u, p.filesTotal);
    // A wait of up to a minute must not look like a stalled download.
    const std::string detail = std::string(p.waitingForService ? kWaitingForServiceDetail : "") +
                               "File " + std::to_string(current) + " of " +
                               std::to_string(p.filesTotal) + " - " + formatBytes(p.bytesDone) +
                               " of " + formatBytes(p.bytesTotal);
    updateSnapshot([&](LauncherSnapshot& s) {
        s.progress = fraction(p.bytesDone, p.bytesTotal);
        // Nothing arrives while the run waits; the card shows the wait in its waiting colour.
        s.bytesPerSecond = p.waitingForService ? 0.0 : p.bytesPerSecond;
        s.detail = detail;
        if (p.waitingForService) {
            s.serviceState = UpdateServiceState::Waiting;
        } else if (s.serviceState == UpdateServiceState::Waiting) {
            s.serviceState = UpdateServiceState::Connected;
        }
    });
}

void LauncherApp::applyLauncherDownloadProgress(const DownloadProgress& p) {
    // The launcher's own download moves only the bar; detail and speed stay as the last status
    // left them.
    updateSnapshot([&](LauncherSnapshot& s) { s.progress = fraction(p.bytesDone, p.bytesTotal); });
}

}  // namespace qm
