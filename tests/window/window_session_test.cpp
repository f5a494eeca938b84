// The window's whole life with a fake backend: start order, the loop, and the stop order.

#include <gtest/gtest.h>

#include <algorithm>

#include "launcher/platform/instance.h"
#include "launcher/window/run_launcher_window.h"
#include "launcher/window/window_session.h"
#include "window/window_test_support.h"

namespace qm {
namespace {

// The single-instance lock as the session sees it: only whether it still answers.
class RecordingLock : public os::InstanceLock {
  public:
    // Holds a reference to the journal, so the journal must outlive the lock; here it is the
    // fixture's member and the lock is local to a test.
    explicit RecordingLock(std::vector<std::string>& journal) : journal_(journal) {}
    // Never reports an activation request, so the session never sees a second start asking to be
    // brought forward.
    bool takeActivationRequest() override { return false; }
    std::intptr_t activationHandle() const override { return -1; }
    // The only call this lock journals, so its place next to "stopUpdateRun" is what the first
    // test checks.
    void stopAnswering() override { journal_.push_back("stopAnswering"); }

  private:
    std::vector<std::string>& journal_;
};

class WindowSessionTest : public test::WindowFixture {
  protected:
    // A backend whose window is a fake that runs `script` as its loop.
    WindowBackend backend(double displayScale,
                          std::function<void(test::FakeNativeWindow&)> script) {
        // The primary scale is fixed at 1.0, so any displayScale other than 1.0 makes the display
        // differ from the primary one.
        WindowBackend b;
        b.primaryScale = [] { return 1.0; };
        // displayScale and script are captured by value, so the lambda stays valid after backend()
        // returns; `this` is captured to fill `options` and `journal`.
        b.createWindow = [this, displayScale, script](const os::NativeWindowOptions& o,
                                                      os::WindowEvents& events, std::string&) {
            // Keeps the options the session asked for, so tests can check the class name, title
            // and size.
            options = o;
            auto made = std::make_unique<test::FakeNativeWindow>(&events);
            made->displayScale = displayScale;
            made->journal = &journal;
            made->script = script;
            // A value distinct from 0 and 1, so the test can tell that the session returns the
            // loop's own code.
            made->exitCode = 3;
            return std::unique_ptr<os::NativeWindow>(std::move(made));
        };
        return b;
    }

    os::NativeWindowOptions options;
};

TEST_F(WindowSessionTest, StartsShowsRunsAndStopsInOrder) {
    int postsSeenInLoop = 0;
    // At scale 1.25 the window becomes 960×1.25 = 1200 by 560×1.25 = 700, which is the "resize
    // 1200x700" entry.
    const WindowBackend b = backend(1.25, [&](test::FakeNativeWindow& window) {
        window.record("loop");
        // Reporting the first frame from inside the loop is what produces "startUpdateRun check"
        // and "stopTimer" after "loop".
        window.events->firstFrameShown();
        // Read while the window is still alive, before the close tears it down.
        postsSeenInLoop = window.statePosts.load();
        window.events->closeRequested();
    });
    RecordingLock lock(journal);
    // Here the lock is real; the other tests pass nullptr, so the session must also work without
    // one.
    const int code = runWindowSession(*app, &lock, b, recordingServices());

    EXPECT_EQ(code, 3) << "the loop's code";
    EXPECT_EQ(options.className, "QuillmereLauncherWindow");
    EXPECT_EQ(options.title, "Quillmere KV");
    EXPECT_EQ(options.width, 960);
    EXPECT_EQ(options.height, 560);
    EXPECT_EQ(journal, (std::vector<std::string>{
                           // The display's scale differs from the primary one.
                           "resize 1200x700",
                           // The timer is the workers' deadline should no frame ever show.
                           "startTimer 33", "show", "run", "loop",
                           // The first frame is on the screen: the workers and the check start.
                           "startUpdateRun check", "stopTimer",
                           // The close: the window goes at once,
                           "hide", "destroy", "stopTimer",
                           // and after the loop a later start is no longer answered before
                           // the workers are stopped behind it.
                           "stopAnswering", "stopUpdateRun"}));
    EXPECT_GE(postsSeenInLoop, 1) << "the workers' notifications reach the shown window";

    // The fake window is gone: a late change must not reach it.
    app->updateSnapshot([](LauncherSnapshot& s) { s.headline = "late"; });
    notifyStateChanged();
}

TEST_F(WindowSessionTest, AWindowOnThePrimaryScaleIsNotResized) {
    const WindowBackend b =
        backend(1.0, [](test::FakeNativeWindow& window) { window.events->closeRequested(); });
    // Runs with no lock at all.
    runWindowSession(*app, nullptr, b, recordingServices());
    // rfind with position 0 is a prefix test, so this matches any "resize WxH" entry.
    EXPECT_TRUE(std::none_of(journal.begin(), journal.end(),
                             [](const std::string& call) { return call.rfind("resize", 0) == 0; }));
    EXPECT_EQ(recorded("show"), 1);
}

TEST_F(WindowSessionTest, AWindowThatFailsOnceIsCreatedAgainAfterAPause) {
    WindowBackend b = backend(1.0, [](test::FakeNativeWindow& w) { w.events->closeRequested(); });
    int tries = 0;
    // The init-capture copies the original createWindow before b.createWindow is overwritten;
    // capturing b.createWindow by reference would make the lambda call itself.
    b.createWindow = [&tries, make = b.createWindow](const os::NativeWindowOptions& o,
                                                     os::WindowEvents& events, std::string& error) {
        // Only the first try fails; the second goes on to the ordinary fake window.
        if (++tries == 1) {
            error = "The window could not be created (error 2)";
            return std::unique_ptr<os::NativeWindow>();
        }
        return make(o, events, error);
    };
    b.pauseBeforeRetry = [this] { record("pause"); };
    b.showErrorBox = [this](const std::string&, const std::string&) { record("box"); };

    EXPECT_EQ(runWindowSession(*app, nullptr, b, recordingServices()), 3);
    EXPECT_EQ(tries, 2);
    ASSERT_GE(journal.size(), 2u);
    // "pause" comes first, before any call the window makes, so the pause comes between the failed
    // try and the second one.
    EXPECT_EQ(journal[0], "pause");
    EXPECT_EQ(recorded("show"), 1);
    // A single failure that is followed by a success shows no box.
    EXPECT_EQ(recorded("box"), 0);
}

TEST_F(WindowSessionTest, AWindowThatCannotBeCreatedShowsTheBoxEndsWithOneAndStartsNothing) {
    // Built by hand so that no try ever yields a window.
    WindowBackend b;
    b.primaryScale = [] { return 1.0; };
    int tries = 0;
    b.createWindow = [&tries](const os::NativeWindowOptions&, os::WindowEvents&,
                              std::string& error) {
        ++tries;
        error = "no display";
        return std::unique_ptr<os::NativeWindow>();
    };
    b.pauseBeforeRetry = [this] { record("pause"); };
    std::vector<std::pair<std::string, std::string>> boxes;
    b.showErrorBox = [&boxes](const std::string& caption, const std::string& text) {
        boxes.emplace_back(caption, text);
    };
    ::testing::internal::CaptureStderr();
    // The code is 1 after the second try also fails.
    EXPECT_EQ(runWindowSession(*app, nullptr, b, recordingServices()), 1);
    // stderr is captured so the message can also be found in what the session prints.
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Exactly two tries, which means a single retry.
    EXPECT_EQ(tries, 2);
    // Only the pause between the tries is journalled: neither "startUpdateRun" nor any window call
    // appears.
    EXPECT_EQ(journal, std::vector<std::string>{"pause"}) << "no worker was started";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "Quillmere Launcher");
    // The box puts a blank line between the lead and the error, while the log and stderr join them
    // with ": ".
    EXPECT_EQ(boxes[0].second, "The launcher window could not be created:\n\nno display");
    EXPECT_NE(test::readText(dir.file("launcher.log"))
                  .find("[ERROR] The launcher window could not be created: no display"),
              std::string::npos);
    EXPECT_NE(said.find("The launcher window could not be created: no display"), std::string::npos)
        << said;
}

TEST_F(WindowSessionTest, DrawingThatCannotStartShowsTheBoxBeforeAnyWindowOrWorker) {
    WindowBackend b = backend(1.0, [](test::FakeNativeWindow& w) { w.events->closeRequested(); });
    // Drawing fails before any window is requested.
    b.startDrawing = [](std::string& error) {
        error = "GDI+ start-up failed: GenericError";
        return false;
    };
    std::vector<std::string> boxes;
    b.showErrorBox = [&boxes](const std::string&, const std::string& text) {
        boxes.push_back(text);
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(runWindowSession(*app, nullptr, b, recordingServices()), 1);
    ::testing::internal::GetCapturedStderr();
    // An empty journal means no show, no pause and no update run.
    EXPECT_TRUE(journal.empty()) << "no window shown, no update run started";
    EXPECT_EQ(boxes,
              std::vector<std::string>{
                  "The launcher cannot draw its window:\n\nGDI+ start-up failed: GenericError"});
}

}  // namespace
}  // namespace qm
