#include "launcher/app/launcher_entry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "launcher/core/launcher_app.h"
#include "launcher/core/log.h"
#include "launcher/platform/instance.h"
#include "launcher/platform/system.h"
#include "support/test_support.h"

namespace qm {
namespace {

// What the entry handed to its window and error box.
struct EntryCalls {
    int windowRuns = 0;
    std::string headlineSeen;
    bool lockGiven = false;
    bool lockHeldDuringWindow = false;
    std::vector<std::pair<std::string, std::string>> boxes;
};

class LauncherEntryTest : public ::testing::Test {
  protected:
    void SetUp() override { LauncherLog::instance().open(""); }
    void TearDown() override { LauncherLog::instance().open(""); }

    // A lock name of this test alone, so that a launcher or another test run is never touched.
    std::string lockName() const {
        return "QuillmereLauncherTest_" + std::to_string(os::currentProcessId());
    }

    LauncherEntry entry(EntryCalls& calls, int windowResult = 0) const {
        LauncherEntry e;
        e.instanceName = lockName();
        e.installDir = dir.folder();
        e.runWindow = [&calls, windowResult, name = lockName()](LauncherApp& app,
                                                                os::InstanceLock* lock) {
            ++calls.windowRuns;
            calls.headlineSeen = app.copySnapshot().headline;
            calls.lockGiven = lock != nullptr;
            calls.lockHeldDuringWindow =
                os::acquireInstanceLock(name).status == os::InstanceLockStatus::HeldElsewhere;
            return windowResult;
        };
        e.showErrorBox = [&calls](const std::string& caption, const std::string& text) {
            calls.boxes.emplace_back(caption, text);
        };
        return e;
    }

    test::TempDir dir;
};

TEST_F(LauncherEntryTest, MissingSettingsShowTheErrorBoxAndExitWithOne) {
    EntryCalls calls;
    EXPECT_EQ(runLauncherProcess({"QuillmereLauncher"}, entry(calls)), 1);

    EXPECT_EQ(calls.windowRuns, 0);
    ASSERT_EQ(calls.boxes.size(), 1u);
    EXPECT_EQ(calls.boxes[0].first, "Quillmere Launcher");
    EXPECT_EQ(calls.boxes[0].second,
              "The launcher configuration could not be used:\n\nlauncher.json is missing.\n\n"
              "Reinstall the game or restore launcher.json.");
    const std::string log = test::readText(dir.file("launcher.log"));
    EXPECT_NE(log.find("[INFO] Quillmere Launcher 1.0.1 starting (profile unset)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[ERROR] Configuration error: launcher.json is missing."), std::string::npos)
        << log;
}

TEST_F(LauncherEntryTest, UsableSettingsRunTheWindowWhoseResultIsTheExitCode) {
    test::writeText(dir.file("launcher.json"), R"({"profile":"qa"})");
    EntryCalls calls;
    EXPECT_EQ(runLauncherProcess({"QuillmereLauncher", "--AFTER-SELF-UPDATE"}, entry(calls, 7)), 7);

    EXPECT_EQ(calls.windowRuns, 1);
    EXPECT_EQ(calls.headlineSeen, "Starting...");
    EXPECT_TRUE(calls.lockGiven);
    EXPECT_TRUE(calls.lockHeldDuringWindow);
    EXPECT_TRUE(calls.boxes.empty());
    EXPECT_NE(
        test::readText(dir.file("launcher.log")).find("starting (profile qa, after self-update)"),
        std::string::npos);
    // The lock ends with the process run: the next start is a first instance again.
    EXPECT_NE(os::acquireInstanceLock(lockName()).lock, nullptr);
}

// A launcher that holds the lock but does not answer (still starting, or closing while its
// workers stop) is waited for, never taken for a shown one: the start ends with a window or a box.
TEST_F(LauncherEntryTest, AStartWaitsForALauncherThatIsClosingAndThenOpensItsWindow) {
    test::writeText(dir.file("launcher.json"), R"({"profile":"qa"})");
    std::promise<void> firstClosing;
    std::promise<void> secondTried;
    std::promise<void> workersJoined;
    std::shared_future<void> joinDone = workersJoined.get_future().share();
    std::atomic<bool> firstEnded{false};

    LauncherEntry first;
    first.instanceName = lockName();
    first.installDir = dir.folder();
    first.runWindow = [&](LauncherApp&, os::InstanceLock* lock) {
        // What a close does: the window is gone and the lock stops answering; then the
        // workers are joined, which the test holds open.
        lock->stopAnswering();
        firstClosing.set_value();
        joinDone.wait();
        return 0;
    };
    std::thread firstProcess([&] {
        runLauncherProcess({"QuillmereLauncher"}, first);
        firstEnded = true;
    });
    firstClosing.get_future().wait();

    EntryCalls calls;
    LauncherEntry second = entry(calls, 5);
    bool windowAfterFirstEnded = false;
    second.runWindow = [&, inner = second.runWindow](LauncherApp& app, os::InstanceLock* lock) {
        windowAfterFirstEnded = firstEnded.load();
        return inner(app, lock);
    };
    int pauses = 0;
    second.pauseForInstance = [&] {
        if (++pauses == 1) {
            secondTried.set_value();
        }
        // The next try comes once the first launcher has let go.
        joinDone.wait();
        while (!firstEnded.load()) {
            std::this_thread::yield();
        }
    };
    std::future<int> secondCode = std::async(
        std::launch::async, [&] { return runLauncherProcess({"QuillmereLauncher"}, second); });
    secondTried.get_future().wait();
    workersJoined.set_value();
    firstProcess.join();

    EXPECT_EQ(secondCode.get(), 5) << "the second start ran its own window";
    EXPECT_EQ(calls.windowRuns, 1);
    EXPECT_TRUE(windowAfterFirstEnded);
    EXPECT_TRUE(calls.lockHeldDuringWindow);
    EXPECT_TRUE(calls.boxes.empty());
}

TEST_F(LauncherEntryTest, ALauncherThatNeverAnswersEndsTheStartWithTheBox) {
    test::writeText(dir.file("launcher.json"), R"({"profile":"qa"})");
    const auto first = os::acquireInstanceLock(lockName());
    ASSERT_NE(first.lock, nullptr);
    first.lock->stopAnswering();

    EntryCalls calls;
    LauncherEntry e = entry(calls);
    int pauses = 0;
    e.pauseForInstance = [&] { ++pauses; };
    e.instanceTries = 3;
    EXPECT_EQ(runLauncherProcess({"QuillmereLauncher"}, e), 1);

    EXPECT_EQ(pauses, 2);
    EXPECT_EQ(calls.windowRuns, 0);
    ASSERT_EQ(calls.boxes.size(), 1u);
    EXPECT_EQ(calls.boxes[0].first, "Quillmere Launcher");
    EXPECT_EQ(calls.boxes[0].second, instanceBusyText());
    // No settings read and no log for a start that never became the launcher.
    EXPECT_FALSE(test::fileExists(dir.file("launcher.log")));
    EXPECT_FALSE(test::fileExists(dir.file("launcher/state")));
}

}  // namespace
}  // namespace qm
