// The Windows canvas: the memory DC the window copies from, and the faces that stand in for
// "Segoe UI" where it is missing (under Wine).

#include <gtest/gtest.h>

#include "launcher/platform/canvas.h"
#include "launcher/platform/canvas_dc_win32.h"
#include "launcher/platform/gdi_text_win32.h"

namespace qm::os {
namespace {

TEST(GdiplusCanvasTest, MemoryDcHoldsWhatWasDrawnSoFar) {
    std::string error;
    auto canvas = createImageCanvas(40, 20, error);
    ASSERT_NE(canvas, nullptr) << error;
    canvas->setHalfPixelOffset(true);
    canvas->fillRect(RectF{0, 0, 20, 20}, Brush::solid(rgb(0xFF0000)));
    HDC dc = imageCanvasDc(*canvas);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(::GetPixel(dc, 5, 5), RGB(255, 0, 0));
    // Later drawing shows through the same DC.
    canvas->fillRect(RectF{20, 0, 20, 20}, Brush::solid(rgb(0x0000FF)));
    EXPECT_EQ(imageCanvasDc(*canvas), dc);
    EXPECT_EQ(::GetPixel(dc, 30, 5), RGB(0, 0, 255));
}

TEST(GdiplusCanvasTest, SegoeUiOrItsStandIn) {
    for (int weight : {400, 600, 700}) {
        const std::string face = resolvedFontFamily(FontSpec{"Segoe UI", 16, weight});
        if (fontFamilyInstalled("Segoe UI")) {
            EXPECT_EQ(face, "Segoe UI") << weight;
        } else if (fontFamilyInstalled("Dosis")) {
            EXPECT_EQ(face, "Dosis") << weight;
        } else {
            EXPECT_FALSE(face.empty()) << "GDI substitutes a face of its own";
        }
    }
    // A family that is installed is used as it is.
    if (fontFamilyInstalled("Noto Sans")) {
        EXPECT_EQ(resolvedFontFamily(FontSpec{"Noto Sans", 16, 600}), "Noto Sans");
    }
}

}  // namespace
}  // namespace qm::os
