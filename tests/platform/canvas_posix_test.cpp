// The Linux canvas: its font substitute.

#include <gtest/gtest.h>

#include "launcher/platform/canvas.h"

namespace qm::os {
namespace {

TEST(CairoCanvasTest, SegoeUiIsDrawnWithNotoSans) {
    EXPECT_EQ(resolvedFontFamily(FontSpec{"Segoe UI", 16, 600}), "Noto Sans");
    EXPECT_EQ(resolvedFontFamily(FontSpec{"Segoe UI", 23, 700}), "Noto Sans");
}

}  // namespace
}  // namespace qm::os
