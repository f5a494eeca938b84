// The real QuillmereLauncher on a virtual X display against a channel served on 127.0.0.1 and a
// game server listening on a loopback port: the window must come up at its design size, reach
// its settled "ready" state and show it. The screenshots stay in the build folder
// (screenshots/) for the README.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "launcher/core/paths.h"
#include "launcher/window/layout.h"
#include "launcher/window/scaling.h"
#include "launcher/window/theme.h"
#include "screenshot/x_session_posix.h"
#include "support/loopback_listener.h"
#include "support/test_support.h"
#include "tools/publish/channel_builder.h"
#include "tools/publish/dev_server.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string binFolder() {
    return fs::path(executablePath()).parent_path().string();
}

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

Rgb rgbAt(const os::Image& image, int x, int y) {
    const std::uint32_t p = image.pixel(x, y);
    return Rgb{static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
               static_cast<int>(p & 0xFF)};
}

std::string describe(const os::Image& image, int x, int y) {
    const Rgb p = rgbAt(image, x, y);
    return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") = rgb(" +
           std::to_string(p.r) + ", " + std::to_string(p.g) + ", " + std::to_string(p.b) + ")";
}

bool near(const os::Image& image, int x, int y, os::Color expected, int tolerance) {
    const Rgb p = rgbAt(image, x, y);
    return std::abs(p.r - expected.red()) <= tolerance &&
           std::abs(p.g - expected.green()) <= tolerance &&
           std::abs(p.b - expected.blue()) <= tolerance;
}

bool sameImage(const os::Image& a, const os::Image& b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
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

    // A small game published as channel "stable", with patch notes.
    void publishChannel() {
        test::writeText(dir.file("game/Quillmere"), "#!/bin/sh\necho demo client\n");
        for (int i = 0; i < 12; ++i) {
            test::writeText(dir.file("game/data/part_" + std::to_string(i) + ".dat"),
                            std::string(20000 + i * 3000, static_cast<char>('a' + i)));
        }
        test::writeText(dir.file("changelog.json"), R"({"entries":[
            {"version":"1.1.0","date":"2026-12-01","title":"The Mirelight update",
             "changes":["New region: the Mirelight marshes","Faster patching"]}]})");
        publish::BuildOptions options;
        options.gameDir = dir.file("game");
        options.outRoot = dir.file("channels");
        options.channel = "stable";
        options.version = "1.1.0";
        options.build = 2;
        options.keyPath =
            std::string(QM_SOURCE_DIR) + "/keys/development-and-tests-only/update-signing-key.pem";
        options.changelogPath = dir.file("changelog.json");
        options.generatedAt = "2026-12-01T12:00:00Z";
        std::ostringstream out;
        std::ostringstream warnings;
        std::string error;
        ASSERT_TRUE(publish::buildChannel(options, out, warnings, error)) << error;
        ASSERT_TRUE(server.start(dir.file("channels"), 0, error)) << error;
    }

    // The install folder: the program, its images and launcher.json.
    void prepareInstall(int gamePort) {
        const std::string install = dir.file("install");
        fs::create_directories(install + "/launcher");
        fs::copy_file(launcher_, install + "/QuillmereLauncher");
        fs::permissions(install + "/QuillmereLauncher", fs::perms::owner_all,
                        fs::perm_options::add);
        for (const char* image : {"art.png", "launcher_logo.png"}) {
            const std::string built = binFolder() + "/assets/" + image;
            if (fs::exists(built)) {
                fs::copy_file(built, install + "/launcher/" + image);
            }
        }
        test::writeText(install + "/launcher.json", R"({
            "profile": "production",
            "serverName": "Quillmere KV",
            "update": {"baseUrl": "http://127.0.0.1:)" + std::to_string(server.port()) +
                                                        R"(/", "channel": "stable"},
            "gameStatus": {"targets": [{"label": "World", "host": "127.0.0.1", "port": )" +
                                                        std::to_string(gamePort) + R"(}]}
        })");
    }

    std::string logText() const { return test::readText(dir.file("install/launcher.log")); }

    // Polls until the log shows the first frame, the installed update and the server's status,
    // and two grabs a moment apart are the same (nothing animates any more). Generous limits: a
    // loaded machine is slow, but a settled window ends the wait at once.
    bool waitUntilSettled(const test::VirtualDisplay& display, os::Image& screen,
                          std::string& why) {
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        os::Image previous;
        while (Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            const std::string log = logText();
            if (log.find("Window shown: first frame") == std::string::npos ||
                log.find("Update applied") == std::string::npos ||
                log.find("Game server status:") == std::string::npos) {
                continue;
            }
            std::string error;
            if (!display.grab(screen, error)) {
                why = error;
                return false;
            }
            if (sameImage(screen, previous)) {
                return true;
            }
            previous = screen;
        }
        why = "the window did not settle; log:\n" + logText();
        return false;
    }

    test::TempDir dir;
    publish::DevServer server;
    std::string launcher_;
};

TEST_F(LauncherScreenshotTest, WindowComesUpReadyAtItsDesignSize) {
    publishChannel();
    test::LoopbackListener gameServer;
    ASSERT_TRUE(gameServer.ready());
    prepareInstall(gameServer.port());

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
    ASSERT_TRUE(waitUntilSettled(display, screen, why)) << why;

    test::VirtualDisplay::Geometry window;
    ASSERT_TRUE(display.findWindow("Quillmere KV", window));
    EXPECT_EQ(window.width, 960);
    EXPECT_EQ(window.height, 560);
    // Centred on the screen (no panels on a bare X server).
    EXPECT_EQ(window.x, (1280 - 960) / 2);
    EXPECT_EQ(window.y, (800 - 560) / 2);

    const os::Image shot = test::crop(screen, window.x, window.y, window.width, window.height);
    const std::string folder = fs::path(binFolder()).parent_path().string() + "/screenshots";
    fs::create_directories(folder);
    std::string error;
    EXPECT_TRUE(os::savePngImage(shot, folder + "/launcher-ready.png", error)) << error;
    ASSERT_EQ(shot.width, 960);
    ASSERT_EQ(shot.height, 560);

    const WindowLayout layout = computeLayout(1.0, false);
    const auto& r = layout.rects;
    // Both status dots are green: the game server answers, the update service is connected.
    const int dotX = r.serverCard.left + 19;
    const int dotY = r.serverCard.top + 42;
    EXPECT_TRUE(near(shot, dotX, dotY, theme::kStatusGood, 8)) << describe(shot, dotX, dotY);
    const int serviceX = r.updatesCard.left + 19;
    const int serviceY = r.updatesCard.top + 42;
    EXPECT_TRUE(near(shot, serviceX, serviceY, theme::kStatusGood, 8))
        << describe(shot, serviceX, serviceY);
    // Play is enabled: its fill is the red gradient, not the grey of a disabled button.
    const int playX = r.playButton.left + 20;
    const int playY = (r.playButton.top + r.playButton.bottom) / 2;
    const Rgb play = rgbAt(shot, playX, playY);
    EXPECT_TRUE(play.r > 150 && play.g < 80 && play.b < 80) << describe(shot, playX, playY);
    // The sidebar's own fill below its last button.
    const int sideX = r.sidebar.left + 6;
    const int sideY = r.sidebar.bottom - 6;
    EXPECT_FALSE(near(shot, sideX, sideY, os::rgb(0x000000), 4)) << describe(shot, sideX, sideY);

    // The start-up figure, for whoever reads the test's output.
    const std::string log = logText();
    const auto firstFrame = log.find("Window shown: first frame");
    std::cout << log.substr(firstFrame, log.find('\n', firstFrame) - firstFrame) << "\n";

    // A close request of the system (SIGTERM) ends the launcher in order, with 0.
    EXPECT_EQ(launcher.stop(30000), 0);
}

}  // namespace
}  // namespace qm
