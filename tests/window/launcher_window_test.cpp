// The window's input: what counts as a click, the guards of each target, links, keys, the
// wheel and the mouse-over state, driven through the fake native window.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "launcher/window/scaling.h"
#include "window/window_test_support.h"

namespace qm {
namespace {

using test::centre;
using test::makeReady;

// WindowFixture supplies the fake window, the recording journal, the snapshot and click helpers
// the tests below use.
class LauncherWindowTest : public test::WindowFixture {};

// A press on one target and a release on another act on neither. The release clears the pressed
// target either way.
TEST_F(LauncherWindowTest, AClickActsOnlyWhenPressAndReleaseHitTheSameTarget) {
    makeWindow();
    setSnapshot(makeReady);

    // With two points, the press lands in the first button and the release in the second.
    click(centre(rects().playButton), centre(rects().repairButton));
    click(centre(rects().repairButton), centre(rects().playButton));
    // The message runs only when the expectation fails, so front() is never called on an empty
    // journal.
    EXPECT_TRUE(journal.empty()) << journal.front();
    EXPECT_EQ(window->view().pressed, HitTarget::None) << "released is released";

    // The background is no target: press and release there does nothing either.
    click(rects().statusLine);
    EXPECT_TRUE(journal.empty());

    // Press and release in the same button make one click, and Repair starts exactly one repair
    // run.
    click(rects().repairButton);
    EXPECT_EQ(journal, std::vector<std::string>{"startUpdateRun repair"});
}

// The pressed look lasts until release. The release keeps the hover on Play and asks for at least
// one repaint to show the change.
TEST_F(LauncherWindowTest, ThePressedTargetIsShownUntilTheButtonIsReleased) {
    makeWindow();
    const test::Point play = centre(rects().playButton);
    window->mouseMoved(play.x, play.y);
    window->buttonDown(play.x, play.y);
    EXPECT_TRUE(window->view().pressedOn(HitTarget::Play));
    const int before = fake.invalidations;
    window->buttonUp(play.x, play.y);
    EXPECT_FALSE(window->view().pressedOn(HitTarget::Play));
    EXPECT_EQ(window->view().hover, HitTarget::Play) << "release does not change the hover";
    EXPECT_GE(fake.invalidations, before + 1);
}

// One Play scenario. calls is the journal expected after the click, with timer start and stop
// calls removed, and notice is the text expected in the view afterwards.
struct PlayCase {
    const char* name;
    std::function<void(LauncherSnapshot&)> snapshot;
    // Applied after the first copy, before the second.
    std::function<void(LauncherSnapshot&)> changeAfterFirstCopy;
    bool clientRunning = false;
    std::string startError;
    bool closeOnPlay = true;
    std::vector<std::string> calls;  // besides isGameClientRunning/startGameClient details
    std::string notice;
};

// A ready Play checks that the client is not running, then paints once so the starting state
// shows. Only then does it start the client, and afterwards it closes or minimises as configured.
// Retry starts a check run instead. A guard that fails on either copy, a running client or a
// failed start stops the sequence, leaving the notice shown in each case.
TEST_F(LauncherWindowTest, PlayPassesItsGuardTwiceBeforeStartingTheClient) {
    auto busy = [](LauncherSnapshot& s) {
        makeReady(s);
        s.busy = true;
    };
    const std::string client = "isGameClientRunning " + app->config.clientPath;
    const std::string start =
        "startGameClient " + app->config.clientPath + " in " + app->config.installDir;
    const std::vector<PlayCase> cases = {
        {"ready, closes the launcher",
         makeReady,
         nullptr,
         false,
         "",
         true,
         {client, "repaintNow", start, "postClose"},
         ""},
        {"ready, minimises the launcher",
         makeReady,
         nullptr,
         false,
         "",
         false,
         {client, "repaintNow", start, "minimize"},
         ""},
        {"retry restarts the check",
         [](LauncherSnapshot& s) {
             s.phase = LauncherPhase::Error;
             s.canRetry = true;
             s.canPlay = false;
         },
         nullptr,
         false,
         "",
         true,
         {"startUpdateRun check"},
         ""},
        {"not ready",
         [](LauncherSnapshot& s) { s.canPlay = false; },
         nullptr,
         false,
         "",
         true,
         {},
         ""},
        {"busy", busy, nullptr, false, "", true, {}, ""},
        {"became busy between the copies",
         makeReady,
         [](LauncherSnapshot& s) { s.busy = true; },
         false,
         "",
         true,
         {},
         "The game is not ready yet."},
        {"lost Play between the copies",
         makeReady,
         [](LauncherSnapshot& s) { s.canPlay = false; },
         false,
         "",
         true,
         {},
         "The game is not ready yet."},
        {"already running",
         makeReady,
         nullptr,
         true,
         "",
         true,
         {client},
         "Quillmere is already running."},
        {"start fails",
         makeReady,
         nullptr,
         false,
         "The game could not be started (test).",
         true,
         {client, "repaintNow", start},
         "The game could not be started (test)."},
    };
    // Every case starts from a fresh window and cleared records, with the copy counter and hook
    // reset, so no state leaks from the case before.
    for (const PlayCase& c : cases) {
        SCOPED_TRACE(c.name);
        journal.clear();
        fake.calls.clear();
        copies = 0;
        afterCopy = nullptr;
        app->config.closeLauncherOnPlay = c.closeOnPlay;
        clientRunning = c.clientRunning;
        clientStartError = c.startError;
        makeWindow();
        // makeReady runs first, so each case's lambda only states what differs from a ready
        // launcher.
        setSnapshot([&](LauncherSnapshot& s) {
            makeReady(s);
            c.snapshot(s);
        });
        if (c.changeAfterFirstCopy) {
            // afterCopy sees each snapshot copy's number. Changing the snapshot after copy 1 makes
            // the second guard see a state the first did not, which must block the start with the
            // notice.
            afterCopy = [&](int n) {
                if (n == 1) {
                    setSnapshot(c.changeAfterFirstCopy);
                }
            };
        }

        click(rects().playButton);

        std::vector<std::string> calls = journal;
        // Timer starts and stops are dropped, so only the Play path itself is compared.
        std::erase_if(calls, [](const std::string& call) {
            return call.rfind("startTimer", 0) == 0 || call == "stopTimer";
        });
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(window->view().notice, c.notice);
        // The button says the game is starting only while the window is about to go.
        EXPECT_EQ(window->view().gameStarting,
                  c.closeOnPlay && !c.calls.empty() && c.calls.back() == "postClose");
    }
}

// The button shows that the game is starting from before the (possibly slow) start until the
// window goes, and a second click meanwhile starts nothing more.
TEST_F(LauncherWindowTest, PlayShowsTheGameStartingBeforeTheStartAndUntilTheWindowGoes) {
    makeWindow();
    setSnapshot(makeReady);
    WindowServices services = recordingServices();
    bool startingWhenStarted = false;
    // The start service records gameStarting at the moment of the start, to prove the button
    // changed before the possibly slow call.
    services.startGameClient = [&](const std::string&, const std::string&, std::string&) {
        startingWhenStarted = window->view().gameStarting;
        record("startGameClient");
        return true;
    };
    // A new window is built with these services. The fake's events point at it, so run can report
    // the window's destruction to it.
    window = std::make_unique<LauncherWindow>(*app, services);
    window->attach(&fake);
    fake.events = window.get();

    click(rects().playButton);
    EXPECT_TRUE(startingWhenStarted);
    EXPECT_TRUE(window->view().gameStarting);
    // A second click and Enter while the game is starting must neither start the client again nor
    // post a second close.
    click(rects().playButton);
    window->keyDown(os::Key::Return);
    EXPECT_EQ(recorded("startGameClient"), 1);
    EXPECT_EQ(recorded("postClose"), 1);
}

// Enter returns true even when Play is disabled: the key is handled but nothing acts.
TEST_F(LauncherWindowTest, EnterReachesPlayThroughTheSameGuard) {
    makeWindow();
    setSnapshot([](LauncherSnapshot& s) { s.canPlay = false; });
    EXPECT_TRUE(window->keyDown(os::Key::Return));
    EXPECT_TRUE(journal.empty()) << "Play is disabled";

    setSnapshot(makeReady);
    EXPECT_TRUE(window->keyDown(os::Key::Return));
    EXPECT_EQ(recorded("postClose"), 1);
}

// Repair starts a run only when neither busy nor closing. The hand cursor over it appears in
// exactly the cases where it would act.
TEST_F(LauncherWindowTest, RepairIsIgnoredWhileBusyOrClosing) {
    struct Case {
        const char* name;
        bool busy;
        bool closeRequested;
        int runs;
    };
    for (const Case& c : {Case{"idle", false, false, 1}, Case{"busy", true, false, 0},
                          Case{"closing", false, true, 0}}) {
        SCOPED_TRACE(c.name);
        journal.clear();
        makeWindow();
        setSnapshot([&](LauncherSnapshot& s) {
            makeReady(s);
            s.busy = c.busy;
            s.closeRequested = c.closeRequested;
        });
        click(rects().repairButton);
        EXPECT_EQ(recorded("startUpdateRun repair"), c.runs);
        EXPECT_EQ(window->cursorAt(centre(rects().repairButton).x, centre(rects().repairButton).y),
                  c.runs == 1 ? os::Cursor::Hand : os::Cursor::Arrow);
    }
}

TEST_F(LauncherWindowTest, LinksLeaveOnlyAsHttps) {
    struct Case {
        const char* name;
        std::string configJson;
        HitTarget target;
        std::string opened;  // empty: nothing opened
        std::string notice;
    };
    const std::string discordMissing = "Discord link not configured (launcher.json links.discord).";
    const std::string instagramMissing =
        "Instagram link not configured (launcher.json links.instagram).";
    const std::vector<Case> cases = {
        {"discord", R"({"links":{"discord":"https://discord.gg/quill"}})", HitTarget::Discord,
         "https://discord.gg/quill", ""},
        {"instagram", R"({"links":{"instagram":"https://instagram.com/q"}})", HitTarget::Instagram,
         "https://instagram.com/q", ""},
        {"discord unset", R"({})", HitTarget::Discord, "", discordMissing},
        {"instagram over http", R"({"links":{"instagram":"http://instagram.com/q"}})",
         HitTarget::Instagram, "", instagramMissing},
        {"scheme in capitals", R"({"links":{"discord":"HTTPS://discord.gg/q"}})",
         HitTarget::Discord, "", discordMissing},
        {"scheme alone is too short", R"({"links":{"discord":"https:/"}})", HitTarget::Discord, "",
         discordMissing},
        {"register", R"({"registerUrl":"https://quillmere.example/join"})",
         HitTarget::CreateAccount, "https://quillmere.example/join", ""},
        {"register over http: silent", R"({"registerUrl":"http://quillmere.example/join"})",
         HitTarget::CreateAccount, "", ""},
        {"register a script: silent", R"({"registerUrl":"javascript:void 0"})",
         HitTarget::CreateAccount, "", ""},
        // The browser reads the host of these as evil.example.
        {"discord host with a backslash",
         R"({"links":{"discord":"https://evil.example\\.discord.gg/"}})", HitTarget::Discord, "",
         discordMissing},
        {"register with user information",
         R"({"registerUrl":"https://quillmere.example@evil.example/"})", HitTarget::CreateAccount,
         "", ""},
        {"register with a control character",
         R"({"registerUrl":"https://evil.example\u0001.quillmere.example/"})",
         HitTarget::CreateAccount, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig(c.configJson);
        journal.clear();
        makeWindow();
        window->activateTarget(c.target);
        // When nothing should open, the exact count is 0 and, further, no openLink call of any
        // kind may appear.
        EXPECT_EQ(recorded("openLink " + c.opened), c.opened.empty() ? 0 : 1);
        if (c.opened.empty()) {
            EXPECT_TRUE(std::none_of(journal.begin(), journal.end(), [](const std::string& call) {
                return call.rfind("openLink", 0) == 0;
            }));
        }
        EXPECT_EQ(window->view().notice, c.notice);
    }
}

// Without a register link the account button's rectangle is empty, and activating its target does
// nothing. With one, the button is hit, shows the hand and opens the link.
TEST_F(LauncherWindowTest, TheAccountButtonExistsOnlyWithARegisterLink) {
    makeWindow();
    ASSERT_TRUE(rects().accountButton.empty());
    window->activateTarget(HitTarget::CreateAccount);
    EXPECT_TRUE(journal.empty());

    writeConfig(R"({"registerUrl":"https://quillmere.example/join"})");
    makeWindow();
    ASSERT_FALSE(rects().accountButton.empty());
    const test::Point account = centre(rects().accountButton);
    EXPECT_EQ(window->hitTest(account.x, account.y), HitTarget::CreateAccount);
    EXPECT_EQ(window->cursorAt(account.x, account.y), os::Cursor::Hand);
    click(rects().accountButton);
    EXPECT_EQ(recorded("openLink https://quillmere.example/join"), 1);
}

// The workers and the first check wait for the first frame; a window that is never painted
// starts them on the animation timer's deadline, and one closed first never starts them.
TEST_F(LauncherWindowTest, TheWorkersStartWithTheFirstFrameOrAtTheDeadline) {
    struct Case {
        const char* name;
        std::function<void(LauncherWindow&)> events;
        bool started;
    };
    const Case cases[] = {
        {"the first frame", [](LauncherWindow& w) { w.firstFrameShown(); }, true},
        {"ticks before the deadline",
         [this](LauncherWindow& w) {
             // One millisecond short of kWorkersLatestMs, a tick starts nothing and asks for no
             // area repaint, since no frame has been shown.
             now += kWorkersLatestMs - 1;
             w.timerTick();
             EXPECT_EQ(fake.areaInvalidations.size(), 0u) << "no repaint before the first frame";
         },
         false},
        {"a tick at the deadline",
         [this](LauncherWindow& w) {
             now += kWorkersLatestMs - 1;
             w.timerTick();
             // The tick that reaches the deadline exactly starts the workers.
             now += 1;
             w.timerTick();
         },
         true},
        {"a second first frame",
         [](LauncherWindow& w) {
             // A repeated first frame must not start a second check run.
             w.firstFrameShown();
             w.firstFrameShown();
         },
         true},
        {"closed before the first frame",
         [](LauncherWindow& w) {
             // A close request before the first frame stops both the frame and later ticks from
             // starting anything.
             w.closeRequested();
             w.firstFrameShown();
             w.timerTick();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal.clear();
        fake.areaInvalidations.clear();
        LauncherWindow& w = makeWindow();
        // Arming the start also runs the timer for the deadline, yet no check run or patch-notes
        // fetch has begun.
        w.startWorkersAfterFirstFrame();
        EXPECT_TRUE(w.timerRunning()) << "the deadline needs the timer";
        EXPECT_EQ(recorded("startUpdateRun check"), 0);
        EXPECT_EQ(w.changelog().copyState().status, ChangelogStatus::NotStarted);

        c.events(w);
        EXPECT_EQ(recorded("startUpdateRun check"), c.started ? 1 : 0);
        EXPECT_EQ(w.changelog().copyState().status != ChangelogStatus::NotStarted, c.started);
        EXPECT_EQ(w.workersPending(), !c.started);
        // Workers are stopped before the next case builds a new window.
        w.stopWorkers();
    }
}

// Both title-bar buttons act through the native window. The close is only posted, so closing()
// stays false here.
TEST_F(LauncherWindowTest, TitleBarTargetsMinimiseAndClose) {
    makeWindow();
    click(rects().minimizeButton);
    click(rects().closeButton);
    EXPECT_EQ(journal, (std::vector<std::string>{"minimize", "postClose"}));
    EXPECT_FALSE(window->closing()) << "the close happens when the loop delivers it";
}

// Escape is handled only when it closes an open overlay. Enter is handled only with the overlay
// closed, where it reaches Play. Every other case is left to default processing and changes
// nothing.
TEST_F(LauncherWindowTest, KeysGoToDefaultProcessingOutsideTheirRules) {
    struct Case {
        const char* name;
        bool overlayOpen;
        os::Key key;
        bool handled;
        bool overlayAfter;
        bool playActivated;
    };
    const std::vector<Case> cases = {
        {"Escape closes the overlay", true, os::Key::Escape, true, false, false},
        {"Escape with the overlay closed", false, os::Key::Escape, false, false, false},
        {"Enter with the overlay open", true, os::Key::Return, false, true, false},
        {"Enter plays", false, os::Key::Return, true, false, true},
        {"another key", false, os::Key::Other, false, false, false},
        {"another key over the overlay", true, os::Key::Other, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal.clear();
        makeWindow();
        setSnapshot(makeReady);
        if (c.overlayOpen) {
            // The overlay is opened through its button. The journal is cleared again, so only the
            // key's effects are compared.
            window->activateTarget(HitTarget::Changelog);
        }
        journal.clear();
        EXPECT_EQ(window->keyDown(c.key), c.handled);
        EXPECT_EQ(window->view().changelogOpen, c.overlayAfter);
        // No key case may move the overlay's scroll.
        EXPECT_EQ(window->view().changelogScroll, 0);
        EXPECT_EQ(recorded("postClose"), c.playActivated ? 1 : 0);
    }
}

// Rectangles are half-open: their left and top edges hit, their right and bottom edges do not. The
// panel is a target only while the overlay is open. The link buttons are tested before it.
TEST_F(LauncherWindowTest, HitTestingFollowsTheOverlayAndTheEdges) {
    makeWindow();
    const LayoutRects r = rects();
    const test::Point play = centre(r.playButton);
    EXPECT_EQ(window->hitTest(play.x, play.y), HitTarget::Play);
    // Left and top edges belong to a rectangle, right and bottom ones do not.
    EXPECT_EQ(window->hitTest(r.closeButton.left, r.closeButton.top), HitTarget::Close);
    EXPECT_NE(window->hitTest(r.closeButton.right, r.closeButton.top), HitTarget::Close);
    EXPECT_NE(window->hitTest(r.serverCard.left, r.serverCard.bottom), HitTarget::ServerCard);
    const test::Point panel = centre(r.changelogPanel);
    EXPECT_NE(window->hitTest(panel.x, panel.y), HitTarget::ChangelogPanel) << "overlay closed";

    window->activateTarget(HitTarget::Changelog);
    ASSERT_TRUE(window->view().changelogOpen);
    EXPECT_EQ(window->hitTest(panel.x, panel.y), HitTarget::ChangelogPanel);
    const test::Point closeGlyph = centre(r.changelogClose);
    EXPECT_EQ(window->hitTest(closeGlyph.x, closeGlyph.y), HitTarget::ChangelogClose);
    // Play is checked under the panel only where this layout's panel covers it.
    if (r.changelogPanel.contains(play.x, play.y)) {
        EXPECT_EQ(window->hitTest(play.x, play.y), HitTarget::ChangelogPanel);
    }
    const test::Point changelog = centre(r.changelogButton);
    EXPECT_EQ(window->hitTest(changelog.x, changelog.y), HitTarget::Changelog)
        << "the link buttons stay above the overlay";

    // The panel is no button: it neither drags nor acts.
    EXPECT_FALSE(window->isDragArea(panel.x, panel.y));
    EXPECT_EQ(window->cursorAt(panel.x, panel.y), os::Cursor::Arrow);
    click(r.changelogPanel);
    EXPECT_TRUE(window->view().changelogOpen);
    click(r.changelogClose);
    EXPECT_FALSE(window->view().changelogOpen);
}

// Points in no target, such as the corner, the sidebar logo and the details card, drag the window.
// Buttons and cards that act do not.
TEST_F(LauncherWindowTest, EveryPixelOutsideTheTargetsDragsTheWindow) {
    makeWindow();
    const LayoutRects r = rects();
    EXPECT_TRUE(window->isDragArea(0, 0));
    EXPECT_TRUE(window->isDragArea(centre(r.sidebarLogo).x, centre(r.sidebarLogo).y));
    EXPECT_TRUE(window->isDragArea(centre(r.detailsCard).x, centre(r.detailsCard).y));
    EXPECT_FALSE(window->isDragArea(centre(r.closeButton).x, centre(r.closeButton).y));
    EXPECT_FALSE(window->isDragArea(centre(r.serverCard).x, centre(r.serverCard).y));
    EXPECT_EQ(window->cursorAt(0, 0), os::Cursor::Arrow);
}

// The hand shows when Play can play and the launcher is not busy, or when a retry is possible even
// while busy.
TEST_F(LauncherWindowTest, PlayShowsTheHandOnlyWhenItWouldAct) {
    struct Case {
        bool canPlay;
        bool canRetry;
        bool busy;
        os::Cursor cursor;
    };
    for (const Case& c :
         {Case{true, false, false, os::Cursor::Hand}, Case{true, false, true, os::Cursor::Arrow},
          Case{false, true, true, os::Cursor::Hand},
          Case{false, false, false, os::Cursor::Arrow}}) {
        SCOPED_TRACE(::testing::Message() << c.canPlay << c.canRetry << c.busy);
        makeWindow();
        setSnapshot([&](LauncherSnapshot& s) {
            s.canPlay = c.canPlay;
            s.canRetry = c.canRetry;
            s.busy = c.busy;
        });
        const test::Point play = centre(rects().playButton);
        EXPECT_EQ(window->cursorAt(play.x, play.y), c.cursor);
    }
}

// Two moves inside Play repaint once and two leaves repaint once more, since only a change of the
// hover target invalidates.
TEST_F(LauncherWindowTest, HoverRepaintsOnlyWhenItChanges) {
    makeWindow();
    const os::PixelRect play = rects().playButton;
    window->mouseMoved(play.left + 1, play.top + 1);
    window->mouseMoved(play.left + 2, play.top + 2);
    EXPECT_EQ(window->view().hover, HitTarget::Play);
    EXPECT_EQ(fake.invalidations, 1);
    window->mouseLeft();
    window->mouseLeft();
    EXPECT_EQ(window->view().hover, HitTarget::None);
    EXPECT_EQ(fake.invalidations, 2);
}

// Patch notes from the cached copy (no update service is configured), many entries long, so
// that the overlay can scroll.
class ChangelogOverlayTest : public test::WindowFixture {
  protected:
    // Writes 40 entries, versions 1.0 to 1.39, each with three changes, as a JSON array in the
    // cached patch-notes file.
    void writeCachedNotes() {
        std::string entries;
        for (int i = 0; i < 40; ++i) {
            entries += std::string(i == 0 ? "" : ",") + R"({"version":"1.)" + std::to_string(i) +
                       R"(","title":"Notes","changes":["a","b","c"]})";
        }
        test::writeText(dir.file("launcher/state/changelog.json"), "[" + entries + "]");
    }

    // Runs `begin`, which starts a patch-notes fetch, and waits until the fetch has published.
    void awaitFetch(const std::function<void()>& begin) {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        window->changelog().onChanged = [&] {
            if (!window->changelog().copyState().loading) {
                std::lock_guard<std::mutex> lock(mutex);
                finished = true;
                done.notify_all();
            }
        };
        begin();
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return finished; }))
            << "the patch notes fetch did not end";
        // The lock is released before stop. The callback takes the same mutex, and joining the
        // fetch thread while holding it could deadlock.
        lock.unlock();
        // Joins the fetch thread, so that the callback above is no longer used.
        window->changelog().stop();
    }

    // Opens the overlay over the cached notes and paints it once, which sets the scroll range.
    void openOverlay() {
        writeCachedNotes();
        awaitFetch([&] { window->activateTarget(HitTarget::Changelog); });
        ASSERT_FALSE(window->changelog().copyState().entries.empty());
        test::NullCanvas canvas;
        window->paint(canvas);
        // The range must exceed three scaled notches, so the steps below stay inside it and do not
        // clamp.
        ASSERT_GT(window->view().changelogScrollMax, 3 * px(64, window->scale()));
    }

    std::string seenPath() const { return dir.file("launcher/state/changelog-seen.txt"); }
};

TEST_F(ChangelogOverlayTest, TheWheelScrollsTheOpenOverlayWithinItsRange) {
    makeWindow();
    // With the overlay closed the wheel returns false and asks for no repaint.
    EXPECT_FALSE(window->wheel(-120)) << "without the overlay the wheel is not ours";
    EXPECT_EQ(fake.invalidations, 0);

    openOverlay();
    const int max = window->view().changelogScrollMax;
    // A -120 notch scrolls 64 down and a -60 half notch 32 more, giving 96. Huge deltas clamp to 0
    // and to changelogScrollMax.
    EXPECT_TRUE(window->wheel(-120));
    EXPECT_EQ(window->view().changelogScroll, 64);
    EXPECT_TRUE(window->wheel(-60));
    EXPECT_EQ(window->view().changelogScroll, 96) << "half a notch, half a step";
    EXPECT_TRUE(window->wheel(120 * 1000));
    EXPECT_EQ(window->view().changelogScroll, 0);
    EXPECT_TRUE(window->wheel(-120 * 1000));
    EXPECT_EQ(window->view().changelogScroll, max);

    // The paint after the scale change recomputes the range. One notch is then 64 * 1.25 = 80
    // pixels.
    window->scaleChanged(1.25, 0, 0);
    test::NullCanvas canvas;
    window->paint(canvas);
    window->wheel(120 * 1000);
    window->wheel(-120);
    EXPECT_EQ(window->view().changelogScroll, 80) << "one notch is 64 units at any scale";

    // Closing and opening again starts at the top.
    window->activateTarget(HitTarget::Changelog);
    EXPECT_FALSE(window->view().changelogOpen);
    EXPECT_EQ(window->view().changelogScroll, 0);
}

// Notes that arrive while the overlay is open are marked seen. The seen file then names the first
// entry's version and title.
TEST_F(ChangelogOverlayTest, NotesArrivingWhileTheOverlayIsOpenAreMarkedSeen) {
    makeWindow();
    // Opened while there are no notes at all: nothing to mark yet.
    awaitFetch([&] { window->activateTarget(HitTarget::Changelog); });
    ASSERT_TRUE(window->view().changelogOpen);
    ASSERT_FALSE(test::fileExists(seenPath()));

    writeCachedNotes();
    awaitFetch([&] { window->changelog().start(); });
    ASSERT_TRUE(window->changelog().copyState().unseen);

    // stateChanged is where the window finds the overlay open with unseen notes and writes the
    // seen file.
    window->stateChanged();
    EXPECT_FALSE(window->changelog().copyState().unseen);
    EXPECT_EQ(test::readText(seenPath()), "1.0||Notes\n");
}

// Notes loaded while the overlay is closed stay unseen. Opening the overlay marks them seen.
TEST_F(ChangelogOverlayTest, NotesStayNewWhileTheOverlayIsClosed) {
    makeWindow();
    writeCachedNotes();
    awaitFetch([&] { window->changelog().start(); });
    window->stateChanged();
    EXPECT_TRUE(window->changelog().copyState().unseen);
    EXPECT_FALSE(test::fileExists(seenPath()));

    // Opening the overlay shows them.
    window->activateTarget(HitTarget::Changelog);
    // Opening also starts a fetch. stop joins it before the seen file is read.
    window->changelog().stop();
    EXPECT_EQ(test::readText(seenPath()), "1.0||Notes\n");
}

}  // namespace
}  // namespace qm
