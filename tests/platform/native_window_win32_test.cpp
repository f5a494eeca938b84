// The Win32 window with the launcher's own window logic: the messages that only a real window
// receives. Under Wine these need an X display (scripts/test gives the Windows run a virtual
// one); without one they skip.

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/platform/native_window.h"
#include "launcher/platform/system.h"
#include "launcher/window/run_launcher_window.h"
#include "window/window_test_support.h"

namespace qm::test {
namespace {

// Not the launcher's class, so that a launcher started meanwhile never finds a test's window.
constexpr const char* kTestClass = "QuillmereLauncherWindowTest";

class NativeWindowWin32Test : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        makeWindow();
        os::NativeWindowOptions options;
        options.className = kTestClass;
        options.title = "Quillmere test window";
        options.width = window->layout().width;
        options.height = window->layout().height;
        std::string error;
        native = os::createNativeWindow(options, *window, error);
        if (!native && !os::environmentVariable("DISPLAY")) {
            GTEST_SKIP() << "no display: Wine creates windows only on an X display (" << error
                         << ")";
        }
        ASSERT_NE(native, nullptr) << error;
        window->attach(native.get());
        hwnd = ::FindWindowW(L"QuillmereLauncherWindowTest", nullptr);
        ASSERT_NE(hwnd, nullptr);
    }

    void TearDown() override {
        unpublishStateTarget();
        native.reset();
        WindowFixture::TearDown();
    }

    LRESULT hitTestAt(Point client) const {
        POINT screen{client.x, client.y};
        ::ClientToScreen(hwnd, &screen);
        return ::SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
    }

    void clickAt(Point client) const {
        const LPARAM at = MAKELPARAM(client.x, client.y);
        ::SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
        ::SendMessageW(hwnd, WM_LBUTTONUP, 0, at);
    }

    std::unique_ptr<os::NativeWindow> native;
    HWND hwnd = nullptr;
};

TEST_F(NativeWindowWin32Test, PressingTheBackgroundDragsAndTargetsStayClickable) {
    const struct {
        const char* what;
        Point point;
        LRESULT expected;
    } cases[] = {
        {"sidebar gap above the server card", {8, 110}, HTCAPTION},
        {"content background left of Play", {300, 250}, HTCAPTION},
        {"top-left corner (no sizing border)", {0, 0}, HTCAPTION},
        {"Play", centre(rects().playButton), HTCLIENT},
        {"Close", centre(rects().closeButton), HTCLIENT},
        {"server card", centre(rects().serverCard), HTCLIENT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hitTestAt(c.point), c.expected) << c.what;
    }
}

// A window shown before its first (slow) paint is black until the paint arrives.
TEST_F(NativeWindowWin32Test, TheFirstFrameIsDrawnBeforeTheWindowIsShown) {
    std::vector<bool> visibleWhileDrawing;
    afterCopy = [&](int) { visibleWhileDrawing.push_back(::IsWindowVisible(hwnd) != FALSE); };
    native->show();
    ASSERT_FALSE(visibleWhileDrawing.empty());
    EXPECT_FALSE(visibleWhileDrawing.front());
    EXPECT_NE(::IsWindowVisible(hwnd), FALSE);
}

TEST_F(NativeWindowWin32Test, ADpiChangeTakesTheNewScalesSizeAtTheSuggestedPlace) {
    // The system suggests a place and a size; only the place is taken.
    RECT suggested{40, 30, 40 + 1111, 30 + 666};
    EXPECT_EQ(::SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(120, 120),
                             reinterpret_cast<LPARAM>(&suggested)),
              0);
    EXPECT_DOUBLE_EQ(window->scale(), 1.25);
    RECT placed{};
    ASSERT_TRUE(::GetWindowRect(hwnd, &placed));
    EXPECT_EQ(placed.left, 40);
    EXPECT_EQ(placed.top, 30);
    EXPECT_EQ(placed.right - placed.left, 1200);
    EXPECT_EQ(placed.bottom - placed.top, 700);
    // The targets moved with the layout: Play's new centre is a target, its old one is not.
    EXPECT_EQ(hitTestAt(centre(rects().playButton)), HTCLIENT);
}

TEST_F(NativeWindowWin32Test, EscapeClosesTheOverlayAndEnterPlays) {
    clickAt(centre(rects().changelogButton));
    ASSERT_TRUE(window->view().changelogOpen);
    ::SendMessageW(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_FALSE(window->view().changelogOpen);

    setSnapshot(makeReady);
    ::SendMessageW(hwnd, WM_KEYDOWN, VK_SPACE, 0);
    EXPECT_EQ(
        recorded("startGameClient " + app->config.clientPath + " in " + app->config.installDir), 0);
    ::SendMessageW(hwnd, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(
        recorded("startGameClient " + app->config.clientPath + " in " + app->config.installDir), 1);
}

TEST_F(NativeWindowWin32Test, ChangesFromAWorkerArriveOnceAndACloseEndsTheLoop) {
    // The change asks the window to close, so the loop ends after handling it.
    setSnapshot([](LauncherSnapshot& s) { s.closeRequested = true; });
    publishStateTarget(native.get());
    std::thread worker([] {
        for (int i = 0; i < 3; ++i) {
            notifyStateChanged();
        }
    });
    worker.join();

    EXPECT_EQ(native->run(), 0);
    // One message for the three changes (the hidden window never painted, so no other copy).
    EXPECT_EQ(copies, 1);
    EXPECT_TRUE(window->closing());
    // The window is gone without waiting for the workers; they stop after the loop.
    EXPECT_EQ(::IsWindow(hwnd), FALSE);
    EXPECT_EQ(recorded("stopUpdateRun"), 0);
}

}  // namespace
}  // namespace qm::test
