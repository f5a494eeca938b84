// The real QuillmereLauncher on a virtual X display against a channel served on 127.0.0.1 and a
// game server listening on a loopback port: the window must come up at its design size, reach
// its settled "ready" state and show it. The screenshots stay in the build folder
// (screenshots/) for the README.

#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/core/paths.h"
#include "screenshot/launcher_scene_posix.h"
#include "screenshot/x_session_posix.h"
#include "support/loopback_listener.h"
#include "support/test_support.h"
#include "tools/publish/dev_server.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

std::string binFolder() {
    return fs::path(executablePath()).parent_path().string();
}

class LauncherScreenshotTest : public ::testing::Test {
  protected:
    void SetUp() override {
        launcher_ = binFolder() + "/QuillmereLauncher";
        if (!fs::exists(launcher_)) {
            GTEST_SKIP() << "QuillmereLauncher is not built beside the test program";
        }
        for (const char* tool : {"Xvfb", "xwd", "xwininfo"}) {
            if (test::findProgram(tool).empty()) {
                GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
            }
        }
    }

    std::string logText() const { return test::readText(dir.file("install/launcher.log")); }

    test::TempDir dir;
    publish::DevServer server;
    std::string launcher_;
};

TEST_F(LauncherScreenshotTest, WindowComesUpReadyAtItsDesignSize) {
    test::publishSmallGame(dir, "Quillmere", server);
    test::LoopbackListener gameServer;
    ASSERT_TRUE(gameServer.ready());
    test::prepareInstall(dir.file("install"), launcher_, "QuillmereLauncher", binFolder(),
                         server.port(), gameServer.port());

    test::VirtualDisplay display(1280, 800);
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    // A runtime folder of the test's own keeps the launcher's single-instance lock apart from a
    // launcher the user may be running.
    const std::string runtime = dir.file("runtime");
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    test::ChildProcess launcher({dir.file("install/QuillmereLauncher")},
                                {{"DISPLAY", display.name()},
                                 {"QUILLMERE_LAUNCHER_SCALE", "1"},
                                 {"XDG_RUNTIME_DIR", runtime},
                                 {"SDL_VIDEODRIVER", "x11"}});
    ASSERT_TRUE(launcher.started());

    os::Image screen;
    std::string why;
    ASSERT_TRUE(test::waitUntilSettled(
        display, [this] { return logText(); }, screen, why))
        << why;

    test::VirtualDisplay::Geometry window;
    test::expectReadyLauncher(
        display, screen,
        fs::path(binFolder()).parent_path().string() + "/screenshots/launcher-ready.png", logText(),
        window);

    // A close request of the system (SIGTERM) ends the launcher in order, with 0.
    EXPECT_EQ(launcher.stop(30000), 0);
}

}  // namespace
}  // namespace qm
