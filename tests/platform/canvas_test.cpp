// The canvas seam as every backend must keep it: clipping, image sampling, gradients, text on
// transparent and opaque ground, and PNG files.

#include <gtest/gtest.h>

#include "support/test_support.h"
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
    // A curved, anti-aliased shape keeps to the same whole pixels, with or without the offset.
    os::Path ellipse;
    ellipse.addEllipse(os::RectF{50, 60, 50, 50});
    for (bool offset : {true, false}) {
        canvas->setAntialias(true);
        canvas->setHalfPixelOffset(offset);
        canvas->pushClip(PixelRect{60, offset ? 70 : 90, 90, offset ? 80 : 100});
        canvas->fillPath(ellipse, os::Brush::solid(kGreen));
        canvas->popClip();
    }
    const os::Image img = canvas->snapshot();
    for (int y : {75, 95}) {
        EXPECT_EQ(test::rgbaAt(img, 59, y).a, 0) << y;
        EXPECT_TRUE(isColor(img, 60, y, kGreen, 0)) << test::describe(img, 60, y);
        EXPECT_TRUE(isColor(img, 89, y, kGreen, 0)) << test::describe(img, 89, y);
        EXPECT_EQ(test::rgbaAt(img, 90, y).a, 0) << y;
        EXPECT_EQ(test::rgbaAt(img, 75, y - 6).a, 0) << y;
    }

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
    // Stretched unevenly (20 times across, 15 down), so that no backend can just repeat pixels.
    canvas->drawImage(checker, os::RectF{0, 0, 40, 30}, os::ImageSampling::NearestNeighbor);
    canvas->drawImage(checker, os::RectF{50, 0, 40, 40}, os::ImageSampling::Bicubic);
    const os::Image img = canvas->snapshot();

    EXPECT_TRUE(isColor(img, 0, 0, kRed, 0));
    EXPECT_TRUE(isColor(img, 19, 5, kRed, 0));
    EXPECT_TRUE(isColor(img, 20, 5, kBlue, 0));
    EXPECT_TRUE(isColor(img, 5, 14, kRed, 0));
    EXPECT_TRUE(isColor(img, 5, 15, kBlue, 0));
    EXPECT_TRUE(isColor(img, 20, 20, kRed, 0));
    EXPECT_TRUE(isColor(img, 39, 29, kRed, 0));
    EXPECT_EQ(test::rgbaAt(img, 40, 5).a, 0);  // nothing beyond the target
    EXPECT_EQ(test::rgbaAt(img, 5, 30).a, 0);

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
    // Path gradients blend over the outline flattened into a polygon (Wine's GDI+ reaches 237
    // at the centre and 138 halfway), a radial gradient exactly: both fade, and that is all the
    // glow needs.
    EXPECT_GE(centre, 230);
    EXPECT_NEAR(halfway, 127, 16);
    EXPECT_LE(nearEdge, 20);
    EXPECT_EQ(test::rgbaAt(img, 2, 2).a, 0);  // outside the ellipse
}

TEST(CanvasTest, LinearGradientsKeepTheirEndColoursBeyondTheirArea) {
    QM_CANVAS_OR_SKIP(canvas, 100, 100);
    canvas->setHalfPixelOffset(true);
    canvas->fillRect(os::RectF{0, 0, 40, 100},
                     os::Brush::vertical(os::RectF{0, 40, 40, 20}, kRed, kBlue));
    canvas->fillRect(os::RectF{50, 0, 50, 100},
                     os::Brush::horizontal(os::RectF{70, 0, 10, 100}, kGreen, kBlue));
    const os::Image img = canvas->snapshot();
    for (int y : {0, 20, 38}) {
        EXPECT_TRUE(isColor(img, 20, y, kRed, 0)) << test::describe(img, 20, y);
    }
    for (int y : {61, 80, 99}) {
        EXPECT_TRUE(isColor(img, 20, y, kBlue, 0)) << test::describe(img, 20, y);
    }
    const test::Rgba middle = test::rgbaAt(img, 20, 50);
    EXPECT_NEAR(middle.r, 127, 16);
    EXPECT_NEAR(middle.b, 127, 16);
    EXPECT_TRUE(isColor(img, 52, 50, kGreen, 0)) << test::describe(img, 52, 50);
    EXPECT_TRUE(isColor(img, 98, 50, kBlue, 0)) << test::describe(img, 98, 50);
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

// Every pixel the text touched, with the most opaque one's alpha.
struct TextPixels {
    int touched = 0;
    int outside = 0;
    int maxAlpha = 0;
    int badColour = 0;
};

TEST(CanvasTextTest, TextOnATransparentCanvasHasItsOwnColourAndAlpha) {
    QM_CANVAS_OR_SKIP(canvas, 240, 60);
    const os::Color gold = os::rgb(0xFFC12E);
    const os::FontSpec font{"Segoe UI", 24, 700};
    const os::PixelRect rect{10, 10, 230, 50};
    canvas->drawText("Quillmere", font, rect, gold, os::TextAlign::Left);
    const os::Image img = canvas->snapshot();
    TextPixels seen;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const std::uint32_t p = img.pixel(x, y);
            const int a = static_cast<int>(p >> 24);
            if (p == 0) {
                continue;
            }
            ++seen.touched;
            seen.maxAlpha = std::max(seen.maxAlpha, a);
            seen.outside += rect.contains(x, y) ? 0 : 1;
            // Premultiplied colour never exceeds alpha; where the text is solid enough to
            // judge, it has the text's own colour (no black fringes, no sub-pixel colours).
            for (int shift : {16, 8, 0}) {
                seen.badColour += static_cast<int>((p >> shift) & 0xFF) > a ? 1 : 0;
            }
            if (a >= 96 && !test::isColorIgnoringAlpha(img, x, y, gold, 12)) {
                ++seen.badColour;
            }
        }
    }
    EXPECT_GT(seen.touched, 50);
    EXPECT_EQ(seen.maxAlpha, 255);
    EXPECT_EQ(seen.outside, 0);
    EXPECT_EQ(seen.badColour, 0);
}

TEST(CanvasTextTest, TextOverOpaqueGroundLeavesItOpaqueAndKeepsToTheClip) {
    QM_CANVAS_OR_SKIP(canvas, 240, 60);
    canvas->setHalfPixelOffset(true);
    canvas->fillRect(os::RectF{0, 0, 240, 60}, os::Brush::solid(kBlue));
    const os::FontSpec font{"Segoe UI", 24, 400};
    canvas->pushClip(PixelRect{0, 0, 60, 60});
    canvas->drawText("Quillmere Quillmere", font, PixelRect{10, 10, 230, 50}, kGreen,
                     os::TextAlign::Left);
    canvas->drawWrappedText("Quillmere Quillmere", font, PixelRect{10, 10, 230, 50}, kGreen);
    canvas->popClip();
    const os::Image img = canvas->snapshot();
    int greenish = 0;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            ASSERT_EQ(img.pixel(x, y) >> 24, 0xFFu) << test::describe(img, x, y);
            if (x >= 60) {
                ASSERT_TRUE(isColor(img, x, y, kBlue, 0)) << test::describe(img, x, y);
            } else if (test::rgbaAt(img, x, y).g > 0) {
                ++greenish;
            }
        }
    }
    EXPECT_GT(greenish, 20);
}

TEST(CanvasFileTest, PngRoundTripKeepsPremultipliedPixels) {
    test::TempDir dir;
    const os::Image image{3,
                          2,
                          {0xFF102030u, 0x00000000u, 0x80400000u,  // half-clear dark red
                           0xFFFFFFFFu, 0x40102000u, 0xFF000000u}};
    if (!os::canvasAvailable()) {
        GTEST_SKIP() << "this build cannot draw";
    }
    std::string error;
    const std::string path = dir.file("round.png");
    ASSERT_TRUE(os::savePngImage(image, path, error)) << error;
    os::Image loaded;
    ASSERT_TRUE(os::loadPngImage(path, loaded, error)) << error;
    ASSERT_EQ(loaded.width, 3);
    ASSERT_EQ(loaded.height, 2);
    for (int i = 0; i < 6; ++i) {
        const std::uint32_t a = image.pixels[i];
        const std::uint32_t b = loaded.pixels[i];
        for (int shift : {24, 16, 8, 0}) {
            EXPECT_NEAR(static_cast<int>((a >> shift) & 0xFF),
                        static_cast<int>((b >> shift) & 0xFF), 1)
                << "pixel " << i << " shift " << shift;
        }
    }
}

TEST(CanvasFileTest, BadFilesAndSizesAreReported) {
    test::TempDir dir;
    os::Image out;
    std::string error;
    EXPECT_FALSE(os::loadPngImage(dir.file("missing.png"), out, error));
    EXPECT_FALSE(error.empty());
    error.clear();
    const std::string notPng = dir.file("not.png");
    test::writeText(notPng, "not a picture");
    EXPECT_FALSE(os::loadPngImage(notPng, out, error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_EQ(os::createImageCanvas(0, 10, error), nullptr);
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(os::savePngImage(os::Image{}, dir.file("empty.png"), error));
    EXPECT_FALSE(error.empty());
}

// The window's weight 600 needs a semibold face of its own: drawn bold (where a family has only
// regular and bold), it takes bold's widths.
TEST(CanvasTextTest, SemiboldIsAFaceOfItsOwn) {
    QM_CANVAS_OR_SKIP(canvas, 1, 1);
    const std::string text = "Paused while the game runs";
    const int regular = canvas->textWidth(text, os::FontSpec{"Segoe UI", 28, 400});
    const int semibold = canvas->textWidth(text, os::FontSpec{"Segoe UI", 28, 600});
    const int bold = canvas->textWidth(text, os::FontSpec{"Segoe UI", 28, 700});
    EXPECT_LT(regular, semibold);
    EXPECT_LT(semibold, bold);
}

}  // namespace
}  // namespace qm
