// The Linux canvas: its font substitute.

#include <gtest/gtest.h>

#include "launcher/platform/canvas.h"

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

}  // namespace
}  // namespace qm::os
