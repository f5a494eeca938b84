#include "launcher/platform/window_icon_posix.h"

#include <gtest/gtest.h>

namespace qm::os {
namespace {

// Window systems read icon pixels with straight alpha: a premultiplied edge pixel handed over
// as it is would show as a dark fringe.
TEST(WindowIconTest, IconPixelsLoseTheirPremultipliedAlpha) {
    struct Case {
        std::uint32_t premultiplied;
        std::uint32_t straight;
    };
    const Case cases[] = {
        {0xFFE3B55Bu, 0xFFE3B55Bu},  // opaque: unchanged
        {0x80716D2Du, 0x80E1D95Au},  // half covered gold edge
        {0x01010101u, 0x01FFFFFFu},  // the faintest white
        {0x00000000u, 0x00000000u},  // transparent
    };
    Image image;
    image.width = 4;
    image.height = 1;
    for (const Case& c : cases) {
        image.pixels.push_back(c.premultiplied);
    }
    const std::vector<std::uint32_t> straight = straightAlphaPixels(image);
    ASSERT_EQ(straight.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(straight[i], cases[i].straight) << std::hex << cases[i].premultiplied;
    }
}

}  // namespace
}  // namespace qm::os
