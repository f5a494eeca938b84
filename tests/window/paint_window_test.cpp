// Whole-window paints into an image in memory at scale 1.0 and 1.25, checked by sampling fills
// where no text can reach: the layout of the widgets and the colours of their states.

#include <gtest/gtest.h>

#include <cmath>

#include "launcher/window/paint_window.h"
#include "launcher/window/scaling.h"
#include "launcher/window/theme.h"
#include "window/paint_support.h"

namespace qm {
namespace {

using os::PixelRect;
using test::isColor;

// Integer midpoint, rounded down for an odd sum: the play button at 1.0, top 298 and bottom 360,
// gives row 329.
int midY(const PixelRect& r) {
    return (r.top + r.bottom) / 2;
}

// Parameterised by scale; gtest builds a new fixture for every test, so the state one test changes
// never reaches another.
class PaintWindowTest : public ::testing::TestWithParam<double> {
  protected:
    // A 1×1 probe canvas turns a build with no off-screen canvas into skipped tests rather than
    // failures; GTEST_SKIP in SetUp keeps the test body from running.
    void SetUp() override {
        std::string error;
        if (!os::createImageCanvas(1, 1, error)) {
            GTEST_SKIP() << "no off-screen canvas in this build: " << error;
        }
        // The profile "production" is the one that shows no badge, which the badge test starts
        // from.
        config.profile = "production";
        config.updateBaseUrl = "https://updates.example.com/quillmere/";
        config.updateServiceConfigured = true;
        // sources keeps a pointer to config, so edits to config later in a test reach the next
        // paint without setting it again.
        sources.config = &config;
        sources.snapshot.phase = LauncherPhase::Ready;
        sources.snapshot.serviceState = UpdateServiceState::Connected;
        sources.snapshot.headline = "Ready to play";
        sources.snapshot.canPlay = true;
        // Fonts are made at the fixture's scale, and the layout passes false, so by default there
        // is no create-account button.
        resources.fonts.create(scale());
        layout = computeLayout(scale(), false);
        view.scale = scale();
    }

    double scale() const { return GetParam(); }
    // Binds px to this test's scale; the qualified qm::px call goes to the free function instead
    // of recursing.
    int px(double v) const { return qm::px(v, scale()); }
    const LayoutRects& rects() const { return layout.rects; }

    // A new canvas sized from the current layout on each call, so replacing layout changes the
    // image size too; if no canvas can be made it records a failure and returns an empty image.
    os::Image paint() {
        std::string error;
        auto canvas = os::createImageCanvas(layout.width, layout.height, error);
        if (!canvas) {
            ADD_FAILURE() << error;
            return {};
        }
        // paintWindow's result, whether one more paint is wanted, is kept for the scroll tests;
        // the call can also write into view and fill background.
        repaintNeeded = paintWindow(*canvas, layout, resources, background, sources, view);
        return canvas->snapshot();
    }

    // The colour a vertical gradient fill over `r` (reaching one pixel past both ends) has on
    // row y.
    static os::Color gradientAt(const PixelRect& r, int y, os::Color top, os::Color bottom) {
        // Position of the row's pixel centre along a gradient that runs from r.top - 1 through
        // r.bottom + 1: play button at 1.0, row 329, gives (329.5 - 297) / 64 ≈ 0.508.
        const double t = (y + 0.5 - (r.top - 1)) / (r.height() + 2);
        auto mix = [t](int a, int b) {
            return static_cast<std::uint32_t>(std::lround(a + (b - a) * t));
        };
        // Rounded channels are packed back into 0xRRGGBB for os::rgb.
        return os::rgb(mix(top.red(), bottom.red()) << 16 | mix(top.green(), bottom.green()) << 8 |
                       mix(top.blue(), bottom.blue()));
    }

    // The background pixel with a colour of `alpha` laid over it.
    os::Color blendedOverBackground(int x, int y, os::Color over) const {
        // Reads the cached background, so it is only meaningful after a paint has filled that
        // cache.
        const test::Rgba under = test::rgbaAt(background.image(), x, y);
        // over's alpha as a fraction: 0xCD is 205, about 0.804 of over and 0.196 of the
        // background.
        const double a = over.alpha() / 255.0;
        auto mix = [a](int top, int below) {
            return static_cast<std::uint32_t>(std::lround(top * a + below * (1 - a)));
        };
        return os::rgb(mix(over.red(), under.r) << 16 | mix(over.green(), under.g) << 8 |
                       mix(over.blue(), under.b));
    }

    LauncherConfig config;
    PaintSources sources;
    DrawingResources resources;  // no art, no logo: the fallbacks are part of the picture
    WindowLayout layout;
    // Filled by paintWindow and used by the tests as the picture with nothing on top of it.
    BackgroundCache background;
    WindowViewState view;
    // What the last paintWindow call returned.
    bool repaintNeeded = false;
};

TEST_P(PaintWindowTest, PlayAndRepairButtonFillsFollowTheirState) {
    struct Case {
        const char* name;
        bool canPlay, canRetry, busy;
        HitTarget hover, pressed;
        os::Color top, bottom, border;
    };
    const os::Color idleTop = os::rgb(0xE0412F), idleBottom = os::rgb(0xB3121F);
    const os::Color hoverTop = os::rgb(0xF05A3E), hoverBottom = os::rgb(0xC61E28);
    const os::Color gold = os::rgb(0xFFC12E), lightGold = os::rgb(0xFFE36B);
    const Case cases[] = {
        {"idle", true, false, false, HitTarget::None, HitTarget::None, idleTop, idleBottom, gold},
        {"hovered", true, false, false, HitTarget::Play, HitTarget::None, hoverTop, hoverBottom,
         lightGold},
        {"pressed", true, false, false, HitTarget::Play, HitTarget::Play, os::rgb(0xB3121F),
         os::rgb(0x6E0A12), lightGold},
        // Pressed on another button and dragged over Play: only hovered.
        {"hovered while pressed elsewhere", true, false, false, HitTarget::Play,
         HitTarget::RepairFiles, hoverTop, hoverBottom, lightGold},
        {"disabled while busy, even hovered", true, false, true, HitTarget::Play, HitTarget::Play,
         os::rgb(0x46323E), os::rgb(0x2E1F2A), theme::kBorder},
        {"Try again while busy", false, true, true, HitTarget::None, HitTarget::None, idleTop,
         idleBottom, gold},
    };
    // 20 design pixels in from the left edge keeps the samples clear of the border and the rounded
    // corners.
    const PixelRect& p = rects().playButton;
    const int x = p.left + px(20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sources.snapshot.canPlay = c.canPlay;
        sources.snapshot.canRetry = c.canRetry;
        sources.snapshot.busy = c.busy;
        view.hover = c.hover;
        view.pressed = c.pressed;
        const os::Image img = paint();
        // Rows 12 design pixels from each end and the middle; a tolerance of 4 covers rounding in
        // the gradient.
        for (int y : {p.top + px(12), midY(p), p.bottom - px(12)}) {
            EXPECT_TRUE(isColor(img, x, y, gradientAt(p, y, c.top, c.bottom), 4))
                << test::describe(img, x, y);
        }
        // The leftmost column is the border, gold when idle and light gold once hovered or
        // pressed.
        EXPECT_TRUE(isColor(img, p.left, midY(p), c.border))
            << test::describe(img, p.left, midY(p));
    }

    // Repair files: disabled while busy, whatever the mouse does.
    struct RepairCase {
        const char* name;
        bool busy;
        HitTarget hover, pressed;
        os::Color fill, border;
    };
    const RepairCase repairCases[] = {
        {"idle", false, HitTarget::None, HitTarget::None, theme::kCard, theme::kBorder},
        {"hovered", false, HitTarget::RepairFiles, HitTarget::None, theme::kCardHover, gold},
        {"pressed", false, HitTarget::RepairFiles, HitTarget::RepairFiles, theme::kSidebar, gold},
        {"disabled", true, HitTarget::RepairFiles, HitTarget::RepairFiles, theme::kCard,
         theme::kBorder},
    };
    // Cases here set busy, hover and pressed each time, so leftovers from the play-button loop
    // cannot leak in.
    const PixelRect& r = rects().repairButton;
    for (const RepairCase& c : repairCases) {
        SCOPED_TRACE(std::string("Repair files ") + c.name);
        sources.snapshot.busy = c.busy;
        view.hover = c.hover;
        view.pressed = c.pressed;
        const os::Image img = paint();
        // px(10) from the left lands inside the fill, away from the border checked next.
        EXPECT_TRUE(isColor(img, r.left + px(10), midY(r), c.fill))
            << test::describe(img, r.left + px(10), midY(r));
        EXPECT_TRUE(isColor(img, r.left, midY(r), c.border))
            << test::describe(img, r.left, midY(r));
    }
}

TEST_P(PaintWindowTest, ProgressFillEndsAtItsFractionOfTheTrack) {
    sources.snapshot.phase = LauncherPhase::Downloading;
    sources.snapshot.busy = true;
    sources.snapshot.canPlay = false;
    sources.snapshot.progress = 0.423;
    sources.snapshot.bytesPerSecond = 2621440;
    sources.snapshot.detail = "120 of 300 files";
    const os::Image img = paint();
    const PixelRect& t = rects().progressTrack;
    // One design pixel of inset on every side between the track's border and its fill.
    const int inner = px(1);
    const int left = t.left + inner;
    const int w = t.width() - 2 * inner;
    // At 1.0 the fill starts at 379 and is 438 wide, so it ends at 379 + 185 = 564 (0.423 × 438 =
    // 185.27, cut down).
    const int fillRight = left + static_cast<int>(0.423 * w);
    // Middle row of the inner area: at 1.0, 406 + 1 + (8 - 2 - 1) / 2 = 409.
    const int y = t.top + inner + (t.height() - 2 * inner - 1) / 2;
    // Only the red channel is compared, with a wide band, so fill and track are told apart without
    // depending on their exact colours.
    auto bright = [&](int x) { return test::rgbaAt(img, x, y).r >= 0xC0; };
    auto dark = [&](int x) { return test::rgbaAt(img, x, y).r < 0x40; };
    // Samples stay 3 pixels inside the fill's ends and 1 past its right end to keep off the
    // anti-aliased edge.
    EXPECT_TRUE(bright(left + 3)) << test::describe(img, left + 3, y);
    EXPECT_TRUE(bright(fillRight - 3)) << test::describe(img, fillRight - 3, y);
    EXPECT_TRUE(dark(fillRight + 1)) << test::describe(img, fillRight + 1, y);
    EXPECT_TRUE(dark(t.right - 4)) << test::describe(img, t.right - 4, y);
    // The track's own border.
    EXPECT_TRUE(isColor(img, (t.left + t.right) / 2, t.top, theme::kBorder))
        << test::describe(img, (t.left + t.right) / 2, t.top);
}

TEST_P(PaintWindowTest, SweepMovesWithTheClockAndNoBarLeavesTheBackground) {
    const PixelRect& t = rects().progressTrack;
    const int y = t.top + t.height() / 2;
    sources.snapshot.phase = LauncherPhase::Checking;
    sources.snapshot.busy = true;
    view.animationStart = 1000;
    view.now = 1000 + 700;  // half a pass: the segment ends at the middle of the track
    const os::Image sweep = paint();
    const int inner = px(1);
    const int w = t.width() - 2 * inner;
    // The expected end assumes the segment's end travels w + w / 4 over one pass; at 1.0 w = 438,
    // so half a pass puts it at 379 + 547 / 2 = 652 and the sample at 652 - 54 = 598.
    const int segmentEnd = t.left + inner + (w + w / 4) / 2;
    EXPECT_GE(test::rgbaAt(sweep, segmentEnd - w / 8, y).r, 0xC0)
        << test::describe(sweep, segmentEnd - w / 8, y);
    // Near the left end the track is still dark, since a segment a quarter of the track long
    // ending mid-track has not reached there.
    EXPECT_LT(test::rgbaAt(sweep, t.left + px(20), y).r, 0x40)
        << test::describe(sweep, t.left + px(20), y);

    // Verifying without a fraction shows no bar at all, not even the track.
    sources.snapshot.phase = LauncherPhase::Verifying;
    const os::Image none = paint();
    for (int x : {t.left + px(20), segmentEnd - w / 8}) {
        // Exact equality with the cached background: nothing at all was drawn over it.
        EXPECT_EQ(none.pixel(x, y), background.image().pixel(x, y)) << test::describe(none, x, y);
    }
}

TEST_P(PaintWindowTest, StatusDotsTakeTheServerStateColour) {
    struct Case {
        ServerState state;
        os::Color color;
    };
    const Case cases[] = {
        {ServerState::Online, theme::kStatusGood},
        {ServerState::Offline, theme::kStatusBad},
        {ServerState::Checking, theme::kStatusIdle},
        {ServerState::NotConfigured, theme::kStatusIdle},
    };
    const PixelRect& card = rects().serverCard;
    const PixelRect& details = rects().detailsCard;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        sources.server.state = c.state;
        // A ping only while online, -1 otherwise, matching the state being shown.
        sources.server.pingMs = c.state == ServerState::Online ? 31 : -1;
        const os::Image img = paint();
        // The server card's dot, and below it the details card's dot, must share the same state
        // colour.
        const int cx = card.left + px(19);
        const int cy = card.top + px(42);
        EXPECT_TRUE(isColor(img, cx, cy, c.color)) << test::describe(img, cx, cy);
        const int px2 = details.left + px(20);
        const int py2 = details.top + px(18);
        EXPECT_TRUE(isColor(img, px2, py2, c.color)) << test::describe(img, px2, py2);
    }
    // The update-service card's dot follows the service state.
    const PixelRect& updates = rects().updatesCard;
    // server.state is left as NotConfigured from the last case; only the service state changes the
    // update card's dot.
    sources.snapshot.serviceState = UpdateServiceState::SecurityCheckFailed;
    const os::Image img = paint();
    EXPECT_TRUE(isColor(img, updates.left + px(19), updates.top + px(42), theme::kStatusBad));
}

// The pre-load line is wider than the card's detail line: it takes the card's last two lines
// rather than being cut short, and the card's lower edge stays clear.
TEST_P(PaintWindowTest, ThePreloadLineWrapsInsideTheUpdatesCard) {
    const PixelRect& c = rects().updatesCard;
    // Rows below the status line with text on them: one line of detail, or two.
    const auto inkedRows = [&](const os::Image& img) {
        // Counts rows from 55 design pixels below the card's top, within its inner columns, that
        // hold any pixel more than 24 away from the card colour.
        int rows = 0;
        for (int y = c.top + px(55); y < c.bottom - px(1); ++y) {
            for (int x = c.left + px(14); x < c.right - px(12); ++x) {
                if (!isColor(img, x, y, theme::kCard, 24)) {
                    ++rows;
                    break;
                }
            }
        }
        return rows;
    };
    const os::Image plain = paint();
    // Fewer than 17 design pixels of inked rows means one detail line; more than that means the
    // pre-load line took two.
    EXPECT_LT(inkedRows(plain), px(17));
    sources.snapshot.preloadState = PreloadState::Loading;
    sources.snapshot.preloadBytesDone = 45;
    // 100 << 30 bytes in all, 100 GiB, so the line is long enough to wrap.
    sources.snapshot.preloadBytesTotal = 100ull << 30;
    const os::Image img = paint();
    EXPECT_GT(inkedRows(img), px(17));
    // From the card's last row to 4 design pixels below it every pixel must match the plain paint;
    // ASSERT stops at the first mismatch rather than reporting each one.
    for (int y = c.bottom - 1; y < c.bottom + px(4); ++y) {
        for (int x = c.left; x < c.right; ++x) {
            const test::Rgba before = test::rgbaAt(plain, x, y);
            // Rebuilds the plain pixel as an opaque colour so isColor can compare against it.
            const auto value =
                static_cast<std::uint32_t>(before.r << 16 | before.g << 8 | before.b);
            ASSERT_TRUE(isColor(img, x, y, os::rgb(value))) << test::describe(img, x, y);
        }
    }
}

TEST_P(PaintWindowTest, ServerCardLightsUpWhileHovered) {
    const PixelRect& c = rects().serverCard;
    // Six design pixels in from the right edge stays on the fill, clear of the border and any
    // text.
    const int x = c.right - px(6);
    view.hover = HitTarget::ServerCard;
    const os::Image hovered = paint();
    EXPECT_TRUE(isColor(hovered, x, midY(c), theme::kCardHover))
        << test::describe(hovered, x, midY(c));
    EXPECT_TRUE(isColor(hovered, c.left, midY(c), theme::kCardHoverBorder));
    view.hover = HitTarget::None;
    const os::Image idle = paint();
    EXPECT_TRUE(isColor(idle, x, midY(c), theme::kCard)) << test::describe(idle, x, midY(c));
}

TEST_P(PaintWindowTest, LinkButtonsFollowHoverPressAndTheOpenOverlay) {
    struct Case {
        const char* name;
        HitTarget hover, pressed;
        bool changelogOpen;
        // A pointer to a member of LayoutRects, so one table can point each case at a different
        // button.
        const os::PixelRect LayoutRects::*button;
        os::Color fill, border;
    };
    const os::Color gold = os::argb(0xFFFFC12E);
    const Case cases[] = {
        {"idle", HitTarget::None, HitTarget::None, false, &LayoutRects::discordButton,
         os::argb(0xCD120912), theme::kBorder},
        {"hovered", HitTarget::Instagram, HitTarget::None, false, &LayoutRects::instagramButton,
         os::argb(0xF0301B2C), gold},
        {"pressed", HitTarget::Discord, HitTarget::Discord, false, &LayoutRects::discordButton,
         os::argb(0xF0180D16), gold},
        {"active while the overlay is open", HitTarget::None, HitTarget::None, true,
         &LayoutRects::changelogButton, os::argb(0xCD120912), os::argb(0xFFC8621A)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.hover = c.hover;
        view.pressed = c.pressed;
        view.changelogOpen = c.changelogOpen;
        const os::Image img = paint();
        // Picks this case's button out of the current layout through the member pointer.
        const os::PixelRect& l = rects().*c.button;
        // Above the label, inside the pill's straight part.
        const int x = l.left + px(18);
        const int y = l.top + px(4);
        // The fills are translucent, so the expected colour is the fill blended over the cached
        // background at that pixel.
        EXPECT_TRUE(isColor(img, x, y, blendedOverBackground(x, y, c.fill), 3))
            << test::describe(img, x, y);
        // The top edge shows the border: gold when hovered or pressed, orange while the changelog
        // overlay is open.
        EXPECT_TRUE(isColor(img, x, l.top, c.border)) << test::describe(img, x, l.top);
    }
}

TEST_P(PaintWindowTest, DetailsCardFillAndColumnSeparators) {
    const PixelRect& c = rects().detailsCard;
    // Column one takes 44% of the width: at 1.0, 584 × 44 / 100 = 256, so x1 = 562 and x2 = 562 +
    // (584 - 256) / 2 = 726.
    const int c1 = c.width() * 44 / 100;
    const int x1 = c.left + c1;
    const int x2 = x1 + (c.width() - c1) / 2;
    const os::Image img = paint();
    // Above the captions, away from the rounded corners.
    for (int x : {x1 - px(20), x2 + px(30)}) {
        const int y = c.top + px(5);
        EXPECT_TRUE(isColor(img, x, y, blendedOverBackground(x, y, os::argb(0xE1120912)), 3))
            << test::describe(img, x, y);
    }
    const int y = midY(c);
    for (int x : {x1, x2}) {
        // A zero tolerance and the check one column left show each separator is exactly one pixel
        // wide at x.
        EXPECT_TRUE(isColor(img, x, y, theme::kBorder, 0)) << test::describe(img, x, y);
        EXPECT_FALSE(isColor(img, x - 1, y, theme::kBorder, 0)) << test::describe(img, x - 1, y);
    }
    EXPECT_TRUE(isColor(img, c.left, y, theme::kBorder)) << test::describe(img, c.left, y);
}

TEST_P(PaintWindowTest, CreateAccountButtonOnlyWithARegisterLink) {
    // With the link, repair moves up; its spot is where the default layout (no link) must show
    // bare sidebar.
    const os::PixelRect repairWithLink = computeLayout(scale(), true).rects.repairButton;
    const int x = repairWithLink.left + px(10);
    const int y = midY(repairWithLink);
    EXPECT_TRUE(isColor(paint(), x, y, theme::kSidebar)) << "nothing there without a link";

    // Replacing layout changes what rects() returns and the canvas size used by paint.
    layout = computeLayout(scale(), true);
    const os::Image img = paint();
    EXPECT_TRUE(isColor(img, x, y, theme::kCard)) << test::describe(img, x, y);
    const PixelRect& account = rects().accountButton;
    EXPECT_TRUE(isColor(img, account.left + px(10), midY(account), theme::kCard));
    EXPECT_TRUE(isColor(img, account.left, midY(account), theme::kBorder));
}

TEST_P(PaintWindowTest, BadgeOnlyForAProfileOtherThanProduction) {
    const PixelRect& b = rects().badge;
    const int x = b.left + px(6);
    const int y = midY(b);
    const os::Image plain = paint();
    // Exact equality with the background means no badge at all for "production".
    EXPECT_EQ(plain.pixel(x, y), background.image().pixel(x, y)) << test::describe(plain, x, y);

    // The profile comparison is case-sensitive: "Production" counts as another profile and shows
    // the badge.
    config.profile = "Production";
    const os::Image badged = paint();
    EXPECT_TRUE(isColor(badged, x, y, blendedOverBackground(x, y, os::argb(0xDC3C260C)), 3))
        << test::describe(badged, x, y);
    // The badge shrinks to its text: well right of a short text the background shows.
    const int beyond = b.left + px(200);
    // 200 design pixels to the right of the badge's left edge is past the text, where the
    // background shows through.
    EXPECT_EQ(badged.pixel(beyond, y), background.image().pixel(beyond, y));

    // Back to "production", so only the LAN flag can bring the badge back.
    config.profile = "production";
    sources.lanUnsignedAllowed = true;
    const os::Image lan = paint();
    EXPECT_TRUE(isColor(lan, x, y, blendedOverBackground(x, y, os::argb(0xDC3C260C)), 3))
        << test::describe(lan, x, y);
}

TEST_P(PaintWindowTest, ChangelogDotOnlyWhileClosedAndUnseen) {
    const PixelRect& l = rects().changelogButton;
    // Near the button's top-right corner, where the unseen dot sits.
    const int x = l.right - px(7);
    const int y = l.top + px(6);
    const os::Color red = os::rgb(0xE0412F);
    sources.changelog.unseen = true;
    EXPECT_TRUE(isColor(paint(), x, y, red));
    view.changelogOpen = true;
    EXPECT_FALSE(isColor(paint(), x, y, red));
    view.changelogOpen = false;
    sources.changelog.unseen = false;
    EXPECT_FALSE(isColor(paint(), x, y, red));
}

// Builds an entry with `items` numbered lines, so the tests can make notes short or long.
ChangelogEntry entry(const std::string& version, int items) {
    ChangelogEntry e{version, "2026-12-01", "Winter update " + version, {}};
    for (int i = 0; i < items; ++i) {
        e.items.push_back("Fixed a thing that needed fixing, number " + std::to_string(i));
    }
    return e;
}

TEST_P(PaintWindowTest, OpenOverlayCoversTheContentAndShortNotesDoNotScroll) {
    sources.changelog.status = ChangelogStatus::FromService;
    sources.changelog.entries = {entry("1.4.2", 1)};
    const PixelRect& p = rects().playButton;
    const int x = p.left + px(20);
    const int y = midY(p);
    // Before the overlay opens, the play button is not sidebar-coloured, so the check below proves
    // the panel covers it.
    EXPECT_FALSE(isColor(paint(), x, y, theme::kSidebar));

    view.changelogOpen = true;
    view.changelogScroll = 0;
    const os::Image img = paint();
    EXPECT_TRUE(isColor(img, x, y, theme::kSidebar)) << test::describe(img, x, y);
    // The panel's border, and the details card under it hidden as well.
    const PixelRect& o = rects().changelogPanel;
    EXPECT_TRUE(isColor(img, o.left, midY(o), os::rgb(0xC8621A)))
        << test::describe(img, o.left, midY(o));
    const PixelRect& d = rects().detailsCard;
    EXPECT_TRUE(isColor(img, d.left + px(4), midY(d), theme::kSidebar));
    // One short entry fits, so there is no scroll range and no extra paint is asked for.
    EXPECT_EQ(view.changelogScrollMax, 0);
    EXPECT_FALSE(repaintNeeded);
    // No scroll bar beside short notes.
    const PixelRect& body = rects().changelogBody;
    // Panel fill where the scroll bar would be.
    EXPECT_TRUE(isColor(img, body.right - px(4), body.top + px(12), theme::kSidebar));
}

TEST_P(PaintWindowTest, LongNotesScrollAndAnOutOfRangeScrollIsPulledBack) {
    sources.changelog.status = ChangelogStatus::FromService;
    // 12 entries of 4 items each overflow the body, giving a positive scroll range.
    for (int i = 0; i < 12; ++i) {
        sources.changelog.entries.push_back(entry("1.4." + std::to_string(i), 4));
    }
    view.changelogOpen = true;
    const PixelRect& body = rects().changelogBody;
    const int barX = body.right - px(6) + 1;
    const os::Color thumb = os::rgb(0xC8621A);

    const os::Image top = paint();
    EXPECT_GT(view.changelogScrollMax, 0);
    EXPECT_FALSE(repaintNeeded);
    // At scroll 0 the thumb sits at the top of the bar and not at its bottom.
    EXPECT_TRUE(isColor(top, barX, body.top + px(12), thumb))
        << test::describe(top, barX, body.top + px(12));
    EXPECT_FALSE(isColor(top, barX, body.bottom - px(12), thumb));

    // Scrolled past the end (the notes got shorter): clamped, and one more paint asked for.
    view.changelogScroll = 1000000;
    // The first paint clamps the scroll to the maximum and asks for another paint; the second,
    // starting from the clamped value, asks for none.
    paint();
    const int max = view.changelogScrollMax;
    EXPECT_TRUE(repaintNeeded);
    EXPECT_EQ(view.changelogScroll, max);
    const os::Image bottom = paint();
    EXPECT_FALSE(repaintNeeded);
    EXPECT_EQ(view.changelogScroll, max);
    EXPECT_TRUE(isColor(bottom, barX, body.bottom - px(12), thumb));
    EXPECT_FALSE(isColor(bottom, barX, body.top + px(12), thumb));
}

// With the overlay open and close hovered, the close button still shows its red hover fill, so it
// is drawn over the panel.
TEST_P(PaintWindowTest, TitleGlyphsAreDrawnLastAndLightUpOnHover) {
    const PixelRect& g = rects().closeButton;
    const int x = g.left + px(5);
    const int y = midY(g);
    view.changelogOpen = true;
    view.hover = HitTarget::Close;
    const os::Image img = paint();
    EXPECT_TRUE(isColor(img, x, y, os::rgb(0xB3121F))) << test::describe(img, x, y);
    // The cross itself: white over the red at the glyph's centre.
    const int cx = (g.left + g.right) / 2;
    // Green above 0x70 separates the white cross from the red fill, whose green is 0x12.
    EXPECT_GT(test::rgbaAt(img, cx, y).g, 0x70) << test::describe(img, cx, y);
}

// Names the instances x100 and x125, which show up in each test's name.
INSTANTIATE_TEST_SUITE_P(Scales, PaintWindowTest, ::testing::Values(1.0, 1.25),
                         [](const auto& info) { return info.param == 1.0 ? "x100" : "x125"; });

}  // namespace
}  // namespace qm
