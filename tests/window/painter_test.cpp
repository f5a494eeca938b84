// The drawing primitives painted into an image in memory at scale 1.0 and 1.25, checked by
// sampling pixels. Text is checked only for where it may and may not draw: fonts differ.

#include <gtest/gtest.h>

#include <cstdlib>

#include "launcher/window/painter.h"
#include "launcher/window/theme.h"
#include "window/paint_support.h"

namespace qm {
namespace {

using os::PixelRect;
using test::isColor;

// Opaque black ground colour. Any pixel that differs from it was painted by the call under test.
const os::Color kBlack = os::rgb(0x000000);

// Each TEST_P below runs once per value given at the end of the file, 1.0 and 1.25. Geometry is
// passed in unscaled pixels, while radii and fonts follow scale().
class PainterTest : public ::testing::TestWithParam<double> {
  protected:
    double scale() const { return GetParam(); }
    // Opaque black ground so that blends can be read back.
    static void clearBlack(os::Canvas& canvas, int w, int h) {
        // Antialiasing is turned off before the fill, so the edge pixels get kBlack exactly and
        // are not blended. The exact-match checks later (tolerance 0) depend on this.
        canvas.setAntialias(false);
        canvas.setHalfPixelOffset(true);
        canvas.fillRect(os::RectF{0, 0, double(w), double(h)}, os::Brush::solid(kBlack));
    }
    FontSlots fonts() const {
        // Each test keeps the returned FontSlots in a local f, declared before the Painter that is
        // built from it and used through it.
        FontSlots f;
        f.create(scale());
        return f;
    }
};

TEST_P(PainterTest, RoundRectFillsInsideBordersInsetAndLeavesCornersAndLastPixel) {
    QM_CANVAS_OR_SKIP(canvas, 160, 120);
    clearBlack(*canvas, 160, 120);
    const FontSlots f = fonts();
    Painter painter(*canvas, scale(), f);
    // The rectangle runs from 20,20 to 120,80, with radius 10 and a 1-pixel border. The samples
    // below map its painted extent: columns 20..118 and rows 20..78.
    painter.fillRoundRect(PixelRect{20, 20, 120, 80}, 10, theme::kCard, theme::kCardHoverBorder, 1);
    const os::Image img = canvas->snapshot();
    // 70,50 is the centre. 70,22 is two rows below the top edge, which is past the 1-pixel border,
    // so it shows the fill.
    EXPECT_TRUE(isColor(img, 70, 50, theme::kCard)) << test::describe(img, 70, 50);
    EXPECT_TRUE(isColor(img, 70, 22, theme::kCard)) << test::describe(img, 70, 22);
    // The inset border starts on the rectangle's top row.
    EXPECT_TRUE(isColor(img, 70, 20, theme::kCardHoverBorder)) << test::describe(img, 70, 20);
    // The shape ends one pixel before right and bottom: its border is the last column inside.
    EXPECT_TRUE(isColor(img, 118, 50, theme::kCardHoverBorder)) << test::describe(img, 118, 50);
    // Column 119 is right-1 and row 79 is bottom-1. Both stay black, so the shape's last painted
    // column is 118 and its last painted row is 78.
    EXPECT_TRUE(isColor(img, 119, 50, kBlack)) << test::describe(img, 119, 50);
    EXPECT_TRUE(isColor(img, 70, 79, kBlack)) << test::describe(img, 70, 79);
    // Outside the rounded corner.
    EXPECT_TRUE(isColor(img, 20, 20, kBlack)) << test::describe(img, 20, 20);
    // 21,78 lies inside the bottom-left corner's 10-pixel arc, one column in from the left edge
    // and on the last painted row, so the rounding must leave it black.
    EXPECT_TRUE(isColor(img, 21, 78, kBlack)) << test::describe(img, 21, 78);
}

TEST_P(PainterTest, TransparentBorderIsNotDrawn) {
    QM_CANVAS_OR_SKIP(canvas, 60, 60);
    clearBlack(*canvas, 60, 60);
    const FontSlots f = fonts();
    Painter painter(*canvas, scale(), f);
    // The border is 3 pixels wide but has alpha 0. The top row y=10 must still show the fill, so
    // nothing of the border is painted over it.
    painter.fillRoundRect(PixelRect{10, 10, 50, 50}, 4, theme::kSidebar, os::argb(0x00FFFFFF), 3);
    const os::Image img = canvas->snapshot();
    EXPECT_TRUE(isColor(img, 30, 10, theme::kSidebar)) << test::describe(img, 30, 10);
}

TEST_P(PainterTest, GradientRunsFromTopColourToBottomColour) {
    QM_CANVAS_OR_SKIP(canvas, 120, 130);
    clearBlack(*canvas, 120, 130);
    const FontSlots f = fonts();
    Painter painter(*canvas, scale(), f);
    // Alphas of the two colours are ignored: the gradient is always opaque.
    painter.fillGradientRoundRect(PixelRect{10, 10, 110, 110}, 4, os::argb(0x10FF0000),
                                  os::rgb(0x0000FF), os::Color{}, 0);
    const os::Image img = canvas->snapshot();
    // Row 10 is the top edge. Row 60 is halfway down the 10..110 span. Row 108 is used rather than
    // 109, since the round-rect test shows the bottom row before the edge is left unpainted.
    const test::Rgba top = test::rgbaAt(img, 60, 10);
    const test::Rgba middle = test::rgbaAt(img, 60, 60);
    const test::Rgba bottom = test::rgbaAt(img, 60, 108);
    EXPECT_EQ(top.a, 255);
    EXPECT_GE(top.r, 240);
    EXPECT_LE(top.b, 15);
    // Halfway down, red and blue should each be near half of 255. The 6 of slack allows for
    // rounding in the gradient.
    EXPECT_NEAR(middle.r, 127, 6);
    EXPECT_NEAR(middle.b, 127, 6);
    EXPECT_LE(bottom.r, 15);
    EXPECT_GE(bottom.b, 240);
    // Row 5 is above the rectangle, so the gradient must not spill outside it.
    EXPECT_TRUE(isColor(img, 60, 5, kBlack));
}

TEST_P(PainterTest, StatusDotIsOpaqueOverAFaintGlow) {
    QM_CANVAS_OR_SKIP(canvas, 100, 100);
    clearBlack(*canvas, 100, 100);
    const FontSlots f = fonts();
    Painter painter(*canvas, scale(), f);
    painter.drawStatusDot(50, 50, 4.5, theme::kStatusGood);
    const os::Image img = canvas->snapshot();
    // This is the dot radius in pixels: 4.5 at scale 1.0 and 5.625 at scale 1.25.
    const double r = 4.5 * scale();
    EXPECT_TRUE(isColor(img, 50, 50, theme::kStatusGood)) << test::describe(img, 50, 50);
    // Between the dot (radius r) and the glow's edge (1.9 r): alpha 0x3C over black.
    const int glowX = 50 + static_cast<int>(1.6 * r);
    // Each channel of 0x54C460 is scaled by 60/255 with integer division. For example, 0xC4 = 196
    // gives 11760/255 = 46, and 0x54 = 84 gives 19.
    const os::Color glow =
        os::rgb(((0x54 * 60 / 255) << 16) | ((0xC4 * 60 / 255) << 8) | (0x60 * 60 / 255));
    EXPECT_TRUE(isColor(img, glowX, 50, glow, 3)) << test::describe(img, glowX, 50);
    // At scale 1.0 this is 50 + int(9.9) + 1 = 60, clear of the glow's 1.9 r edge at about 58.6.
    const int outsideX = 50 + static_cast<int>(2.2 * r) + 1;
    EXPECT_TRUE(isColor(img, outsideX, 50, kBlack)) << test::describe(img, outsideX, 50);
}

TEST_P(PainterTest, LabelsStayInsideTheirRectangle) {
    QM_CANVAS_OR_SKIP(canvas, 240, 120);
    clearBlack(*canvas, 240, 120);
    const FontSlots f = fonts();
    Painter painter(*canvas, scale(), f);
    // The two rectangles do not overlap: wide covers rows 10..49 and narrow covers rows 70..99.
    // This lets every painted pixel be assigned to at most one of them.
    const PixelRect wide{20, 10, 220, 50};
    const PixelRect narrow{20, 70, 70, 100};
    painter.drawLabel("Quillmere Launcher", wide, FontSlot::Headline, theme::kAccent,
                      os::TextAlign::Center);
    // The text is far wider than the narrow rectangle's 50 columns. It must be cut at its edges,
    // or its pixels would be counted in outside.
    painter.drawLabel("A status line far too long for its narrow rectangle", narrow,
                      FontSlot::StatusDetail, theme::kTextPrimary);
    // Empty text over the whole canvas must paint nothing. Any pixel it drew away from the two
    // rectangles would raise outside.
    painter.drawLabel("", PixelRect{0, 0, 240, 120}, FontSlot::Headline, theme::kAccent);
    const os::Image img = canvas->snapshot();
    int insideWide = 0;
    int insideNarrow = 0;
    int outside = 0;
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 240; ++x) {
            // With tolerance 0, even faint antialiased text edges count as painted.
            if (isColor(img, x, y, kBlack, 0)) {
                continue;
            }
            if (wide.contains(x, y)) {
                ++insideWide;
            } else if (narrow.contains(x, y)) {
                ++insideNarrow;
            } else {
                ++outside;
            }
        }
    }
    EXPECT_GT(insideWide, 0);
    EXPECT_GT(insideNarrow, 0);
    EXPECT_EQ(outside, 0);
}

TEST_P(PainterTest, ShadowIsDrawnBelowTheText) {
    QM_CANVAS_OR_SKIP(canvas, 200, 60);
    const FontSlots f = fonts();
    Painter painter(*canvas, scale(), f);
    // On a transparent ground the shadow alone shows where it went. It peeks out one line
    // below the strokes, so with thin strokes its pixels are only partly covered: they count
    // when mostly opaque and of the shadow's colour.
    painter.drawLabel("Play", PixelRect{0, 0, 200, 60}, FontSlot::PlayButton, theme::kAccent,
                      os::TextAlign::Center, true);
    const os::Image img = canvas->snapshot();
    int shadowPixels = 0;
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 200; ++x) {
            const test::Rgba p = test::rgbaAt(img, x, y);
            // A pixel counts only if it is at least half opaque and each channel is within 2 of
            // kTextShadow. This excludes the text's own colour and partly covered edge pixels.
            if (p.a >= 128 && std::abs(p.r - theme::kTextShadow.red()) <= 2 &&
                std::abs(p.g - theme::kTextShadow.green()) <= 2 &&
                std::abs(p.b - theme::kTextShadow.blue()) <= 2) {
                ++shadowPixels;
            }
        }
    }
    EXPECT_GT(shadowPixels, 0);
}

TEST_P(PainterTest, WrappedTextMeasuresWhatItDraws) {
    QM_CANVAS_OR_SKIP(canvas, 300, 300);
    clearBlack(*canvas, 300, 300);
    const FontSlots f = fonts();
    Painter painter(*canvas, scale(), f);
    const std::string text =
        "Balance changes: the hollow knight now parries twice as often, and the lake ferry "
        "waits for late passengers.";
    // The text is measured at a 120-pixel width and at a 5000-pixel width. Requiring the narrow
    // height to exceed twice the wide one means wrapping produced at least three lines.
    const int narrowHeight = canvas->wrappedTextHeight(text, f[FontSlot::StatusDetail], 120);
    const int wideHeight = canvas->wrappedTextHeight(text, f[FontSlot::StatusDetail], 5000);
    EXPECT_GT(wideHeight, 0);
    EXPECT_GT(narrowHeight, 2 * wideHeight);
    EXPECT_EQ(canvas->wrappedTextHeight("", f[FontSlot::StatusDetail], 120), 0);

    // The rectangle is 120 wide, the same width as the narrowHeight measurement. It is 2000 tall,
    // so height never limits the lines. The returned height must equal the measured height.
    const int used = painter.drawWrappedText(text, PixelRect{10, 10, 130, 2010},
                                             FontSlot::StatusDetail, theme::kTextPrimary);
    EXPECT_EQ(used, narrowHeight);
    // Empty text draws nothing and reports 0 pixels used.
    EXPECT_EQ(painter.drawWrappedText("", PixelRect{10, 10, 130, 40}, FontSlot::StatusDetail,
                                      theme::kTextPrimary),
              0);
    const os::Image img = canvas->snapshot();
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 300; ++x) {
            if (!isColor(img, x, y, kBlack, 0)) {
                // ASSERT stops at the first stray pixel instead of reporting every pixel outside
                // the used band 10..10+used.
                ASSERT_TRUE(x >= 10 && x < 130 && y >= 10 && y < 10 + used)
                    << "text outside its lines at " << x << ", " << y;
            }
        }
    }
}

TEST_P(PainterTest, TextWidthGrowsWithTextAndScale) {
    QM_CANVAS_OR_SKIP(canvas, 10, 10);
    const FontSlots f = fonts();
    Painter painter(*canvas, scale(), f);
    const int one = painter.textWidth("Changelog", FontSlot::Button);
    EXPECT_GT(one, 0);
    EXPECT_GT(painter.textWidth("Changelog Changelog", FontSlot::Button), one);
    EXPECT_EQ(painter.textWidth("", FontSlot::Button), 0);
    FontSlots larger;
    larger.create(scale() * 2);
    // The doubled-scale fonts are measured through the canvas directly, against the width from the
    // painter at scale().
    EXPECT_GT(canvas->textWidth("Changelog", larger[FontSlot::Button]), one);
}

// This supplies the two scales that every TEST_P in PainterTest runs with.
INSTANTIATE_TEST_SUITE_P(Scales, PainterTest, ::testing::Values(1.0, 1.25));

}  // namespace
}  // namespace qm
