// Shapes and image placements the drawing kit computes before anything is drawn.

#include <gtest/gtest.h>

#include "launcher/window/background.h"
#include "launcher/window/display_text.h"
#include "launcher/window/painter.h"

namespace qm {
namespace {

using os::ImageSampling;
using os::Path;
using os::PixelRect;

// Compares a segment's bounding rectangle exactly, field by field.
void expectBounds(const Path::Segment& s, double x, double y, double w, double h) {
    EXPECT_DOUBLE_EQ(s.bounds.x, x);
    EXPECT_DOUBLE_EQ(s.bounds.y, y);
    EXPECT_DOUBLE_EQ(s.bounds.width, w);
    EXPECT_DOUBLE_EQ(s.bounds.height, h);
}

// For {10, 10, 110, 50} with radius 6, the arcs are placed as follows. Right arcs start at 10 + 99
// - 12 = 97, bottom arcs at 10 + 39 - 12 = 37. The start angles 180, 270, 0, 90 go top-left,
// top-right, bottom-right, bottom-left, and a Close segment ends the path.
TEST(RoundRectPathTest, FourArcsOverTheRectangleLessOnePixel) {
    Path path;
    addRoundRectPath(path, PixelRect{10, 10, 110, 50}, 6, 1.0);
    const auto& s = path.segments();
    ASSERT_EQ(s.size(), 5u);
    // w = 99, h = 39, d = 12.
    expectBounds(s[0], 10, 10, 12, 12);
    EXPECT_EQ(s[0].startDegrees, 180);
    expectBounds(s[1], 97, 10, 12, 12);
    EXPECT_EQ(s[1].startDegrees, 270);
    expectBounds(s[2], 97, 37, 12, 12);
    EXPECT_EQ(s[2].startDegrees, 0);
    expectBounds(s[3], 10, 37, 12, 12);
    EXPECT_EQ(s[3].startDegrees, 90);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s[i].op, Path::Op::Arc);
        EXPECT_EQ(s[i].sweepDegrees, 90);
    }
    EXPECT_EQ(s[4].op, Path::Op::Close);
}

TEST(RoundRectPathTest, RadiusScalesAndLargeRadiusMakesAPill) {
    Path scaled;
    // Radius 6 at scale 1.25 is 7.5, so each corner's box is 15 across.
    addRoundRectPath(scaled, PixelRect{0, 0, 100, 40}, 6, 1.25);
    expectBounds(scaled.segments()[0], 0, 0, 15, 15);

    Path pill;
    // Height 31 less one is 30, so a radius of 100 is capped to a 30-pixel diameter. The right arc
    // then starts at 0 + 99 - 30 = 69.
    addRoundRectPath(pill, PixelRect{0, 0, 100, 31}, 100, 1.0);
    expectBounds(pill.segments()[0], 0, 0, 30, 30);  // capped at h = 30
    expectBounds(pill.segments()[1], 69, 0, 30, 30);
}

TEST(RoundRectPathTest, NarrowRectangleOrZeroRadiusIsPlain) {
    Path narrow;
    // Width 1 less one leaves 0, too narrow for arcs, so the path is a single 0 x 39 rectangle.
    // Radius 0 likewise gives one 49 x 49 rectangle.
    addRoundRectPath(narrow, PixelRect{5, 5, 6, 45}, 6, 1.0);
    ASSERT_EQ(narrow.segments().size(), 1u);
    EXPECT_EQ(narrow.segments()[0].op, Path::Op::Rectangle);
    expectBounds(narrow.segments()[0], 5, 5, 0, 39);

    Path square;
    addRoundRectPath(square, PixelRect{0, 0, 50, 50}, 0, 1.0);
    ASSERT_EQ(square.segments().size(), 1u);
    expectBounds(square.segments()[0], 0, 0, 49, 49);
}

TEST(ArtCoverTest, WholeFactorCoversTheAreaCentredAndTopAligned) {
    struct Case {
        int w, h;
        PixelRect area;
        int factor;
        PixelRect drawn;
    };
    const Case cases[] = {
        // ceil(max(560 / 280, 724 / 480)) = 2; x offset (724 - 960) / 2 = -118.
        {480, 280, {236, 0, 960, 560}, 2, {118, 0, 1078, 560}},
        // At 1.25: ceil(max(2.5, 1.885)) = 3; (905 - 1440) / 2 truncates to -267.
        {480, 280, {295, 0, 1200, 700}, 3, {28, 0, 1468, 840}},
        // Larger than the area: never below factor 1.
        {2000, 1000, {236, 0, 960, 560}, 1, {-402, 0, 1598, 1000}},
        {100, 100, {0, 10, 100, 110}, 1, {0, 10, 100, 110}},
    };
    // drawn spans w * factor by h * factor, starting at area.left plus the centring offset and at
    // area.top. For example 236 - 118 = 118 and 118 + 960 = 1078. For the large image, 236 + (724
    // - 2000) / 2 = -402.
    for (const Case& c : cases) {
        const ArtCover cover = artCoverPlacement(c.w, c.h, c.area);
        EXPECT_EQ(cover.factor, c.factor) << c.w << "x" << c.h;
        EXPECT_EQ(cover.drawn, c.drawn) << c.w << "x" << c.h;
    }
}

// The last case scales by a whole factor of 2 (min(200/100, 300/100)), so it stays crisp. The 200
// x 200 image is centred in 300 rows at (300 - 200) / 2 = 50.
TEST(ImageFitTest, CrispNearWholeFactorsAndResampledOtherwise) {
    struct Case {
        int w, h;
        PixelRect area;
        PixelRect drawn;
        ImageSampling sampling;
    };
    const Case cases[] = {
        {314, 130, {441, 50, 755, 180}, {441, 50, 755, 180}, ImageSampling::NearestNeighbor},
        // s = min(101 / 100, 251 / 250) = 1.004: still crisp.
        {250, 100, {0, 0, 251, 101}, {0, 0, 251, 100}, ImageSampling::NearestNeighbor},
        // s = 1.3, centred vertically: (80 - 65) / 2 = 7.
        {100, 50, {0, 0, 130, 80}, {0, 7, 130, 72}, ImageSampling::Bicubic},
        // The logo in the sidebar: s = 200 / 314, drawn 200 x 83.
        {314, 130, {18, 20, 218, 104}, {18, 20, 218, 103}, ImageSampling::Bicubic},
        {100, 100, {0, 0, 200, 300}, {0, 50, 200, 250}, ImageSampling::NearestNeighbor},
    };
    for (const Case& c : cases) {
        const ImageFit fit = imageFitPlacement(c.w, c.h, c.area);
        EXPECT_EQ(fit.drawn, c.drawn) << c.w << "x" << c.h;
        EXPECT_EQ(fit.sampling, c.sampling) << c.w << "x" << c.h;
    }
}

// The version text is used as given, even when empty, and the build is printed as a plain signed
// decimal.
TEST(FormatVersionTest, VersionThenBuildInDecimal) {
    EXPECT_EQ(formatVersion("1.4.2", 57), "1.4.2 (build 57)");
    EXPECT_EQ(formatVersion("1.0.0", -3), "1.0.0 (build -3)");
    EXPECT_EQ(formatVersion("", 0), " (build 0)");
}

}  // namespace
}  // namespace qm
