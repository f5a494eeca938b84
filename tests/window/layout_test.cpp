// The scaling rule, the window's rectangles and the font heights.

#include <gtest/gtest.h>

#include "launcher/window/layout.h"
#include "launcher/window/scaling.h"
#include "launcher/window/theme.h"

namespace qm {
namespace {

using os::PixelRect;

TEST(ScalingTest, PxRoundsHalvesAwayFromZero) {
    struct Case {
        double value;
        double scale;
        int expected;
    };
    const Case cases[] = {
        {0.5, 1.0, 1},    {-0.5, 1.0, -1},  {1.5, 1.0, 2},     {2.5, 1.0, 3},     {-2.5, 1.0, -3},
        {2.4, 1.0, 2},    {12.5, 1.0, 13},  {874, 1.25, 1093}, {912, 1.25, 1140}, {38, 1.25, 48},
        {30, 1.25, 38},   {1, 1.25, 1},     {7, 1.5, 11},      {-7, 1.5, -11},    {3, 1.75, 5},
        {960, 1.5, 1440}, {560, 1.25, 700}, {1, 0.5, 1},       {1, 0.4, 0},       {0, 2.0, 0},
    };
    // The value and scale go into the failure message because the loop gives the cases no names of
    // their own.
    for (const Case& c : cases) {
        EXPECT_EQ(px(c.value, c.scale), c.expected) << c.value << " at scale " << c.scale;
    }
}

// Unlike px, thinLine keeps a floor of one pixel: at scale 0.4 px(1) would round to 0 but thinLine
// gives 1, at 1.25 it gives 1 (1.25 rounds down) and at 2.0 it gives 2.
TEST(ScalingTest, ThinLineIsNeverBelowOnePixel) {
    EXPECT_EQ(thinLine(1.0), 1);
    EXPECT_EQ(thinLine(0.4), 1);
    EXPECT_EQ(thinLine(1.25), 1);
    EXPECT_EQ(thinLine(2.0), 2);
}

TEST(ScalingTest, RightAndBottomAreSumsOfConvertedValues) {
    // px(874) + px(38) = 1093 + 48, not px(912) = 1140.
    EXPECT_EQ(designRect(874, 8, 38, 30, 1.25), (PixelRect{1093, 10, 1141, 48}));
}

// At scale 1.0 px leaves whole numbers unchanged, so every expected rectangle is its design value;
// passing true keeps the create-account button, so accountButton is not empty here.
TEST(LayoutTest, AtScaleOneEveryRectangleIsItsDesign) {
    const WindowLayout layout = computeLayout(1.0, true);
    EXPECT_EQ(layout.width, 960);
    EXPECT_EQ(layout.height, 560);
    const LayoutRects& r = layout.rects;
    struct Case {
        const char* name;
        PixelRect actual;
        PixelRect expected;
    };
    // The content area starts where the sidebar ends at 236, and the minimize and close buttons
    // are 2 pixels apart (912 and 914), the gap the 1.25 test checks again.
    const Case cases[] = {
        {"sidebar", r.sidebar, {0, 0, 236, 560}},
        {"content", r.content, {236, 0, 960, 560}},
        {"sidebarLogo", r.sidebarLogo, {18, 20, 218, 104}},
        {"serverCaption", r.serverCaption, {20, 122, 216, 140}},
        {"serverCard", r.serverCard, {16, 142, 220, 228}},
        {"updatesCaption", r.updatesCaption, {20, 244, 216, 262}},
        {"updatesCard", r.updatesCard, {16, 264, 220, 350}},
        {"repairButton", r.repairButton, {16, 420, 220, 458}},
        {"accountButton", r.accountButton, {16, 466, 220, 504}},
        {"versionLine", r.versionLine, {20, 516, 216, 538}},
        {"minimizeButton", r.minimizeButton, {874, 8, 912, 38}},
        {"closeButton", r.closeButton, {914, 8, 952, 38}},
        {"badge", r.badge, {252, 12, 612, 38}},
        {"heroLogo", r.heroLogo, {441, 50, 755, 180}},
        {"playButton", r.playButton, {473, 298, 723, 360}},
        {"statusLine", r.statusLine, {266, 372, 930, 398}},
        {"progressTrack", r.progressTrack, {378, 406, 818, 414}},
        {"detailLine", r.detailLine, {276, 420, 920, 442}},
        {"detailsCard", r.detailsCard, {306, 478, 890, 538}},
        {"discordButton", r.discordButton, {558, 8, 656, 38}},
        {"instagramButton", r.instagramButton, {662, 8, 760, 38}},
        {"changelogButton", r.changelogButton, {766, 8, 864, 38}},
        {"changelogPanel", r.changelogPanel, {256, 48, 940, 544}},
        {"changelogClose", r.changelogClose, {896, 58, 928, 86}},
        {"changelogBody", r.changelogBody, {278, 124, 918, 530}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

// Each edge is converted on its own: repairButton's design {16, 420, 220, 458} gives left px(16) =
// 20, top px(420) = 525, right 20 + px(204) = 275 and bottom 525 + px(38) = 573.
TEST(LayoutTest, AtScaleOnePointTwentyFiveEdgesAreConvertedSeparately) {
    const WindowLayout layout = computeLayout(1.25, true);
    // The window itself scales as a whole: 960 × 1.25 = 1200 and 560 × 1.25 = 700.
    EXPECT_EQ(layout.width, 1200);
    EXPECT_EQ(layout.height, 700);
    const LayoutRects& r = layout.rects;
    struct Case {
        const char* name;
        PixelRect actual;
        PixelRect expected;
    };
    // The close button keeps its 2-pixel gap: px(914) = 1142.5 rounds to 1143, two past minimize's
    // right edge of 1141; the progress track's left px(378) = 472.5 rounds to 473, plus px(440) =
    // 550 gives 1023.
    const Case cases[] = {
        {"sidebar", r.sidebar, {0, 0, 295, 700}},
        {"content", r.content, {295, 0, 1200, 700}},
        {"minimizeButton", r.minimizeButton, {1093, 10, 1141, 48}},
        {"closeButton", r.closeButton, {1143, 10, 1191, 48}},
        {"repairButton", r.repairButton, {20, 525, 275, 573}},
        {"accountButton", r.accountButton, {20, 583, 275, 631}},
        {"heroLogo", r.heroLogo, {551, 63, 944, 226}},
        {"playButton", r.playButton, {591, 373, 904, 451}},
        {"progressTrack", r.progressTrack, {473, 508, 1023, 518}},
        {"detailsCard", r.detailsCard, {383, 598, 1113, 673}},
        {"serverCard", r.serverCard, {20, 178, 275, 286}},
        {"changelogPanel", r.changelogPanel, {320, 60, 1175, 680}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

// Both scales are checked because the slot the repair button moves into has to come out identical
// after rounding at 1.25 as well.
TEST(LayoutTest, WithoutRegisterLinkRepairMovesDownAndAccountIsEmpty) {
    for (double scale : {1.0, 1.25}) {
        const WindowLayout with = computeLayout(scale, true);
        const WindowLayout without = computeLayout(scale, false);
        // Without the link, repair takes the exact slot the account button has with it, at 1.0
        // {16, 466, 220, 504}.
        EXPECT_EQ(without.rects.repairButton, with.rects.accountButton) << scale;
        EXPECT_TRUE(without.rects.accountButton.empty()) << scale;
        EXPECT_FALSE(with.rects.accountButton.empty()) << scale;
    }
}

// The expected heights are fixed numbers rather than px of a base size, so a change to the font
// table or to how its heights are rounded at each scale shows up here; weight and family do not
// change with scale.
TEST(FontSlotsTest, HeightsFollowTheScaleAndTheTable) {
    struct Case {
        double scale;
        FontSlot slot;
        int height;
        int weight;
    };
    const Case cases[] = {
        {1.0, FontSlot::CardTitle, 15, 600},    {1.0, FontSlot::SmallDetail, 13, 400},
        {1.0, FontSlot::PlayButton, 23, 700},   {1.25, FontSlot::CardTitle, 19, 600},
        {1.25, FontSlot::SmallDetail, 16, 400}, {1.25, FontSlot::Caption, 15, 600},
        {1.25, FontSlot::PlayButton, 29, 700},  {1.5, FontSlot::SmallDetail, 19, 400},
        {2.0, FontSlot::Headline, 34, 600},     {1.25, FontSlot::StatusDetail, 18, 400},
    };
    for (const Case& c : cases) {
        // A fresh FontSlots for each case, so each create starts from empty slots.
        FontSlots fonts;
        fonts.create(c.scale);
        EXPECT_EQ(fonts[c.slot].pixelHeight, c.height)
            << static_cast<int>(c.slot) << " at " << c.scale;
        EXPECT_EQ(fonts[c.slot].weight, c.weight);
        EXPECT_EQ(fonts[c.slot].family, "Segoe UI");
    }
}

// A second create at a new scale replaces the fonts of the first, and after release the slots read
// back as empty with a height of 0.
TEST(FontSlotsTest, ANewScaleRebuildsAndReleaseEmpties) {
    FontSlots fonts;
    EXPECT_TRUE(fonts.empty());
    fonts.create(1.0);
    fonts.create(1.5);
    EXPECT_EQ(fonts.scale(), 1.5);
    // At scale 1.5 the Button slot is 21 pixels tall, a height that only comes from the second
    // create.
    EXPECT_EQ(fonts[FontSlot::Button].pixelHeight, 21);
    fonts.release();
    EXPECT_TRUE(fonts.empty());
    // Indexing after release is still allowed and gives a zeroed entry.
    EXPECT_EQ(fonts[FontSlot::Button].pixelHeight, 0);
}

}  // namespace
}  // namespace qm
