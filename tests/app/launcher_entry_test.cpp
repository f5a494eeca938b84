#include "launcher/app/launcher_entry.h"

#include <gtest/gtest.h>

#include <string>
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

TEST_F(LauncherEntryTest, SecondInstanceExitsWithZeroWithoutLogOrWindow) {
    test::writeText(dir.file("launcher.json"), R"({"profile":"qa"})");
    const auto first = os::acquireInstanceLock(lockName());
    ASSERT_NE(first.lock, nullptr);

    EntryCalls calls;
    EXPECT_EQ(runLauncherProcess({"QuillmereLauncher"}, entry(calls)), 0);

    EXPECT_EQ(calls.windowRuns, 0);
    EXPECT_TRUE(calls.boxes.empty());
    EXPECT_FALSE(test::fileExists(dir.file("launcher.log")));
    EXPECT_FALSE(test::fileExists(dir.file("launcher/state")));
}

}  // namespace
}  // namespace qm
