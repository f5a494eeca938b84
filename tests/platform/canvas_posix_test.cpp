// The Linux canvas: its font substitute, and the fonts found while the window is made.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "launcher/platform/canvas.h"

namespace qm::os {
namespace {

TEST(CairoCanvasTest, SegoeUiIsDrawnWithDosis) {
    for (int weight : {400, 600, 700}) {
        EXPECT_EQ(resolvedFontFamily(FontSpec{"Segoe UI", 16, weight}), "Dosis") << weight;
    }
}

// The first canvas after the start of drawing takes over the font map filled meanwhile on a
// thread of its own; text drawn with it is the same, pixel for pixel, as text drawn by a thread
// that found its fonts itself (Pango's default font map is per thread).
TEST(CairoCanvasTest, FontsFoundAtTheStartOfDrawingDrawTheSameText) {
    const auto draw = [](Image& image) {
        std::string error;
        const auto canvas = createImageCanvas(240, 40, error);
        ASSERT_TRUE(canvas) << error;
        for (const int weight : {400, 600}) {
            canvas->drawText("Quillmere 1.0.1 Update", FontSpec{"Segoe UI", 16, weight},
                             PixelRect{4, weight == 400 ? 0 : 20, 236, weight == 400 ? 20 : 40},
                             Color{0xFFFFFFFF}, TextAlign::Left);
        }
        image = canvas->snapshot();
    };
    std::string error;
    ASSERT_TRUE(startDrawing(error)) << error;
    Image adopted;
    Image own;
    std::thread([&] { draw(adopted); }).join();
    std::thread([&] { draw(own); }).join();
    ASSERT_TRUE(adopted.valid());
    EXPECT_TRUE(std::any_of(adopted.pixels.begin(), adopted.pixels.end(), [](std::uint32_t pixel) {
        return (pixel & 0xFFFFFF) != 0;
    })) << "the text was drawn";
    EXPECT_EQ(adopted.pixels, own.pixels);
}

}  // namespace
}  // namespace qm::os
