/*
 * Builds a LauncherApp from a temporary launcher.json, wraps a LauncherWindow around one
 * FakeNativeWindow, and swaps the window's services for lambdas that record each call as a string
 * in `journal`. Time is the `now` field, which the tick service returns, so a test moves the clock
 * by assigning to it. Snapshot copies pass through a hook that counts them, keeps the last one and
 * can run `afterCopy` while the window is still handling a change. A test calls makeWindow after
 * any writeConfig, and TearDown unpublishes the state target before it destroys the window.
 */
#pragma once
// A launcher window driven through the fake native window, with a clock the test moves, and
// the update run, game client and browser replaced by recorders.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/core/launcher_app.h"
#include "launcher/core/log.h"
#include "launcher/window/launcher_window.h"
#include "launcher/window/state_notification.h"
#include "support/test_support.h"
#include "window/fake_native_window.h"

namespace qm::test {

struct Point {
    int x = 0;
    int y = 0;
};

// Integer division rounds toward zero; for example left 10 and right 21 give x 15.
inline Point centre(const os::PixelRect& r) {
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Play is enabled: the installation is up to date and nothing runs.
inline void makeReady(LauncherSnapshot& s) {
    s.phase = LauncherPhase::Ready;
    // Progress -1.0 with busy false means nothing is running.
    s.progress = -1.0;
    s.canPlay = true;
    s.canRetry = false;
    s.busy = false;
    s.closeRequested = false;
}

class WindowFixture : public ::testing::Test {
  protected:
    // Every test starts from this config; calling writeConfig again replaces both the file and the
    // app.
    void SetUp() override { writeConfig(R"({"profile":"test"})"); }
    void TearDown() override {
        // The fake stops being the state target before the window is destroyed.
        unpublishStateTarget();
        window.reset();
        LauncherLog::instance().open("");
    }

    // launcher.json and a fresh application; before makeWindow.
    void writeConfig(const std::string& json) {
        writeText(dir.file("launcher.json"), json);
        app = std::make_unique<LauncherApp>();
        // ASSERT returns only from this helper, so the test goes on past a failed initialization.
        ASSERT_TRUE(app->initializeIn({"launcher"}, dir.folder())) << app->configError;
    }

    WindowServices recordingServices() {
        WindowServices s;
        // The window's clock is whatever the test has put in `now`.
        s.tickCount = [this] { return now; };
        s.copySnapshot = [this](LauncherApp& a) {
            LauncherSnapshot copy = a.copySnapshot();
            // Counted before afterCopy runs, so the first copy passes 1.
            ++copies;
            lastCopy = copy;
            if (afterCopy) {
                afterCopy(copies);
            }
            return copy;
        };
        s.startUpdateRun = [this](LauncherApp&, bool repair) {
            record(repair ? "startUpdateRun repair" : "startUpdateRun check");
        };
        s.stopUpdateRun = [this](LauncherApp&) { record("stopUpdateRun"); };
        s.isGameClientRunning = [this](const std::string& path) {
            record("isGameClientRunning " + path);
            return clientRunning;
        };
        s.startGameClient = [this](const std::string& path, const std::string& folder,
                                   std::string& error) {
            record("startGameClient " + path + " in " + folder);
            // An empty clientStartError means the start succeeds.
            if (!clientStartError.empty()) {
                error = clientStartError;
                return false;
            }
            return true;
        };
        s.openLink = [this](const std::string& url) {
            record("openLink " + url);
            return true;
        };
        return s;
    }

    LauncherWindow& makeWindow() {
        window = std::make_unique<LauncherWindow>(*app, recordingServices());
        // The fake reports its events to the window, and its calls go into the same journal as the
        // services.
        fake.events = window.get();
        fake.journal = &journal;
        window->attach(&fake);
        return *window;
    }

    void setSnapshot(const std::function<void(LauncherSnapshot&)>& change) {
        app->updateSnapshot(change);
    }
    void record(const std::string& call) { journal.push_back(call); }
    int recorded(const std::string& call) const {
        int n = 0;
        for (const std::string& c : journal) {
            // Counts exact matches only, so "startTimer 33" does not count as "startTimer".
            n += c == call ? 1 : 0;
        }
        return n;
    }
    // A press and release at two points.
    void click(Point down, Point up) {
        window->buttonDown(down.x, down.y);
        window->buttonUp(up.x, up.y);
    }
    // Presses and releases at the rectangle's centre.
    void click(const os::PixelRect& rect) { click(centre(rect), centre(rect)); }
    const LayoutRects& rects() const { return window->layout().rects; }

    TempDir dir;
    std::unique_ptr<LauncherApp> app;
    FakeNativeWindow fake;
    std::unique_ptr<LauncherWindow> window;
    // Every call to the fakes, in order.
    std::vector<std::string> journal;
    // Starts at 1000, not 0, so a test can tell a tick that was never set from one that was.
    std::uint32_t now = 1000;
    int copies = 0;
    LauncherSnapshot lastCopy;
    std::function<void(int copies)> afterCopy;
    bool clientRunning = false;
    std::string clientStartError;
};

}  // namespace qm::test
