// The window's whole life with a fake backend: start order, the loop, and the stop order.

#include <gtest/gtest.h>

#include "launcher/window/run_launcher_window.h"
#include "launcher/window/window_session.h"
#include "window/window_test_support.h"

namespace qm {
namespace {

class WindowSessionTest : public test::WindowFixture {
  protected:
    // A backend whose window is a fake that runs `script` as its loop.
    WindowBackend backend(double displayScale,
                          std::function<void(test::FakeNativeWindow&)> script) {
        WindowBackend b;
        b.primaryScale = [] { return 1.0; };
        b.createWindow = [this, displayScale, script](const os::NativeWindowOptions& o,
                                                      os::WindowEvents& events, std::string&) {
            options = o;
            auto made = std::make_unique<test::FakeNativeWindow>(&events);
            made->displayScale = displayScale;
            made->journal = &journal;
            made->script = script;
            made->exitCode = 3;
            return std::unique_ptr<os::NativeWindow>(std::move(made));
        };
        return b;
    }

    os::NativeWindowOptions options;
};

TEST_F(WindowSessionTest, StartsShowsRunsAndStopsInOrder) {
    int postsSeenInLoop = 0;
    const WindowBackend b = backend(1.25, [&](test::FakeNativeWindow& window) {
        window.record("loop");
        postsSeenInLoop = window.statePosts.load();
        window.events->closeRequested();
    });
    const int code = runWindowSession(*app, nullptr, b, recordingServices());

    EXPECT_EQ(code, 3) << "the loop's code";
    EXPECT_EQ(options.className, "QuillmereLauncherWindow");
    EXPECT_EQ(options.title, "Quillmere KV");
    EXPECT_EQ(options.width, 960);
    EXPECT_EQ(options.height, 560);
    EXPECT_EQ(journal, (std::vector<std::string>{
                           // The display's scale differs from the primary one.
                           "resize 1200x700", "show", "startUpdateRun check", "run", "loop",
                           // The close.
                           "hide", "stopUpdateRun", "destroy", "stopTimer",
                           // After the loop, once more.
                           "stopUpdateRun"}));
    EXPECT_GE(postsSeenInLoop, 1) << "the workers' notifications reach the shown window";

    // The fake window is gone: a late change must not reach it.
    app->updateSnapshot([](LauncherSnapshot& s) { s.headline = "late"; });
    notifyStateChanged();
}

TEST_F(WindowSessionTest, AWindowOnThePrimaryScaleIsNotResized) {
    const WindowBackend b =
        backend(1.0, [](test::FakeNativeWindow& window) { window.events->closeRequested(); });
    runWindowSession(*app, nullptr, b, recordingServices());
    EXPECT_EQ(journal.front(), "show");
}

TEST_F(WindowSessionTest, AWindowThatCannotBeCreatedEndsWithOneAndStartsNothing) {
    WindowBackend b;
    b.primaryScale = [] { return 1.0; };
    b.createWindow = [](const os::NativeWindowOptions&, os::WindowEvents&, std::string& error) {
        error = "no display";
        return std::unique_ptr<os::NativeWindow>();
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(runWindowSession(*app, nullptr, b, recordingServices()), 1);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(journal.empty());
    EXPECT_NE(test::readText(dir.file("launcher.log"))
                  .find("[ERROR] The launcher window could not be created: no display"),
              std::string::npos);
    EXPECT_NE(said.find("The launcher window could not be created: no display"), std::string::npos)
        << said;
}

}  // namespace
}  // namespace qm
