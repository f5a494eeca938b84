#include <gtest/gtest.h>

#include "launcher/app/launcher_entry.h"
#include "launcher/core/log.h"
#include "launcher/platform/instance.h"
#include "launcher/platform/system.h"
#include "support/test_support.h"

namespace qm {
namespace {

// On Linux a second start reaches the first one through the lock's request socket (Windows
// finds the first window by its class instead).
TEST(LauncherEntryPosixTest, SecondInstanceCallsTheFirstForward) {
    LauncherLog::instance().open("");
    const std::string name =
        "QuillmereLauncherTestForward_" + std::to_string(os::currentProcessId());
    const auto first = os::acquireInstanceLock(name);
    ASSERT_NE(first, nullptr);
    test::TempDir dir;

    LauncherEntry entry;
    entry.instanceName = name;
    entry.installDir = dir.folder();
    bool windowRan = false;
    entry.runWindow = [&windowRan](LauncherApp&, os::InstanceLock*) {
        windowRan = true;
        return 0;
    };
    EXPECT_EQ(runLauncherProcess({"QuillmereLauncher"}, entry), 0);
    EXPECT_FALSE(windowRan);
    EXPECT_TRUE(first->takeActivationRequest());
}

}  // namespace
}  // namespace qm
