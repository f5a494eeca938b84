// The Windows QuillmereLauncher.exe under Wine on a virtual X display, driven from this Linux
// program (the release tool that makes and serves the channel is built for Linux only): against
// a channel served on 127.0.0.1 and a game server on a loopback port, the window must come up
// centred at its design size, install the game and show itself ready. A second start must call
// the first window forward, also from minimised, and exit with 0. Runs when QM_WINDOWS_BIN names
// the Windows build's bin folder (scripts/test sets it after the Windows build); the picture stays
// in that build's screenshots/ folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "launcher/window/layout.h"
#include "screenshot/launcher_scene_posix.h"
#include "screenshot/x_session_posix.h"
#include "support/loopback_listener.h"
#include "support/test_support.h"
#include "tools/publish/dev_server.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kLauncherClass = "QuillmereLauncherWindow";

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

class WineLauncherScreenshotTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* bin = std::getenv("QM_WINDOWS_BIN");
        if (bin == nullptr || *bin == '\0') {
            GTEST_SKIP() << "QM_WINDOWS_BIN does not name the Windows build's bin folder";
        }
        bin_ = fs::absolute(bin).lexically_normal().string();
        if (!bin_.empty() && bin_.back() == '/') {
            bin_.pop_back();
        }
        for (const char* program : {"QuillmereLauncher.exe", "qm_window_probe.exe"}) {
            ASSERT_TRUE(fs::exists(bin_ + "/" + program)) << program << " is not in " << bin_;
        }
        for (const char* tool : {"wine", "wineserver", "Xvfb", "xwd", "xwininfo", "xdotool"}) {
            ASSERT_FALSE(test::findProgram(tool).empty())
                << tool << " is not installed (scripts/setup installs it)";
        }
        display_ = std::make_unique<test::VirtualDisplay>(1280, 800);
        ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
        const char* prefix = std::getenv("WINEPREFIX");
        environment_ = {
            {"DISPLAY", display_->name()},
            {"WINEPREFIX", prefix != nullptr && *prefix != '\0'
                               ? std::string(prefix)
                               : fs::path(bin_).parent_path().string() + "/wineprefix"},
            {"WINEDEBUG", "-all"},
            {"WINEDLLOVERRIDES", "mscoree,mshtml="},
            {"QUILLMERE_LAUNCHER_SCALE", "1"},
        };
        // A Wine server that was started without this display cannot make windows on it: end
        // it, then start one (and Wine's desktop services) on this display, with no output
        // stream of the test's, so that none of them keeps a pipe of the test open.
        runQuietly({"wineserver", "-k"}, 60000);
        ASSERT_EQ(runQuietly({"wineserver", "-w"}, 60000), 0);
        ASSERT_EQ(runQuietly({"wineserver", "-p"}, 60000), 0);
        runQuietly({"wine", "cmd", "/c", "exit"}, 180000);
    }

    void TearDown() override {
        if (display_ && !display_->name().empty()) {
            runQuietly({"wineserver", "-k"}, 60000);
            runQuietly({"wineserver", "-w"}, 60000);
        }
    }

    // The exit status, or -1 when the program did not end in time.
    int runQuietly(const std::vector<std::string>& argv, int timeoutMs) {
        std::vector<std::string> full = argv;
        full[0] = test::findProgram(argv[0]);
        test::ChildProcess child(full, environment_, -1, true);
        return child.wait(timeoutMs);
    }

    std::unique_ptr<test::ChildProcess> startLauncher() {
        return std::make_unique<test::ChildProcess>(
            std::vector<std::string>{test::findProgram("wine"),
                                     dir.file("install/QuillmereLauncher.exe")},
            environment_);
    }

    // "iconic N foreground N" of the launcher's window, as Windows sees it.
    std::string probe() {
        std::string output;
        test::captureOutput(
            {test::findProgram("wine"), bin_ + "/qm_window_probe.exe", kLauncherClass}, output,
            environment_);
        output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
        while (!output.empty() && output.back() == '\n') {
            output.pop_back();
        }
        return output;
    }

    // Waits until the probe's answer begins with `expected`.
    bool waitForProbe(const std::string& expected) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline) {
            if (probe().rfind(expected, 0) == 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    // A left click at a point of the screen, as the player's mouse gives it.
    void click(int x, int y) {
        ASSERT_EQ(
            runQuietly({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"},
                       30000),
            0);
    }

    std::string logText() const { return test::readText(dir.file("install/launcher.log")); }

    test::TempDir dir;
    publish::DevServer server;
    std::string bin_;
    std::unique_ptr<test::VirtualDisplay> display_;
    std::map<std::string, std::string> environment_;
};

TEST_F(WineLauncherScreenshotTest, WindowComesUpReadyAndASecondStartCallsItForward) {
    test::publishSmallGame(dir, "Quillmere.exe", server);
    test::LoopbackListener gameServer;
    ASSERT_TRUE(gameServer.ready());
    test::prepareInstall(dir.file("install"), bin_ + "/QuillmereLauncher.exe",
                         "QuillmereLauncher.exe", bin_, server.port(), gameServer.port());

    auto launcher = startLauncher();
    ASSERT_TRUE(launcher->started());
    os::Image screen;
    std::string why;
    ASSERT_TRUE(test::waitUntilSettled(
        *display_, [this] { return logText(); }, screen, why))
        << why;

    test::VirtualDisplay::Geometry window;
    test::expectReadyLauncher(
        *display_, screen,
        fs::path(bin_).parent_path().string() + "/screenshots/launcher-ready.png", logText(),
        window);

    // The minimise glyph minimises; a second start restores the window, brings it to the
    // front and leaves with 0 without a line in the log.
    const auto& rects = computeLayout(1.0, false).rects;
    click(window.x + (rects.minimizeButton.left + rects.minimizeButton.right) / 2,
          window.y + (rects.minimizeButton.top + rects.minimizeButton.bottom) / 2);
    ASSERT_TRUE(waitForProbe("iconic 1")) << probe();
    test::ChildProcess second(
        {test::findProgram("wine"), dir.file("install/QuillmereLauncher.exe")}, environment_);
    EXPECT_EQ(second.wait(120000), 0);
    EXPECT_TRUE(waitForProbe("iconic 0 foreground 1")) << probe();
    EXPECT_EQ(count(logText(), " starting (profile "), 1);

    // The close glyph ends the launcher in order, with 0.
    click(window.x + (rects.closeButton.left + rects.closeButton.right) / 2,
          window.y + (rects.closeButton.top + rects.closeButton.bottom) / 2);
    EXPECT_EQ(launcher->wait(60000), 0);
}

}  // namespace
}  // namespace qm
