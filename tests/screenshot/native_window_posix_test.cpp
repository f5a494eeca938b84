// The SDL window backend on a virtual X display: what reaches the window logic, on which thread
// and in which order.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "launcher/platform/native_window.h"
#include "screenshot/x_session_posix.h"

namespace qm::os {
namespace {

// One Xvfb for the whole program: SDL keeps its connection until the process exits, so the
// server is ended only after SDL let go (exit handlers run in reverse order of registration).
test::VirtualDisplay* sharedDisplay() {
    static test::VirtualDisplay* display = [] {
        auto* d = new test::VirtualDisplay(1024, 768);
        if (!d->name().empty()) {
            ::setenv("DISPLAY", d->name().c_str(), 1);
            ::setenv("SDL_VIDEODRIVER", "x11", 1);
            std::atexit([] { delete sharedDisplay(); });
        }
        return d;
    }();
    return display;
}

// Records what the backend reports as one letter per call, and lets each test act on it.
class RecordingEvents final : public WindowEvents {
  public:
    std::string sequence;
    int paints = 0;
    int canvasWidth = 0;
    int canvasHeight = 0;
    bool otherThread = false;
    NativeWindow* window = nullptr;
    std::function<void()> onStateChanged;
    std::function<void()> onTick;
    std::function<void()> onClose;
    std::function<void()> onPaint;

    void paint(Canvas& canvas) override {
        note('P');
        ++paints;
        if (onPaint) {
            onPaint();
        }
        if (auto* image = dynamic_cast<ImageCanvas*>(&canvas)) {
            canvasWidth = image->width();
            canvasHeight = image->height();
        }
        canvas.fillRect(RectF{0, 0, 4000, 4000}, Brush::solid(rgb(0x204060)));
    }
    bool isDragArea(int, int) override { return true; }
    Cursor cursorAt(int, int) override { return Cursor::Arrow; }
    void mouseMoved(int, int) override {}
    void mouseLeft() override {}
    void buttonDown(int, int) override {}
    void buttonUp(int, int) override {}
    bool wheel(int) override { return false; }
    bool keyDown(Key) override { return false; }
    void timerTick() override {
        note('T');
        if (onTick) {
            onTick();
        }
    }
    void stateChanged() override {
        note('S');
        if (onStateChanged) {
            onStateChanged();
        }
    }
    void scaleChanged(double, int, int) override {}
    void closeRequested() override {
        note('C');
        if (onClose) {
            onClose();
        }
    }
    void destroyed() override { note('D'); }

  private:
    void note(char c) {
        sequence.push_back(c);
        if (std::this_thread::get_id() != loopThread_) {
            otherThread = true;
        }
    }
    std::thread::id loopThread_ = std::this_thread::get_id();
};

class NativeWindowPosixTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (test::findProgram("Xvfb").empty()) {
            GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
        }
        ASSERT_FALSE(sharedDisplay()->name().empty()) << "Xvfb did not start";
        std::string error;
        NativeWindowOptions options;
        options.className = "QuillmereLauncherWindow";
        options.title = "Quillmere test window";
        options.width = 320;
        options.height = 200;
        window = createNativeWindow(options, events, error);
        ASSERT_NE(window, nullptr) << error;
        events.window = window.get();
        events.onClose = [this] { window->destroy(); };
    }

    RecordingEvents events;
    std::unique_ptr<NativeWindow> window;
};

TEST_F(NativeWindowPosixTest, QueuedChangesArriveOnTheLoopThreadAndPaintOnce) {
    window->show();
    EXPECT_GE(events.paints, 1);
    EXPECT_EQ(events.canvasWidth, 320);
    EXPECT_EQ(events.canvasHeight, 200);

    // Three changes from a worker before the loop runs: three calls, one repaint after them.
    std::thread worker([this] {
        for (int i = 0; i < 3; ++i) {
            window->postStateChanged();
        }
    });
    worker.join();
    int changes = 0;
    events.onStateChanged = [&] {
        window->invalidate();
        ++changes;
    };
    events.onPaint = [&] {
        if (changes == 3) {
            window->postClose();
            // Queued, never delivered from inside the call.
            EXPECT_EQ(events.sequence.back(), 'P');
        }
    };
    events.sequence.clear();
    EXPECT_EQ(window->run(), 0);

    EXPECT_FALSE(events.otherThread);
    // The three changes, their one paint, the close and its destroy.
    EXPECT_EQ(events.sequence, "SSSPCD");
}

TEST_F(NativeWindowPosixTest, NoTickArrivesAfterTheTimerStopped) {
    window->show();
    int ticks = 0;
    events.onTick = [&] {
        if (++ticks == 3) {
            window->stopTimer();
            window->postClose();
        }
    };
    window->startTimer(5);
    EXPECT_EQ(window->run(), 0);
    EXPECT_EQ(ticks, 3);
}

TEST_F(NativeWindowPosixTest, AChangePostedIntoAFullQueueStillArrives) {
    window->show();
    // Fill SDL's event queue with close requests the test ignores, then post one change the
    // way the window logic does: only when none is pending. If that post were lost, the pending
    // flag would never clear again and the window would stop following the state.
    bool closeSeen = false;
    events.onClose = [&] { closeSeen = true; };
    for (int i = 0; i < 70000; ++i) {
        window->postClose();
    }
    bool pending = false;
    bool changeSeen = false;
    auto notify = [&] {
        if (!pending) {
            pending = true;
            window->postStateChanged();
        }
    };
    notify();
    events.onStateChanged = [&] {
        pending = false;
        changeSeen = true;
        window->destroy();
    };
    // Without the change the loop would wait for ever; ticks come one at a time behind the
    // queued events, so many of them mean the change was lost.
    int ticks = 0;
    events.onTick = [&] {
        if (++ticks == 200) {
            window->destroy();
        }
    };
    window->startTimer(1);
    EXPECT_EQ(window->run(), 0);
    EXPECT_TRUE(closeSeen);
    EXPECT_TRUE(changeSeen);
    EXPECT_LT(ticks, 200);
}

TEST_F(NativeWindowPosixTest, DestroyBeforeTheLoopEndsItAtOnce) {
    window->show();
    window->destroy();
    EXPECT_EQ(events.sequence.back(), 'D');
    EXPECT_EQ(window->run(), 0);
    // A window that is gone ignores everything asked of it.
    window->invalidate();
    window->startTimer(5);
    window->show();
    EXPECT_EQ(events.sequence.back(), 'D');
}

TEST_F(NativeWindowPosixTest, ScaleOverrideReachesTheWindow) {
    ::setenv("QUILLMERE_LAUNCHER_SCALE", "1.5", 1);
    std::string error;
    NativeWindowOptions options;
    options.title = "Quillmere scaled test window";
    options.width = 480;
    options.height = 300;
    RecordingEvents scaledEvents;
    auto scaled = createNativeWindow(options, scaledEvents, error);
    ::unsetenv("QUILLMERE_LAUNCHER_SCALE");
    ASSERT_NE(scaled, nullptr) << error;
    EXPECT_DOUBLE_EQ(scaled->scale(), 1.5);
    EXPECT_DOUBLE_EQ(primaryDisplayScale(), 1.0);  // Xvfb at 96 DPI
}

}  // namespace
}  // namespace qm::os
