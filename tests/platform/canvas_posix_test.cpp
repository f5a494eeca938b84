// The Linux canvas: its font substitute and PNG files.

#include <gtest/gtest.h>

#include "launcher/platform/canvas.h"
#include "support/test_support.h"

namespace qm::os {
namespace {

TEST(CairoCanvasTest, SegoeUiIsDrawnWithDosis) {
    for (int weight : {400, 600, 700}) {
        EXPECT_EQ(resolvedFontFamily(FontSpec{"Segoe UI", 16, weight}), "Dosis") << weight;
    }
}

// The window's weight 600 needs a semibold face of its own: where the family has only regular
// and bold, 600 is drawn bold, with bold's widths.
TEST(CairoCanvasTest, SemiboldIsAFaceOfItsOwn) {
    std::string error;
    auto canvas = createImageCanvas(1, 1, error);
    ASSERT_NE(canvas, nullptr) << error;
    const std::string text = "Paused while the game runs";
    const int regular = canvas->textWidth(text, FontSpec{"Segoe UI", 28, 400});
    const int semibold = canvas->textWidth(text, FontSpec{"Segoe UI", 28, 600});
    const int bold = canvas->textWidth(text, FontSpec{"Segoe UI", 28, 700});
    EXPECT_LT(regular, semibold);
    EXPECT_LT(semibold, bold);
}

TEST(CairoCanvasTest, PngRoundTripKeepsPremultipliedPixels) {
    test::TempDir dir;
    const Image image{3,
                      2,
                      {0xFF102030u, 0x00000000u, 0x80400000u,  // half-clear dark red
                       0xFFFFFFFFu, 0x40102000u, 0xFF000000u}};
    std::string error;
    const std::string path = dir.file("round.png");
    ASSERT_TRUE(savePngImage(image, path, error)) << error;
    Image loaded;
    ASSERT_TRUE(loadPngImage(path, loaded, error)) << error;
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

TEST(CairoCanvasTest, BadFilesAndSizesAreReported) {
    test::TempDir dir;
    Image out;
    std::string error;
    EXPECT_FALSE(loadPngImage(dir.file("missing.png"), out, error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_EQ(createImageCanvas(0, 10, error), nullptr);
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(savePngImage(Image{}, dir.file("empty.png"), error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace qm::os
