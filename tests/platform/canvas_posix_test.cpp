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

}  // namespace
}  // namespace qm::os
