/*
 * Builds and checks the scene that the launcher screenshot tests share. publishSmallGame makes a
 * signed channel from a generated game folder and serves it. prepareInstall lays out an install
 * folder whose launcher.json points at that server and at a loopback game port. waitUntilSettled
 * polls the log and the display until the window stops changing, and expectReadyLauncher checks
 * where the window sits and samples pixels at points taken from the layout. The calls run in that
 * order: the server's port feeds prepareInstall, and the settled screen feeds the pixel checks.
 */
#include "screenshot/launcher_scene_posix.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "launcher/window/layout.h"
#include "launcher/window/theme.h"
#include "tools/publish/channel_builder.h"

namespace qm::test {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Channels are held as ints so that differences from an expected colour can go negative before
// std::abs.
struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

// Reads red from bits 16-23, green from 8-15 and blue from 0-7, ignoring the top byte; 0xFF204060
// gives rgb(32, 64, 96).
Rgb rgbAt(const os::Image& image, int x, int y) {
    const std::uint32_t p = image.pixel(x, y);
    return Rgb{static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
               static_cast<int>(p & 0xFF)};
}

// Streamed after a failed expectation, so the test output shows the colour that was actually
// found.
std::string describe(const os::Image& image, int x, int y) {
    const Rgb p = rgbAt(image, x, y);
    return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") = rgb(" +
           std::to_string(p.r) + ", " + std::to_string(p.g) + ", " + std::to_string(p.b) + ")";
}

// Each channel is judged on its own: with tolerance 8 and an expected red of 100, any red from 92
// to 108 passes.
bool near(const os::Image& image, int x, int y, os::Color expected, int tolerance) {
    const Rgb p = rgbAt(image, x, y);
    return std::abs(p.r - expected.red()) <= tolerance &&
           std::abs(p.g - expected.green()) <= tolerance &&
           std::abs(p.b - expected.blue()) <= tolerance;
}

// Compares size first, then every pixel exactly, so a single changed pixel counts as movement.
bool sameImage(const os::Image& a, const os::Image& b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

}  // namespace

void publishSmallGame(const TempDir& dir, const std::string& clientName,
                      publish::DevServer& server) {
    writeText(dir.file("game/" + clientName), "#!/bin/sh\necho demo client\n");
    // Twelve data files of growing size, from 20000 bytes for part_0 to 53000 for part_11, each
    // filled with its own letter.
    for (int i = 0; i < 12; ++i) {
        writeText(dir.file("game/data/part_" + std::to_string(i) + ".dat"),
                  std::string(20000 + i * 3000, static_cast<char>('a' + i)));
    }
    // The patch notes that the built channel carries.
    writeText(dir.file("changelog.json"), R"({"entries":[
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
    // A fixed timestamp, so the channel does not depend on the clock.
    options.generatedAt = "2026-12-01T12:00:00Z";
    std::ostringstream out;
    std::ostringstream warnings;
    std::string error;
    // An ASSERT in a void helper returns only from this helper, and the caller then goes on.
    ASSERT_TRUE(publish::buildChannel(options, out, warnings, error)) << error;
    // Port 0 leaves the choice of port to the server; callers read it back with server.port().
    ASSERT_TRUE(server.start(dir.file("channels"), 0, error)) << error;
}

void prepareInstall(const std::string& install, const std::string& program, const std::string& name,
                    const std::string& binFolder, int servicePort, int gamePort) {
    fs::create_directories(install + "/launcher");
    // std::filesystem::copy_file throws when the target exists, so the install folder must be new.
    fs::copy_file(program, install + "/" + name);
    // Adds the owner's read, write and execute bits so that the copy can be run.
    fs::permissions(install + "/" + name, fs::perms::owner_all, fs::perm_options::add);
    for (const char* image : {"art.png", "launcher_logo.png"}) {
        const std::string built = binFolder + "/assets/" + image;
        // The images are optional and are copied only when the build produced them.
        if (fs::exists(built)) {
            fs::copy_file(built, install + "/launcher/" + image);
        }
    }
    writeText(install + "/launcher.json", R"({
        "profile": "production",
        "serverName": "Quillmere KV",
        "update": {"baseUrl": "http://127.0.0.1:)" +
                                              std::to_string(servicePort) +
                                              R"(/", "channel": "stable"},
        "gameStatus": {"targets": [{"label": "World", "host": "127.0.0.1", "port": )" +
                                              std::to_string(gamePort) + R"(}]}
    })");
}

bool waitUntilSettled(const VirtualDisplay& display, const std::function<std::string()>& log,
                      os::Image& screen, std::string& why) {
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    os::Image previous;
    while (Clock::now() < deadline) {
        // Sleeps before each look, so polls come at least 250 ms apart within the 120-second
        // deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const std::string text = log();
        // All three log lines must be present before any grab is made.
        if (text.find("Window shown: first frame") == std::string::npos ||
            text.find("Update applied") == std::string::npos ||
            text.find("Game server status:") == std::string::npos) {
            continue;
        }
        std::string error;
        // A failed grab ends the wait at once, with the tool's error in `why`.
        if (!display.grab(screen, error)) {
            why = error;
            return false;
        }
        // Settled means two grabs in a row are the same.
        if (sameImage(screen, previous)) {
            return true;
        }
        previous = screen;
    }
    // On timeout the whole log goes into `why` for diagnosis.
    why = "the window did not settle; log:\n" + log();
    return false;
}

void expectReadyLauncher(const VirtualDisplay& display, const os::Image& screen,
                         const std::string& picturePath, const std::string& log,
                         VirtualDisplay::Geometry& window) {
    ASSERT_TRUE(display.findWindow("Quillmere KV", window));
    EXPECT_EQ(window.width, 960);
    EXPECT_EQ(window.height, 560);
    // Centred on the screen: on a 1280 x 800 display, x is (1280 - 960) / 2 = 160 and y is (800 -
    // 560) / 2 = 120.
    EXPECT_EQ(window.x, (screen.width - 960) / 2);
    EXPECT_EQ(window.y, (screen.height - 560) / 2);

    const os::Image shot = crop(screen, window.x, window.y, window.width, window.height);
    // The folder for the picture may not exist yet.
    fs::create_directories(fs::path(picturePath).parent_path());
    std::string error;
    EXPECT_TRUE(os::savePngImage(shot, picturePath, error)) << error;

    // The start-up figure, for whoever reads the test's output.
    const auto firstFrame = log.find("Window shown: first frame");
    // Prints up to the end of the line; with no line break after it, npos makes substr take the
    // rest of the log.
    if (firstFrame != std::string::npos) {
        std::cout << log.substr(firstFrame, log.find_first_of("\r\n", firstFrame) - firstFrame)
                  << "\n";
    }

    // crop returns less than asked when the window reaches past the screen, and the sampling
    // points below assume the full 960 x 560.
    ASSERT_EQ(shot.width, 960);
    ASSERT_EQ(shot.height, 560);
    // Scale 1.0 matches the QUILLMERE_LAUNCHER_SCALE of 1 that the tests set, so layout rectangles
    // map one-to-one to pixels.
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
    // Vertical middle of the button, 20 pixels in from its left edge.
    const int playY = (r.playButton.top + r.playButton.bottom) / 2;
    const Rgb play = rgbAt(shot, playX, playY);
    // A red-dominant fill passes, while a grey has all three channels close together and fails.
    EXPECT_TRUE(play.r > 150 && play.g < 80 && play.b < 80) << describe(shot, playX, playY);
    // The sidebar's own fill below its last button.
    const int sideX = r.sidebar.left + 6;
    const int sideY = r.sidebar.bottom - 6;
    // A tolerance of 2, tighter than for the dots, because this area is a flat fill.
    EXPECT_TRUE(near(shot, sideX, sideY, theme::kSidebar, 2)) << describe(shot, sideX, sideY);
}

}  // namespace qm::test
