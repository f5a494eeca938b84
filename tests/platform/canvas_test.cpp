// The canvas itself: clipping, image sampling and gradients that the drawing kit relies on.

#include <gtest/gtest.h>

#include "window/paint_support.h"

namespace qm {
namespace {

using os::PixelRect;
using test::isColor;

const os::Color kRed = os::rgb(0xFF0000);
const os::Color kBlue = os::rgb(0x0000FF);
const os::Color kGreen = os::rgb(0x00FF00);

TEST(CanvasTest, ClipsNestAndPopRestoresTheWholeSurface) {
    QM_CANVAS_OR_SKIP(canvas, 120, 120);
    canvas->setHalfPixelOffset(true);
    const os::RectF all{0, 0, 120, 120};
    canvas->pushClip(PixelRect{10, 10, 50, 50});
    canvas->fillRect(all, os::Brush::solid(kRed));
    canvas->pushClip(PixelRect{30, 30, 100, 100});
    canvas->fillRect(all, os::Brush::solid(kBlue));
    canvas->popClip();
    canvas->popClip();
    canvas->popClip();  // one too many is harmless
    canvas->fillRect(os::RectF{100, 100, 20, 20}, os::Brush::solid(kGreen));
    const os::Image img = canvas->snapshot();

    EXPECT_EQ(test::rgbaAt(img, 9, 9).a, 0);
    EXPECT_TRUE(isColor(img, 10, 10, kRed, 0));
    EXPECT_TRUE(isColor(img, 29, 49, kRed, 0));
    EXPECT_TRUE(isColor(img, 30, 30, kBlue, 0));
    EXPECT_TRUE(isColor(img, 49, 49, kBlue, 0));
    EXPECT_EQ(test::rgbaAt(img, 50, 50).a, 0);
    EXPECT_EQ(test::rgbaAt(img, 60, 40).a, 0);
    EXPECT_TRUE(isColor(img, 110, 110, kGreen, 0));
}

TEST(CanvasTest, NearestNeighbourKeepsPixelsSharpAndBicubicBlends) {
    os::Image checker{2, 2, {0xFFFF0000u, 0xFF0000FFu, 0xFF0000FFu, 0xFFFF0000u}};
    QM_CANVAS_OR_SKIP(canvas, 100, 40);
    canvas->setHalfPixelOffset(true);
    canvas->drawImage(checker, os::RectF{0, 0, 40, 40}, os::ImageSampling::NearestNeighbor);
    canvas->drawImage(checker, os::RectF{50, 0, 40, 40}, os::ImageSampling::Bicubic);
    const os::Image img = canvas->snapshot();

    EXPECT_TRUE(isColor(img, 0, 0, kRed, 0));
    EXPECT_TRUE(isColor(img, 19, 5, kRed, 0));
    EXPECT_TRUE(isColor(img, 20, 5, kBlue, 0));
    EXPECT_TRUE(isColor(img, 20, 20, kRed, 0));
    EXPECT_TRUE(isColor(img, 39, 39, kRed, 0));
    EXPECT_EQ(test::rgbaAt(img, 40, 5).a, 0);  // nothing beyond the target

    // Across the middle the resampled image mixes both colours.
    const test::Rgba seam = test::rgbaAt(img, 69, 5);
    EXPECT_EQ(seam.a, 255);
    EXPECT_GT(seam.r, 20);
    EXPECT_GT(seam.b, 20);
    EXPECT_TRUE(isColor(img, 51, 1, kRed, 40)) << test::describe(img, 51, 1);
}

TEST(CanvasTest, TransparentImagePixelsKeepTheGround) {
    os::Image image{2, 1, {0x00000000u, 0x80800000u}};  // clear; half-transparent red
    QM_CANVAS_OR_SKIP(canvas, 20, 10);
    canvas->setHalfPixelOffset(true);
    canvas->fillRect(os::RectF{0, 0, 20, 10}, os::Brush::solid(kBlue));
    canvas->drawImage(image, os::RectF{0, 0, 20, 10}, os::ImageSampling::NearestNeighbor);
    // An image whose pixels do not match its size is refused, not read beyond its end.
    const os::Image inconsistent{64, 64, {0xFFFFFFFFu}};
    canvas->drawImage(inconsistent, os::RectF{0, 0, 20, 10}, os::ImageSampling::NearestNeighbor);
    canvas->drawImage(inconsistent, os::RectF{0, 0, 20, 10}, os::ImageSampling::Bicubic);
    const os::Image img = canvas->snapshot();
    EXPECT_TRUE(isColor(img, 5, 5, kBlue, 0));
    EXPECT_TRUE(isColor(img, 15, 5, os::rgb(0x80007F), 2)) << test::describe(img, 15, 5);
}

TEST(CanvasTest, EllipseGradientFadesFromCentreToEdge) {
    QM_CANVAS_OR_SKIP(canvas, 200, 100);
    canvas->setAntialias(true);
    canvas->setHalfPixelOffset(true);
    const os::RectF bounds{0, 0, 200, 100};
    os::Path ellipse;
    ellipse.addEllipse(bounds);
    canvas->fillPath(ellipse,
                     os::Brush::ellipse(bounds, os::argb(0xFF120912), os::argb(0x00120912)));
    const os::Image img = canvas->snapshot();
    const int centre = test::rgbaAt(img, 100, 50).a;
    const int halfway = test::rgbaAt(img, 150, 50).a;  // half the horizontal radius
    const int nearEdge = test::rgbaAt(img, 100, 96).a;
    EXPECT_GE(centre, 250);
    EXPECT_NEAR(halfway, 127, 8);
    EXPECT_LE(nearEdge, 20);
    EXPECT_EQ(test::rgbaAt(img, 2, 2).a, 0);  // outside the ellipse
}

TEST(CanvasTest, HorizontalGradientAndOffsetFreeLines) {
    QM_CANVAS_OR_SKIP(canvas, 100, 20);
    canvas->setHalfPixelOffset(true);
    canvas->fillRect(os::RectF{0, 0, 100, 10},
                     os::Brush::horizontal(os::RectF{0, 0, 100, 10}, kRed, kBlue));
    // Without the half-pixel offset a one-pixel line on a whole coordinate fills one column.
    canvas->setHalfPixelOffset(false);
    canvas->setAntialias(false);
    canvas->drawLine(os::PointF{50, 12}, os::PointF{50, 18}, os::Pen{kGreen, 1});
    const os::Image img = canvas->snapshot();
    EXPECT_GT(test::rgbaAt(img, 2, 5).r, 240);
    EXPECT_GT(test::rgbaAt(img, 97, 5).b, 240);
    EXPECT_TRUE(isColor(img, 50, 14, kGreen, 0)) << test::describe(img, 50, 14);
    EXPECT_EQ(test::rgbaAt(img, 49, 14).a, 0);
    EXPECT_EQ(test::rgbaAt(img, 51, 14).a, 0);
}

}  // namespace
}  // namespace qm
