/*
 * Tests the mutators of LauncherApp's snapshot and how changes to it are announced. The main table
 * starts from a given snapshot and applies one mutator. It then applies the case's expected edits
 * to a copy of the start and compares the result field by field, so a mutator that writes one
 * field too many or too few is caught. Each mutator must also call the listener exactly once.
 * Other tests check that the listener runs with snapshotMutex released, that it may clear itself,
 * that publishError writes a log line, and how downloadSummary words a pending download.
 */
#include "launcher/controller/snapshot.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <limits>
#include <thread>

#include "launcher/core/launcher_app.h"
#include "launcher/core/log.h"
#include "support/test_support.h"

namespace qm {
namespace {

// Every field away from its initial value, so a mutator that touches a field it should leave
// alone shows up.
LauncherSnapshot filledSnapshot() {
    LauncherSnapshot s;
    s.phase = LauncherPhase::Downloading;
    s.serviceState = UpdateServiceState::Unavailable;
    s.headline = "old headline";
    s.detail = "old detail";
    s.progress = 0.5;
    s.bytesPerSecond = 1234.0;
    s.installedVersion = "1.0.0";
    s.installedBuild = 10;
    s.hasInstalledVersion = true;
    s.availableVersion = "1.1.0";
    s.availableBuild = 11;
    s.hasAvailableVersion = true;
    s.canPlay = true;
    s.canRetry = true;
    s.busy = true;
    s.unsignedUpdatesAccepted = true;
    s.closeRequested = true;
    return s;
}

// A field added to LauncherSnapshot has to be added here too, or no case can notice a mutator
// changing it.
void expectSame(const LauncherSnapshot& actual, const LauncherSnapshot& expected) {
    EXPECT_EQ(actual.phase, expected.phase);
    EXPECT_EQ(actual.serviceState, expected.serviceState);
    EXPECT_EQ(actual.headline, expected.headline);
    EXPECT_EQ(actual.detail, expected.detail);
    EXPECT_DOUBLE_EQ(actual.progress, expected.progress);
    EXPECT_DOUBLE_EQ(actual.bytesPerSecond, expected.bytesPerSecond);
    EXPECT_EQ(actual.installedVersion, expected.installedVersion);
    EXPECT_EQ(actual.installedBuild, expected.installedBuild);
    EXPECT_EQ(actual.hasInstalledVersion, expected.hasInstalledVersion);
    EXPECT_EQ(actual.availableVersion, expected.availableVersion);
    EXPECT_EQ(actual.availableBuild, expected.availableBuild);
    EXPECT_EQ(actual.hasAvailableVersion, expected.hasAvailableVersion);
    EXPECT_EQ(actual.canPlay, expected.canPlay);
    EXPECT_EQ(actual.canRetry, expected.canRetry);
    EXPECT_EQ(actual.busy, expected.busy);
    EXPECT_EQ(actual.unsignedUpdatesAccepted, expected.unsignedUpdatesAccepted);
    EXPECT_EQ(actual.closeRequested, expected.closeRequested);
}

// Argument order is bytes done, bytes total, files done, files total, speed. currentFile is always
// the same.
DownloadProgress download(std::uint64_t done, std::uint64_t total, std::uint32_t filesDone,
                          std::uint32_t filesTotal, double speed) {
    DownloadProgress p;
    p.bytesDone = done;
    p.bytesTotal = total;
    p.filesDone = filesDone;
    p.filesTotal = filesTotal;
    p.currentFile = "data/a.pak";
    p.bytesPerSecond = speed;
    return p;
}

// expectedChange edits a copy of start. Every field it leaves alone must come out of apply
// unchanged.
struct MutatorCase {
    const char* name;
    LauncherSnapshot start;
    std::function<void(LauncherApp&)> apply;
    std::function<void(LauncherSnapshot&)> expectedChange;
};

TEST(SnapshotMutators, WriteExactlyTheirFields) {
    const LauncherSnapshot filled = filledSnapshot();
    // busy and closeRequested are cleared here, so that mutators which set them to true show a
    // change.
    LauncherSnapshot idle = filled;
    idle.busy = false;
    idle.closeRequested = false;
    LauncherSnapshot waitingForService = filled;
    waitingForService.serviceState = UpdateServiceState::Waiting;
    // The largest uint64 value, to check ratios of values that do not fit in a signed 64-bit
    // integer.
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();

    const std::vector<MutatorCase> cases = {
        {"markRunStarted", idle, [](LauncherApp& a) { a.markRunStarted(); },
         [](LauncherSnapshot& s) {
             s.canPlay = false;
             s.canRetry = false;
             s.busy = true;
         }},
        {"markRunFinished", filled, [](LauncherApp& a) { a.markRunFinished(); },
         [](LauncherSnapshot& s) { s.busy = false; }},
        {"resetForRun", filled, [](LauncherApp& a) { a.resetForRun(); },
         [](LauncherSnapshot& s) {
             s.serviceState = UpdateServiceState::Waiting;
             s.closeRequested = false;
         }},
        {"setStatus", filled,
         [](LauncherApp& a) {
             // Besides the given texts and progress, setStatus sets the speed to 0 and clears both
             // canPlay and canRetry.
             a.setStatus(LauncherPhase::Checking, "Checking for updates...", "d", 0.25);
         },
         [](LauncherSnapshot& s) {
             s.phase = LauncherPhase::Checking;
             s.headline = "Checking for updates...";
             s.detail = "d";
             s.progress = 0.25;
             s.bytesPerSecond = 0.0;
             s.canPlay = false;
             s.canRetry = false;
         }},
        {"publishError keeps speed and busy", filled,
         [](LauncherApp& a) { a.publishError("Download failed.", "disk full", false); },
         [](LauncherSnapshot& s) {
             s.phase = LauncherPhase::Error;
             s.headline = "Download failed.";
             s.detail = "disk full";
             s.canPlay = false;
             s.progress = -1.0;
             s.canRetry = false;
         }},
        {"publishError with retry", idle, [](LauncherApp& a) { a.publishError("h", "d", true); },
         [](LauncherSnapshot& s) {
             s.phase = LauncherPhase::Error;
             s.headline = "h";
             s.detail = "d";
             s.canPlay = false;
             s.progress = -1.0;
             s.canRetry = true;
         }},
        {"setServiceState", filled,
         [](LauncherApp& a) { a.setServiceState(UpdateServiceState::SecurityCheckFailed); },
         [](LauncherSnapshot& s) { s.serviceState = UpdateServiceState::SecurityCheckFailed; }},
        {"setAvailableVersion", LauncherSnapshot{},
         [](LauncherApp& a) { a.setAvailableVersion("2.0.0", -4); },
         [](LauncherSnapshot& s) {
             s.serviceState = UpdateServiceState::Connected;
             s.hasAvailableVersion = true;
             s.availableVersion = "2.0.0";
             s.availableBuild = -4;
         }},
        {"showMaintenance without message", filled, [](LauncherApp& a) { a.showMaintenance(""); },
         [](LauncherSnapshot& s) {
             s.phase = LauncherPhase::Maintenance;
             s.headline = "Quillmere KV is under maintenance.";
             s.detail = "Try again in a few minutes.";
             s.progress = -1.0;
             s.canPlay = false;
             s.canRetry = true;
         }},
        {"showMaintenance with message", filled,
         [](LauncherApp& a) { a.showMaintenance("Back at 18:00."); },
         [](LauncherSnapshot& s) {
             s.phase = LauncherPhase::Maintenance;
             s.headline = "Back at 18:00.";
             s.detail = "Try again in a few minutes.";
             s.progress = -1.0;
             s.canPlay = false;
             s.canRetry = true;
         }},
        {"showRunResult up to date", filled,
         [](LauncherApp& a) { a.showRunResult(true, true, "1.4.2", 77); },
         [](LauncherSnapshot& s) {
             s.phase = LauncherPhase::Ready;
             s.headline = "Your game is up to date.";
             s.detail = "Version 1.4.2 (build 77)";
             s.progress = -1.0;
             s.bytesPerSecond = 0.0;
             s.canPlay = true;
             s.canRetry = false;
         }},
        {"showRunResult installed", filled,
         [](LauncherApp& a) { a.showRunResult(true, false, "1.4.3", -2); },
         [](LauncherSnapshot& s) {
             s.phase = LauncherPhase::Ready;
             s.headline = "Update installed.";
             s.detail = "Version 1.4.3 (build -2)";
             s.progress = -1.0;
             s.bytesPerSecond = 0.0;
             s.canPlay = true;
             s.canRetry = false;
         }},
        {"showRunResult client missing after empty plan", filled,
         [](LauncherApp& a) { a.showRunResult(false, true, "1.4.2", 77); },
         [](LauncherSnapshot& s) {
             s.phase = LauncherPhase::Error;
             s.headline = "The game executable is missing.";
             s.detail = "Check client.executable in launcher.json.";
             s.progress = -1.0;
             s.bytesPerSecond = 0.0;
             s.canPlay = false;
             s.canRetry = true;
         }},
        {"showRunResult client missing after update", filled,
         [](LauncherApp& a) { a.showRunResult(false, false, "1.4.2", 77); },
         [](LauncherSnapshot& s) {
             s.phase = LauncherPhase::Error;
             s.headline = "The game executable is missing.";
             s.detail = "Check client.executable in launcher.json.";
             s.progress = -1.0;
             s.bytesPerSecond = 0.0;
             s.canPlay = false;
             s.canRetry = true;
         }},
        {"showReadyOffline not configured", filled,
         [](LauncherApp& a) { a.showReadyOffline(true, "update.baseUrl is empty"); },
         [](LauncherSnapshot& s) {
             s.phase = LauncherPhase::ReadyOffline;
             s.headline = "Ready to play - updates could not be checked.";
             s.detail = "update.baseUrl is empty.";
             s.progress = -1.0;
             s.canPlay = true;
             s.canRetry = false;
         }},
        {"showReadyOffline unreachable", filled,
         [](LauncherApp& a) { a.showReadyOffline(false, "ignored"); },
         [](LauncherSnapshot& s) {
             s.phase = LauncherPhase::ReadyOffline;
             s.headline = "Ready to play - updates could not be checked.";
             s.detail = "Your installed files were verified. The launcher checks again next time.";
             s.progress = -1.0;
             s.canPlay = true;
             s.canRetry = false;
         }},
        {"showRestarting", idle, [](LauncherApp& a) { a.showRestarting(); },
         [](LauncherSnapshot& s) {
             s.phase = LauncherPhase::UpdatingLauncher;
             s.headline = "Restarting the launcher...";
             s.detail = "";
             s.progress = -1.0;
             s.closeRequested = true;
         }},
        {"applyVerifyProgress", filled,
         [](LauncherApp& a) {
             // 50 of 200 bytes gives 0.25. The detail counts files only: 3 of 10.
             a.applyVerifyProgress(VerifyProgress{50, 200, 3, 10});
         },
         [](LauncherSnapshot& s) {
             s.progress = 0.25;
             s.detail = "3 of 10 files";
         }},
        {"applyVerifyProgress beyond the signed range", filled,
         [huge](LauncherApp& a) {
             // (max/4*3)/max is 0.75. This only holds if the ratio is not taken through a signed
             // type that would overflow.
             a.applyVerifyProgress(VerifyProgress{huge / 4 * 3, huge, 0, 1});
         },
         [](LauncherSnapshot& s) {
             s.progress = 0.75;
             s.detail = "0 of 1 files";
         }},
        {"applyVerifyProgress without total", filled,
         [](LauncherApp& a) {
             // A zero total gives progress 0, not a division by zero.
             a.applyVerifyProgress(VerifyProgress{0, 0, 0, 0});
         },
         [](LauncherSnapshot& s) {
             s.progress = 0.0;
             s.detail = "0 of 0 files";
         }},
        {"applyDownloadProgress", filled,
         [](LauncherApp& a) { a.applyDownloadProgress(download(1048576, 4194304, 2, 5, 512.0)); },
         [](LauncherSnapshot& s) {
             s.progress = 0.25;
             s.bytesPerSecond = 512.0;
             s.detail = "File 3 of 5 - 1.0 MB of 4.0 MB";
         }},
        // Nothing arrives during the wait, whatever the average says; the card shows the wait.
        {"applyDownloadProgress while the service is away", filled,
         [](LauncherApp& a) {
             // While waitingForService is set, the speed shows 0, the state becomes Waiting and
             // the detail gets a waiting prefix.
             DownloadProgress p = download(1048576, 4194304, 2, 5, 512.0);
             p.waitingForService = true;
             a.applyDownloadProgress(p);
         },
         [](LauncherSnapshot& s) {
             s.progress = 0.25;
             s.bytesPerSecond = 0.0;
             s.serviceState = UpdateServiceState::Waiting;
             s.detail = "Waiting for the update service - File 3 of 5 - 1.0 MB of 4.0 MB";
         }},
        {"applyDownloadProgress once the service is back", waitingForService,
         [](LauncherApp& a) { a.applyDownloadProgress(download(1048576, 4194304, 2, 5, 512.0)); },
         [](LauncherSnapshot& s) {
             s.progress = 0.25;
             s.bytesPerSecond = 512.0;
             s.serviceState = UpdateServiceState::Connected;
             s.detail = "File 3 of 5 - 1.0 MB of 4.0 MB";
         }},
        {"applyDownloadProgress on the last file", filled,
         [](LauncherApp& a) { a.applyDownloadProgress(download(3072, 3072, 5, 5, 0.0)); },
         [](LauncherSnapshot& s) {
             s.progress = 1.0;
             s.bytesPerSecond = 0.0;
             s.detail = "File 5 of 5 - 3 KB of 3 KB";
         }},
        {"applyDownloadProgress without total", filled,
         [](LauncherApp& a) { a.applyDownloadProgress(download(0, 0, 0, 0, 7.5)); },
         [](LauncherSnapshot& s) {
             s.progress = 0.0;
             s.bytesPerSecond = 7.5;
             s.detail = "File 0 of 0 - 0 KB of 0 KB";
         }},
        {"applyLauncherDownloadProgress", filled,
         [](LauncherApp& a) { a.applyLauncherDownloadProgress(download(1, 4, 0, 1, 99.0)); },
         [](LauncherSnapshot& s) { s.progress = 0.25; }},
        {"applyLauncherDownloadProgress without total", filled,
         [](LauncherApp& a) { a.applyLauncherDownloadProgress(download(5, 0, 0, 1, 99.0)); },
         [](LauncherSnapshot& s) { s.progress = 0.0; }},
    };

    for (const MutatorCase& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherApp app;
        // The start snapshot is assigned directly, not through a mutator, so setting it up causes
        // no notification.
        app.snapshot = c.start;
        int notified = 0;
        app.setSnapshotListener([&notified] { ++notified; });

        c.apply(app);

        LauncherSnapshot expected = c.start;
        c.expectedChange(expected);
        expectSame(app.copySnapshot(), expected);
        // Exactly one announcement, even for mutators that change several fields.
        EXPECT_EQ(notified, 1);
    }
}

// The log line is "[ERROR] " followed by the headline and the detail, joined by one space.
TEST(SnapshotMutators, PublishErrorLogsHeadlineAndDetail) {
    test::TempDir dir;
    LauncherLog::instance().open(dir.file("launcher.log"));
    LauncherApp app;
    app.publishError("The update could not be installed.", "Access denied.", true);
    // The log is switched to an empty path before the file is read.
    LauncherLog::instance().open("");

    EXPECT_NE(test::readText(dir.file("launcher.log"))
                  .find("[ERROR] The update could not be installed. Access denied."),
              std::string::npos);
}

// The listener copies the snapshot, which takes the lock. The promises then hold the worker inside
// the listener while this thread tries the mutex.
TEST(SnapshotPublication, ListenerRunsOutsideTheLockAndMayCopy) {
    LauncherApp app;
    std::promise<void> inListener;
    std::promise<void> checked;
    std::string seenHeadline;
    app.setSnapshotListener([&] {
        seenHeadline = app.copySnapshot().headline;  // would deadlock under the lock
        inListener.set_value();
        checked.get_future().wait();
    });

    // setStatus runs on the worker, so the main thread is free to test the lock while the listener
    // is blocked.
    std::thread worker([&] { app.setStatus(LauncherPhase::Checking, "Checking...", "", -1.0); });
    inListener.get_future().wait();
    // Another thread can take the mutex while the listener runs.
    const bool lockFree = app.snapshotMutex.try_lock();
    if (lockFree) {
        app.snapshotMutex.unlock();
    }
    // Releases the listener so the worker can finish and be joined.
    checked.set_value();
    worker.join();

    EXPECT_TRUE(lockFree);
    EXPECT_EQ(seenHeadline, "Checking...");
}

TEST(SnapshotPublication, ListenerMayReplaceItselfAndClearedListenerAnnouncesNothing) {
    LauncherApp app;
    // The count is shared rather than captured by reference, so it outlives the listener that
    // clears itself.
    auto calls = std::make_shared<int>(0);
    app.setSnapshotListener([&app, calls] {
        // Clearing the stored listener destroys it; the running copy must stay valid.
        app.setSnapshotListener(nullptr);
        ++*calls;
    });

    app.markRunStarted();
    EXPECT_EQ(*calls, 1);

    app.markRunFinished();  // stored, but nobody is told
    EXPECT_EQ(*calls, 1);
    EXPECT_FALSE(app.copySnapshot().busy);
}

// Zero files give an empty text, whatever the byte count. One file uses the singular. Sizes use
// 1024-based units with one decimal for MB: 512000 is 500 KB, and 3250586 is about 3.1 MB.
TEST(SnapshotMutators, DownloadSummaryCountsFilesAndBytes) {
    struct Case {
        std::uint32_t files;
        std::uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, 5000, ""},
        {1, 512'000, "1 file, 500 KB to download"},
        {12, 3'250'586, "12 files, 3.1 MB to download"},
    };
    for (const Case& c : cases) {
        LauncherSnapshot snapshot;
        snapshot.downloadFiles = c.files;
        snapshot.downloadBytes = c.bytes;
        EXPECT_EQ(downloadSummary(snapshot), c.text);
    }
}

}  // namespace
}  // namespace qm
