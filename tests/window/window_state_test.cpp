// The window's reaction to time and to published state: the animation timer, notices, the
// coalesced state-change request, the close order and scale changes.

#include <gtest/gtest.h>

#include "launcher/window/run_launcher_window.h"
#include "launcher/window/scaling.h"
#include "window/window_test_support.h"

namespace qm {
namespace {

using test::makeReady;

class WindowStateTest : public test::WindowFixture {
  protected:
    // Filters the fake's own call list down to timer starts and stops, so a test compares only
    // those, in order.
    bool timerCallsAre(const std::vector<std::string>& expected) const {
        std::vector<std::string> timer;
        for (const std::string& call : fake.calls) {
            // Prefix match, because a start carries its interval, as in "startTimer 33".
            if (call.rfind("startTimer", 0) == 0 || call == "stopTimer") {
                timer.push_back(call);
            }
        }
        return timer == expected;
    }
};

TEST_F(WindowStateTest, TheTimerRunsOnlyForAnIndeterminateBarInItsPhases) {
    struct Case {
        LauncherPhase phase;
        bool animates;
    };
    // Each phase is paired with whether an indeterminate, busy bar animates in it.
    const std::vector<Case> cases = {
        {LauncherPhase::Starting, true},        {LauncherPhase::Restoring, true},
        {LauncherPhase::WaitingForGame, false}, {LauncherPhase::Checking, true},
        {LauncherPhase::Verifying, false},      {LauncherPhase::Downloading, false},
        {LauncherPhase::Installing, true},      {LauncherPhase::UpdatingLauncher, true},
        {LauncherPhase::Ready, false},          {LauncherPhase::ReadyOffline, false},
        {LauncherPhase::Maintenance, false},    {LauncherPhase::Error, false},
    };
    for (const Case& c : cases) {
        // Names the phase's number in any failure, since the loop runs every case in one test.
        SCOPED_TRACE(static_cast<int>(c.phase));
        // Clearing the calls before each case keeps each case's timer calls its own, since the
        // fake is shared across cases.
        fake.calls.clear();
        makeWindow();
        setSnapshot([&](LauncherSnapshot& s) {
            s.phase = c.phase;
            // busy with progress -1.0 is the indeterminate bar that the test's name refers to.
            s.busy = true;
            s.progress = -1.0;
        });
        window->stateChanged();
        EXPECT_EQ(window->timerRunning(), c.animates);

        // A known progress, or nothing running, stops it.
        setSnapshot([](LauncherSnapshot& s) { s.progress = 0.0; });
        window->stateChanged();
        EXPECT_FALSE(window->timerRunning());
        // Phases that do not animate must produce neither a start nor a stray stop.
        EXPECT_TRUE(timerCallsAre(c.animates
                                      ? std::vector<std::string>{"startTimer 33", "stopTimer"}
                                      : std::vector<std::string>{}));
    }
}

TEST_F(WindowStateTest, TicksRepaintTheContentAreaAndKeepTheAnimationsStart) {
    makeWindow();
    setSnapshot([](LauncherSnapshot& s) {
        s.phase = LauncherPhase::Checking;
        s.busy = true;
    });
    // The clock is set before the change, so the animation starts at 5000.
    now = 5000;
    window->stateChanged();
    ASSERT_TRUE(window->timerRunning());
    const int repaints = fake.invalidations;
    // The ticks fall at 5033, 5066 and 5099.
    for (int i = 1; i <= 3; ++i) {
        now += 33;
        window->timerTick();
    }
    // The ticks leave the start where it was, so the animation does not jump.
    EXPECT_EQ(window->view().animationStart, 5000u);
    EXPECT_EQ(fake.invalidations, repaints) << "a tick never repaints the whole window";
    ASSERT_EQ(fake.areaInvalidations.size(), 3u);
    // Each tick repaints only the content rectangle, not the whole window.
    EXPECT_EQ(fake.areaInvalidations.back(), window->layout().rects.content);
    EXPECT_TRUE(timerCallsAre({"startTimer 33"}));

    // makeReady clears busy, so the next tick stops the timer.
    setSnapshot(makeReady);
    now += 33;
    window->timerTick();
    EXPECT_TRUE(timerCallsAre({"startTimer 33", "stopTimer"}));
    // The stopping tick is the fourth repaint, so the last frame still gets drawn.
    EXPECT_EQ(fake.areaInvalidations.size(), 4u) << "the last tick still repaints";
}

TEST_F(WindowStateTest, ANoticeKeepsTheTimerForSixSeconds) {
    makeWindow();
    setSnapshot(makeReady);
    // The first notice appears at 10000.
    now = 10000;
    window->showNotice("Hello");
    EXPECT_EQ(window->view().notice, "Hello");
    EXPECT_TRUE(window->timerRunning());

    // 5999 ms after the notice, still inside the six seconds.
    now = 15999;
    window->timerTick();
    EXPECT_TRUE(window->timerRunning());

    // A second notice restarts the six seconds.
    window->showNotice("Again");
    // At 21000 the first notice would have expired at 16000, but the second one still holds.
    now = 21000;
    window->timerTick();
    EXPECT_TRUE(window->timerRunning());
    now = 15999 + 5999;
    window->timerTick();
    EXPECT_TRUE(window->timerRunning());

    // At exactly 6000 ms after the notice the timer stops, so the window is inclusive at 6000.
    now = 15999 + 6000;
    const std::size_t areas = fake.areaInvalidations.size();
    window->timerTick();
    EXPECT_FALSE(window->timerRunning());
    EXPECT_EQ(fake.areaInvalidations.size(), areas + 1)
        << "the tick that stops the timer repaints the notice away";
    // One start and one stop only: the second notice reuses the running timer instead of starting
    // it again.
    EXPECT_TRUE(timerCallsAre({"startTimer 33", "stopTimer"}));
}

TEST_F(WindowStateTest, TwoChangesBeforeTheRequestIsHandledGiveOneRepaintOfTheSecond) {
    makeWindow();
    // The fake becomes the post target, and each snapshot update then calls notifyStateChanged.
    publishStateTarget(&fake);
    app->setSnapshotListener(notifyStateChanged);

    setSnapshot([](LauncherSnapshot& s) { s.headline = "first"; });
    setSnapshot([](LauncherSnapshot& s) { s.headline = "second"; });
    // Two changes give one post, because the second arrives while the first request is still
    // pending.
    EXPECT_EQ(fake.statePosts.load(), 1);

    // Handling the request invalidates once, for both changes.
    window->stateChanged();
    EXPECT_EQ(fake.invalidations, 1);
    test::NullCanvas canvas;
    // paint draws from the copy made while handling, which already holds the second headline.
    window->paint(canvas);
    EXPECT_EQ(lastCopy.headline, "second");

    // Handled: the next change asks again.
    setSnapshot([](LauncherSnapshot& s) { s.headline = "third"; });
    // Once the request has been handled, a new change posts again.
    EXPECT_EQ(fake.statePosts.load(), 2);
}

TEST_F(WindowStateTest, AChangeDuringTheCopyIsNotLost) {
    makeWindow();
    publishStateTarget(&fake);
    app->setSnapshotListener(notifyStateChanged);
    setSnapshot([](LauncherSnapshot& s) { s.headline = "first"; });
    ASSERT_EQ(fake.statePosts.load(), 1);

    // A worker publishes while the window copies.
    afterCopy = [&](int n) {
        if (n == 1) {
            setSnapshot([](LauncherSnapshot& s) { s.headline = "during"; });
        }
    };
    window->stateChanged();
    // The change made during the copy gives its own post instead of being merged into the request
    // being handled.
    EXPECT_EQ(fake.statePosts.load(), 2);
}

TEST_F(WindowStateTest, ACloseRequestFromTheSnapshotClosesOnce) {
    makeWindow();
    // A close asked for through the snapshot posts a close and skips the repaint.
    setSnapshot([](LauncherSnapshot& s) { s.closeRequested = true; });
    window->stateChanged();
    EXPECT_EQ(fake.count("postClose"), 1);
    EXPECT_EQ(fake.invalidations, 0) << "a window about to close is not repainted";

    // The native close arrives next, which puts the window into its closing state.
    window->closeRequested();
    ASSERT_TRUE(window->closing());
    // The snapshot still has closeRequested set, yet neither call posts a second close.
    window->stateChanged();
    window->closeRequested();
    EXPECT_EQ(fake.count("postClose"), 1) << "no second close while closing";
    EXPECT_EQ(fake.count("destroy"), 1);
}

// The window leaves the screen at once; the workers are stopped behind it, after the loop.
TEST_F(WindowStateTest, ClosingStopsPostingThenHidesAndDestroysWithoutWaitingForTheWorkers) {
    makeWindow();
    publishStateTarget(&fake);
    app->setSnapshotListener(notifyStateChanged);
    setSnapshot([](LauncherSnapshot& s) {
        s.phase = LauncherPhase::Checking;
        s.busy = true;
    });
    window->stateChanged();
    const int posts = fake.statePosts.load();
    // Cleared so that only the calls made by the close are compared.
    journal.clear();

    window->closeRequested();
    // Only hide and destroy appear: no "stopUpdateRun", so the close does not wait for the
    // workers.
    EXPECT_EQ(journal, (std::vector<std::string>{"hide", "destroy"}));
    setSnapshot([](LauncherSnapshot& s) { s.headline = "late"; });
    // The post count is unchanged, because the window stopped being the target before it was
    // hidden.
    EXPECT_EQ(fake.statePosts.load(), posts) << "the window was unpublished first";

    // The destroy callback ends with a stopped timer, and stopping it is the fake's last call.
    window->destroyed();
    EXPECT_FALSE(window->timerRunning());
    EXPECT_EQ(fake.calls.back(), "stopTimer");
}

TEST_F(WindowStateTest, NothingIsPostedWithoutAWindow) {
    makeWindow();
    app->setSnapshotListener(notifyStateChanged);
    // The listener is set, but no target has been published yet.
    setSnapshot([](LauncherSnapshot& s) { s.headline = "before"; });
    publishStateTarget(&fake);
    // Publishing does not replay the change made earlier.
    EXPECT_EQ(fake.statePosts.load(), 0);
    setSnapshot([](LauncherSnapshot& s) { s.headline = "after"; });
    // The earlier change left no pending request that would have swallowed this one.
    EXPECT_EQ(fake.statePosts.load(), 1) << "a change without a window leaves nothing pending";
}

TEST_F(WindowStateTest, AScaleChangeRebuildsTheLayoutAtTheSuggestedPlace) {
    makeWindow();
    // The Play button's centre under the old scale.
    const test::Point oldPlay = test::centre(window->layout().rects.playButton);
    // The new scale comes with a suggested top-left of 40,30.
    window->scaleChanged(1.5, 40, 30);
    EXPECT_EQ(window->scale(), 1.5);
    // px(960, 1.5) and px(560, 1.5) give the 1440x840 that the window is moved and resized to.
    EXPECT_EQ(window->layout().width, px(960, 1.5));
    EXPECT_EQ(window->layout().height, px(560, 1.5));
    EXPECT_EQ(fake.calls.back(), "moveAndResize 40,30 1440x840");
    EXPECT_EQ(fake.invalidations, 1);
    const test::Point play = test::centre(window->layout().rects.playButton);
    EXPECT_EQ(window->hitTest(play.x, play.y), HitTarget::Play);
    // Hit testing uses the rebuilt layout, so the old centre no longer hits Play.
    EXPECT_NE(window->hitTest(oldPlay.x, oldPlay.y), HitTarget::Play);
}

}  // namespace
}  // namespace qm
