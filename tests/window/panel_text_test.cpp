// What the panels say and when they show: the texts, colours and geometry computed before
// anything is drawn, so these run wherever the launcher builds.

#include <gtest/gtest.h>

#include "launcher/window/buttons.h"
#include "launcher/window/changelog_overlay.h"
#include "launcher/window/details_card.h"
#include "launcher/window/progress_panel.h"
#include "launcher/window/scaling.h"
#include "launcher/window/status_panels.h"
#include "launcher/window/theme.h"

namespace qm {
namespace {

// This is the separator the panel texts put between the parts of a line. The tests build their
// expected strings from it byte for byte.
const std::string kSep = "  \xC2\xB7  ";

// Builds a busy Downloading snapshot with the given progress fraction, bytes-per-second rate and
// detail text. A negative progress or zero rate lets a case leave that part out.
LauncherSnapshot downloading(double progress, double rate, const std::string& detail) {
    LauncherSnapshot s;
    s.phase = LauncherPhase::Downloading;
    s.busy = true;
    s.progress = progress;
    s.bytesPerSecond = rate;
    s.detail = detail;
    return s;
}

TEST(DetailLineText, PercentageDetailAndRateJoinedBySeparators) {
    struct Case {
        LauncherSnapshot snapshot;
        std::string expected;
    };
    LauncherSnapshot verifyingFull;
    verifyingFull.phase = LauncherPhase::Verifying;
    verifyingFull.progress = 1.7;
    LauncherSnapshot verifyingUnknown;
    verifyingUnknown.phase = LauncherPhase::Verifying;
    verifyingUnknown.progress = -1;
    verifyingUnknown.detail = "Checking files";
    LauncherSnapshot ready;
    ready.phase = LauncherPhase::Ready;
    ready.progress = 0.5;
    ready.detail = "All files are current.";
    // The percentage is truncated, not rounded: 0.423 gives 42% and 0.999 gives 99%. Rates are in
    // binary units: 2621440 / 1048576 = 2.5 MB/s and 524288 / 1024 = 512 KB/s. Progress above 1
    // shows as 100%. An empty detail is dropped together with its separator.
    const Case cases[] = {
        {downloading(0.423, 2621440, "120 of 300 files"),
         "42%" + kSep + "120 of 300 files" + kSep + "2.5 MB/s"},
        {downloading(0.999, 524288, ""), "99%" + kSep + "512 KB/s"},
        {downloading(0.5, 1048576, "x"), "50%" + kSep + "x" + kSep + "1.0 MB/s"},
        // The rate is appended even to an empty text.
        {downloading(-1, 1048576, ""), kSep + "1.0 MB/s"},
        {downloading(0.25, 0, "no rate yet"), "25%" + kSep + "no rate yet"},
        {verifyingFull, "100%"},
        {verifyingUnknown, "Checking files"},
        // Ready carries no percentage whatever its progress says.
        {ready, "All files are current."},
    };
    for (const Case& c : cases) {
        // Streaming c.expected names the failing case, since the loop gives no other label.
        EXPECT_EQ(detailLineText(c.snapshot), c.expected) << c.expected;
    }
}

TEST(ProgressBarGeometry, DeterminateFillIsTheTruncatedFractionOfTheInnerWidth) {
    for (double scale : {1.0, 1.25}) {
        const os::PixelRect track = designRect(378, 406, 440, 8, scale);
        // This is the inset between the track and the fill on every side. At scale 1.0 it is 1
        // pixel, which matches the sweep test's track.left + 1.
        const int inner = px(1, scale);
        const int w = track.width() - 2 * inner;
        const ProgressBarGeometry g =
            progressBarGeometry(downloading(0.423, 0, ""), track, scale, 0);
        ASSERT_TRUE(g.visible);
        EXPECT_EQ(g.fill.left, track.left + inner);
        // The fill width is int(progress × inner width). For example, an inner width of 438 gives
        // int(185.27) = 185.
        EXPECT_EQ(g.fill.right, track.left + inner + static_cast<int>(0.423 * w));
        EXPECT_EQ(g.fill.top, track.top + inner);
        EXPECT_EQ(g.fill.bottom, track.bottom - inner);
        EXPECT_TRUE(g.fillVisible);

        const ProgressBarGeometry full =
            progressBarGeometry(downloading(1.7, 0, ""), track, scale, 0);
        // Progress 1.7 is held to the full inner width, ending at the inset right edge.
        EXPECT_EQ(full.fill.right, track.right - inner);
        // A sliver of two pixels or less is not drawn.
        const ProgressBarGeometry sliver =
            progressBarGeometry(downloading(0.001, 0, ""), track, scale, 0);
        EXPECT_TRUE(sliver.visible);
        EXPECT_FALSE(sliver.fillVisible);
    }
}

TEST(ProgressBarGeometry, WhichPhasesShowABar) {
    struct Case {
        LauncherPhase phase;
        bool busy;
        double progress;
        bool visible;
    };
    // A bar shows for Verifying only when not busy. It shows for Checking and Installing only
    // while busy, and for UpdatingLauncher when busy with a progress. It never shows for Ready or
    // Error, whatever busy and progress say.
    const Case cases[] = {
        {LauncherPhase::Verifying, true, -1, false},  // not a phase that sweeps
        {LauncherPhase::Verifying, false, 0, true},
        {LauncherPhase::Checking, true, -1, true},
        {LauncherPhase::Checking, false, -1, false},
        {LauncherPhase::Installing, true, -1, true},
        {LauncherPhase::UpdatingLauncher, true, 0.5, true},
        {LauncherPhase::Ready, true, -1, false},
        {LauncherPhase::Ready, false, 1, false},
        {LauncherPhase::Error, true, -1, false},
    };
    const os::PixelRect track = designRect(378, 406, 440, 8, 1.0);
    for (const Case& c : cases) {
        LauncherSnapshot s;
        s.phase = c.phase;
        s.busy = c.busy;
        s.progress = c.progress;
        // The phase is streamed as its integer value, so a failure names the case.
        EXPECT_EQ(progressBarGeometry(s, track, 1.0, 0).visible, c.visible)
            << static_cast<int>(c.phase) << " busy " << c.busy << " progress " << c.progress;
    }
}

TEST(ProgressBarGeometry, SweepEntersLeftLeavesRightAndRepeatsEvery1400Ms) {
    const double scale = 1.0;
    const os::PixelRect track = designRect(378, 406, 440, 8, scale);
    LauncherSnapshot s;
    s.phase = LauncherPhase::Checking;
    s.busy = true;
    const int left = track.left + 1;
    const int w = track.width() - 2;
    // The moving segment is a quarter of the inner width, integer-divided.
    const int seg = w / 4;

    const ProgressBarGeometry start = progressBarGeometry(s, track, scale, 0);
    // At time 0 the right end is at the left edge, so the segment has no width and is not drawn.
    EXPECT_FALSE(start.fillVisible);
    const ProgressBarGeometry middle = progressBarGeometry(s, track, scale, 700);
    // The segment's right end travels from 0 to w + seg over one 1400 ms pass, so at 700 ms it is
    // halfway. For example, w = 438 gives seg = 109 and p = int(547 × 0.5) = 273. The fill then
    // spans left+164 to left+273.
    const int p = static_cast<int>((w + seg) * 0.5);
    EXPECT_EQ(middle.fill.left, left + p - seg);
    EXPECT_EQ(middle.fill.right, left + p);
    // Near the end of a pass the segment is cut at the track's inner right edge.
    const ProgressBarGeometry late = progressBarGeometry(s, track, scale, 1390);
    // At 1390 ms the right end lies past the inner width, so it is clipped to track.right - 1. The
    // left end is already beyond the middle.
    EXPECT_EQ(late.fill.right, track.right - 1);
    EXPECT_GT(late.fill.left, left + w / 2);
    // The elapsed time is taken modulo one pass, also across the clock's wrap.
    const ProgressBarGeometry again = progressBarGeometry(s, track, scale, 1400 + 700);
    // 2100 ms is 700 ms into the second pass, so it must give the same fill as 700.
    EXPECT_EQ(again.fill, middle.fill);
    const std::uint32_t animationStart = 0xFFFFFF00u;
    const std::uint32_t now = animationStart + 700;  // wrapped past zero
    // The unsigned sum wraps, so now is 444. The subtraction wraps back as well, so now -
    // animationStart is exactly 700.
    EXPECT_EQ(progressBarGeometry(s, track, scale, now - animationStart).fill, middle.fill);
}

TEST(ServerCard, StatusTextDotAndTheTargetWorthNaming) {
    ServerStatus status;
    status.state = ServerState::Online;
    status.probing = true;
    // The second target is unreachable and has a reason. The detail names that target and its
    // reason ahead of the first, reachable one.
    status.targets = {{"World", "game.example.com", 7000, true, 12, ""},
                      {"Login", "login.example.com", 7001, false, -1, "timed out"}};
    // While probing, the state text gets the separator and "checking" appended.
    EXPECT_EQ(serverCardStatus(status).text, "Online" + kSep + "checking");
    EXPECT_EQ(serverCardStatus(status).dot, theme::kStatusGood);
    EXPECT_EQ(serverCardDetail(status), "Login: timed out");

    status.targets[1] = {"Login", "login.example.com", 7001, true, 15, ""};
    // With every target reachable, the detail is the first target's name, host and port.
    EXPECT_EQ(serverCardDetail(status), "World: game.example.com:7000");
    // Unreachable without a reason: the first target with its address.
    status.targets[0].reachable = false;
    EXPECT_EQ(serverCardDetail(status), "World: game.example.com:7000");

    status.state = ServerState::Checking;
    EXPECT_EQ(serverCardStatus(status).text, "Checking...");
    status.targets.clear();
    // With no targets and a configured status, the detail is empty. A default ServerStatus instead
    // reports that no server is configured.
    EXPECT_EQ(serverCardDetail(status), "");

    ServerStatus none;
    EXPECT_EQ(serverCardStatus(none).text, "Not configured");
    EXPECT_EQ(serverCardDetail(none), "No game server in launcher.json");
}

TEST(UpdatesCard, StatusByServiceStateAndPhase) {
    struct Case {
        UpdateServiceState service;
        LauncherPhase phase;
        const char* text;
        os::Color dot;
    };
    const Case cases[] = {
        {UpdateServiceState::Waiting, LauncherPhase::WaitingForGame, "Paused while the game runs",
         theme::kStatusIdle},
        {UpdateServiceState::Waiting, LauncherPhase::Starting, "Waiting", theme::kStatusIdle},
        {UpdateServiceState::Connected, LauncherPhase::Downloading, "Installing update",
         theme::kStatusGood},
        {UpdateServiceState::Connected, LauncherPhase::Ready, "Up to date", theme::kStatusGood},
        {UpdateServiceState::Connected, LauncherPhase::Maintenance, "Maintenance",
         theme::kStatusWarn},
        {UpdateServiceState::Connected, LauncherPhase::Checking, "Connected", theme::kStatusGood},
        {UpdateServiceState::NotConfigured, LauncherPhase::Ready, "Not configured",
         theme::kStatusWarn},
        {UpdateServiceState::SecurityCheckFailed, LauncherPhase::Error, "Security check failed",
         theme::kStatusBad},
        {static_cast<UpdateServiceState>(42), LauncherPhase::Ready, "Waiting", theme::kStatusIdle},
    };
    for (const Case& c : cases) {
        LauncherSnapshot s;
        s.serviceState = c.service;
        s.phase = c.phase;
        const CardStatus status = updateServiceCardStatus(s);
        EXPECT_EQ(status.text, c.text);
        EXPECT_EQ(status.dot, c.dot) << c.text;
    }

    LauncherConfig config;
    LauncherSnapshot s;
    config.updateServiceProblem = "update.baseUrl is empty";
    // Each configuration problem is reduced to the setting to change. The index on
    // update.mirrors[1] is dropped.
    EXPECT_EQ(updateServiceCardDetail(s, config), "Set update.baseUrl in launcher.json");
    config.updateServiceProblem = "network.proxy is not a valid proxy URL";
    EXPECT_EQ(updateServiceCardDetail(s, config), "Set network.proxy in launcher.json");
    config.updateServiceProblem = "update.mirrors[1] must use https";
    EXPECT_EQ(updateServiceCardDetail(s, config), "Set update.mirrors in launcher.json");
    config.updateServiceConfigured = true;
    config.updateBaseUrl = "https://updates.example.com:8443/quillmere/";
    config.channel = "beta";
    // Once configured, the detail is the base URL's host and port, without scheme or path,
    // followed by the channel.
    EXPECT_EQ(updateServiceCardDetail(s, config), "updates.example.com:8443" + kSep + "beta");
    // Once a mirror serves, the card names it instead of the base URL.
    s.updateHost = "mirror.example.net";
    EXPECT_EQ(updateServiceCardDetail(s, config), "mirror.example.net" + kSep + "beta");
}

// The update card speaks of the next release while it is pre-loaded, in whole percents that
// reach 100 only when it is ready.
TEST(UpdateServiceCard, ShowsThePreloadOfTheNextRelease) {
    struct Case {
        PreloadState state;
        std::uint64_t done;
        std::uint64_t total;
        std::string detail;
    };
    constexpr std::uint64_t kGiB = 1ull << 30;
    // 2.6 GiB in bytes, shown as "2.6 GB", so sizes use 1024-based units.
    const std::uint64_t total = kGiB * 26 / 10;
    // done = 45% + 1 byte shows 45%. Loading with done equal to total still shows 99%, since 100%
    // is reserved for Ready. A 0-byte total shows 0% of 0 KB. One byte of 3 MiB truncates to 0%.
    // None ignores the byte counts and shows the usual host and channel.
    const std::vector<Case> cases = {
        {PreloadState::Loading, total * 45 / 100 + 1, total,
         "Pre-loading the next update: 45 % of 2.6 GB"},
        {PreloadState::Loading, total, total, "Pre-loading the next update: 99 % of 2.6 GB"},
        {PreloadState::Loading, 0, 0, "Pre-loading the next update: 0 % of 0 KB"},
        {PreloadState::Loading, 1, 3 << 20, "Pre-loading the next update: 0 % of 3.0 MB"},
        {PreloadState::Paused, total / 2, total,
         "Pre-loading the next update: 50 % of 2.6 GB (paused while the game runs)"},
        {PreloadState::Ready, total, total, "The next update is ready"},
        {PreloadState::None, 5, total, "updates.example.com" + kSep + "beta"},
    };
    LauncherConfig config;
    config.updateServiceConfigured = true;
    config.updateBaseUrl = "https://updates.example.com/quillmere/";
    config.channel = "beta";
    for (const Case& c : cases) {
        LauncherSnapshot s;
        s.phase = LauncherPhase::Ready;
        s.preloadState = c.state;
        s.preloadBytesDone = c.done;
        s.preloadBytesTotal = c.total;
        EXPECT_EQ(updateServiceCardDetail(s, config), c.detail);
    }
}

TEST(ProfileBadge, OnlyForAnythingButExactlyProduction) {
    LauncherConfig config;
    LauncherSnapshot s;
    config.profile = "production";
    // Only the exact lowercase "production" hides the badge. Any other spelling is shown as the
    // profile.
    EXPECT_EQ(profileBadgeText(s, config, false), "");
    config.profile = "Production";
    EXPECT_EQ(profileBadgeText(s, config, false), "Profile: Production");
    config.profile = "production";
    s.unsignedUpdatesAccepted = true;
    // Accepting unsigned updates overrides the profile text. The third argument switches the
    // wording to the LAN test form.
    EXPECT_EQ(profileBadgeText(s, config, false), "Development: unsigned updates accepted");
    EXPECT_EQ(profileBadgeText(s, config, true), "LAN test: unsigned updates accepted");
}

TEST(DetailsCard, PingAndVersionValues) {
    ServerStatus status;
    status.state = ServerState::Online;
    status.pingMs = 23;
    EXPECT_EQ(pingValue(status).text, "23 ms");
    EXPECT_EQ(pingValue(status).color, theme::kTextPrimary);
    status.pingMs = -1;
    // An unknown ping of -1 on an online server shows a placeholder in the secondary colour.
    // Offline replaces it with an alert text.
    EXPECT_EQ(pingValue(status).text, "\xE2\x80\x94");
    EXPECT_EQ(pingValue(status).color, theme::kTextSecondary);
    status.state = ServerState::Offline;
    EXPECT_EQ(pingValue(status).text, "Offline");
    EXPECT_EQ(pingValue(status).color, theme::kTextAlert);

    EXPECT_EQ(probeNote("TCP connect to game.example.com:7000"),
              "TCP connect to game.example.com:7000");
    // A one-word note gets a protocol prefix. A longer note is kept as given, and an empty note
    // stays empty.
    EXPECT_EQ(probeNote("probe"), "TCP probe");
    EXPECT_EQ(probeNote(""), "");

    LauncherSnapshot s;
    EXPECT_EQ(installedValue(s).text, "Not installed");
    EXPECT_EQ(availableValue(s).text, "Unknown");
    s.hasAvailableVersion = true;
    s.availableVersion = "1.4.2";
    s.availableBuild = 58;
    // Nothing installed: the available version is not highlighted.
    EXPECT_EQ(availableValue(s).color, theme::kTextPrimary);
    s.hasInstalledVersion = true;
    s.installedVersion = "1.4.2";
    s.installedBuild = 57;
    EXPECT_EQ(installedValue(s).text, "1.4.2 (build 57)");
    EXPECT_EQ(availableValue(s).text, "1.4.2 (build 58)");
    EXPECT_EQ(availableValue(s).color, theme::kAccent);
    s.installedBuild = 58;
    EXPECT_EQ(availableValue(s).color, theme::kTextPrimary);
    s.installedVersion = "1.4.2-hotfix";
    EXPECT_EQ(availableValue(s).color, theme::kAccent);
}

TEST(PlayButton, EnabledAndLabel) {
    struct Case {
        bool canPlay, canRetry, busy;
        bool enabled;
        const char* label;
    };
    // Retry enables the button even while busy and changes its label. A playable but busy launcher
    // keeps "Play" disabled.
    const Case cases[] = {
        {false, true, true, true, "Try again"},
        {true, false, true, false, "Play"},
        {true, false, false, true, "Play"},
        {false, false, false, false, "Play"},
    };
    for (const Case& c : cases) {
        LauncherSnapshot s;
        s.canPlay = c.canPlay;
        s.canRetry = c.canRetry;
        s.busy = c.busy;
        EXPECT_EQ(playButtonEnabled(s), c.enabled) << c.canPlay << c.canRetry << c.busy;
        EXPECT_EQ(playButtonLabel(s), c.label);
    }
}

TEST(ChangelogTexts, PillSubtitleAndEmptyBody) {
    EXPECT_EQ(versionPillText("1.4.2"), "v1.4.2");
    // The "v" prefix is added to "1.4.2" but not to "beta-3".
    EXPECT_EQ(versionPillText("beta-3"), "beta-3");

    ChangelogState state;
    state.status = ChangelogStatus::Unavailable;
    state.message = "timed out";
    // Only the Unavailable status appends its message in parentheses.
    EXPECT_EQ(emptyChangelogText(state), "No patch notes yet.  (timed out)");
    state.status = ChangelogStatus::FromCache;
    EXPECT_EQ(emptyChangelogText(state), "No patch notes yet.");
    state.status = ChangelogStatus::Loading;
    EXPECT_EQ(emptyChangelogText(state), "Loading...");

    LauncherConfig config;
    config.updateBaseUrl = "https://updates.example.com/q/";
    state.status = ChangelogStatus::FromService;
    state.loading = true;
    // Notes fetched from the service join the fixed subtitle, the base URL's host and "refreshing"
    // while a load is running.
    EXPECT_EQ(
        changelogSubtitle(state, config).text,
        "Balance changes, fixes and news" + kSep + "updates.example.com" + kSep + "refreshing");
    state.status = ChangelogStatus::FromCache;
    // Notes from the cache switch the subtitle to a warning text in the warning colour.
    EXPECT_EQ(changelogSubtitle(state, config).text,
              "Update service unavailable \xE2\x80\x93 showing the last saved notes");
    EXPECT_EQ(changelogSubtitle(state, config).color, theme::kStatusWarn);
}

TEST(ChangelogScrollThumb, ProportionalAndPlacedByScroll) {
    const os::PixelRect body = designRect(278, 124, 640, 406, 1.0);
    // The arguments after the body are the content height, the current scroll and the largest
    // scroll: 812 - 406 = 406.
    const ScrollThumb top = changelogScrollThumb(body, 812, 0, 406, 1.0);
    // The track is a 4-pixel column, from 6 to 2 pixels inside the body's right edge, over the
    // body's full height.
    EXPECT_EQ(top.track, (os::PixelRect{body.right - 6, body.top, body.right - 2, body.bottom}));
    EXPECT_EQ(top.thumb.top, body.top);
    // The thumb is 406 × 406 / 812 = 203 pixels, half the track, because half the content is in
    // view.
    EXPECT_EQ(top.thumb.bottom - top.thumb.top, 203);
    const ScrollThumb bottom = changelogScrollThumb(body, 812, 406, 406, 1.0);
    EXPECT_EQ(bottom.thumb.bottom, body.bottom);
    // A very long list keeps a thumb that can still be seen.
    const ScrollThumb tiny = changelogScrollThumb(body, 100000, 0, 100000 - 406, 1.0);
    // Proportionally the thumb would be 406 × 406 / 100000, under 2 pixels. It is held to a
    // minimum of 24.
    EXPECT_EQ(tiny.thumb.bottom - tiny.thumb.top, 24);
}

TEST(NoticeVisible, UntilItsEndTick) {
    WindowViewState view;
    view.noticeUntil = 6000;
    view.now = 100;
    // A notice needs non-empty text as well as a current time before its end tick.
    EXPECT_FALSE(noticeVisible(view));  // no text
    view.notice = "The game is not ready yet.";
    EXPECT_TRUE(noticeVisible(view));
    view.now = 6000;
    // The end tick is exclusive: at now == noticeUntil the notice is already hidden.
    EXPECT_FALSE(noticeVisible(view));
}

}  // namespace
}  // namespace qm
