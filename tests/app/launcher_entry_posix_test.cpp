#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/app/launcher_entry.h"
#include "launcher/core/log.h"
#include "launcher/core/paths.h"
#include "launcher/platform/activation_watch_posix.h"
#include "launcher/platform/instance.h"
#include "launcher/platform/system.h"
#include "support/test_support.h"

namespace qm {
namespace {

// What a start did with its window and error box.
struct EntryCalls {
    bool windowRan = false;
    std::vector<std::pair<std::string, std::string>> boxes;
};

LauncherEntry entryFor(const std::string& lockName, const test::TempDir& dir, EntryCalls& calls) {
    LauncherEntry entry;
    entry.instanceName = lockName;
    entry.installDir = dir.folder();
    entry.runWindow = [&calls](LauncherApp&, os::InstanceLock*) {
        calls.windowRan = true;
        return 0;
    };
    entry.showErrorBox = [&calls](const std::string& caption, const std::string& text) {
        calls.boxes.emplace_back(caption, text);
    };
    return entry;
}

// On Linux a second start reaches the first one through the lock's request socket (Windows
// finds the first window by its class instead).
TEST(LauncherEntryPosixTest, SecondInstanceCallsTheFirstForward) {
    LauncherLog::instance().open("");
    const std::string name =
        "QuillmereLauncherTestForward_" + std::to_string(os::currentProcessId());
    const auto first = os::acquireInstanceLock(name);
    ASSERT_NE(first.lock, nullptr);
    test::TempDir dir;

    std::atomic<int> requests{0};
    auto watch = os::ActivationWatch::start(*first.lock, [&] { ++requests; });
    ASSERT_NE(watch, nullptr);

    EntryCalls calls;
    EXPECT_EQ(runLauncherProcess({"QuillmereLauncher"}, entryFor(name, dir, calls)), 0);
    watch.reset();
    EXPECT_FALSE(calls.windowRan);
    EXPECT_TRUE(calls.boxes.empty());
    EXPECT_EQ(requests.load(), 1);
}

// A lock that cannot be taken (here its file is a folder) is not another launcher: the player
// gets the reason in a box and in the log, and the exit code says it failed.
TEST(LauncherEntryPosixTest, ALockThatCannotBeTakenIsReportedAndEndsWithOne) {
    LauncherLog::instance().open("");
    test::TempDir runtime;
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
    const std::optional<std::string> saved = os::environmentVariable("XDG_RUNTIME_DIR");
    ASSERT_TRUE(os::setEnvironmentVariable("XDG_RUNTIME_DIR", runtime.path()));
    const std::string name =
        "QuillmereLauncherTestBlocked_" + std::to_string(os::currentProcessId());
    const std::string lockPath = runtime.file(name + ".lock");
    ASSERT_TRUE(ensureDirectory(lockPath));
    test::TempDir dir;
    test::writeText(dir.file("launcher.json"), R"({"profile":"qa"})");

    EntryCalls calls;
    const int exitCode = runLauncherProcess({"QuillmereLauncher"}, entryFor(name, dir, calls));
    os::setEnvironmentVariable("XDG_RUNTIME_DIR", saved);
    LauncherLog::instance().open("");

    EXPECT_EQ(exitCode, 1);
    EXPECT_FALSE(calls.windowRan);
    const auto& boxes = calls.boxes;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "Quillmere Launcher");
    EXPECT_EQ(boxes[0].second.rfind(
                  "The launcher could not check whether it is already running:\n\nCannot open the "
                  "lock file " +
                      lockPath + ": ",
                  0),
              0u)
        << boxes[0].second;
    const std::string log = test::readText(dir.file("launcher.log"));
    EXPECT_NE(log.find("[ERROR] The single-instance lock could not be taken: Cannot open the lock "
                       "file " +
                       lockPath),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace qm
