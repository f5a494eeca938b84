// The cached static background at scale 1.0 and 1.25, with made-up art and logo whose pixels
// can be traced, and without them.

#include <gtest/gtest.h>

#include "launcher/window/background.h"
#include "launcher/window/layout.h"
#include "launcher/window/scaling.h"
#include "launcher/window/theme.h"
#include "window/paint_support.h"

namespace qm {
namespace {

using test::isColor;

// 480 x 280, every pixel a different opaque colour derived from its position.
os::Image tracingArt() {
    os::Image art{480, 280, {}};
    art.pixels.resize(480 * 280);
    for (int y = 0; y < 280; ++y) {
        for (int x = 0; x < 480; ++x) {
            art.pixels[y * 480 + x] = 0xFF000000u | ((x & 0xFF) << 16) | ((y & 0xFF) << 8) |
                                      static_cast<std::uint32_t>(0x40 + (x >> 8) * 0x40);
        }
    }
    return art;
}

os::Image solidLogo(std::uint32_t argb) {
    return os::Image{314, 130, std::vector<std::uint32_t>(314 * 130, argb)};
}

class BackgroundTest : public ::testing::TestWithParam<double> {
  protected:
    double scale() const { return GetParam(); }
    int px(double v) const { return qm::px(v, scale()); }
};

TEST_P(BackgroundTest, ArtShadesSidebarLogoAndFrame) {
    const WindowLayout layout = computeLayout(scale(), false);
    const os::Image art = tracingArt();
    const os::Image logo = solidLogo(0xFF20C0A0u);
    BackgroundCache cache;
    std::string error;
    if (!cache.render(layout, scale(), art, logo, error)) {
        GTEST_SKIP() << "no off-screen canvas in this build: " << error;
    }
    const os::Image& img = cache.image();
    ASSERT_EQ(img.width, layout.width);
    ASSERT_EQ(img.height, layout.height);
    EXPECT_TRUE(cache.matches(layout.width, layout.height));
    EXPECT_FALSE(cache.matches(layout.width + 1, layout.height));

    const LayoutRects& r = layout.rects;
    // Frame and the sidebar's right edge.
    EXPECT_TRUE(isColor(img, 0, 0, theme::kBorder, 0));
    EXPECT_TRUE(isColor(img, img.width - 1, img.height - 1, theme::kBorder, 0));
    EXPECT_TRUE(isColor(img, img.width / 2, 0, theme::kBorder, 0));
    EXPECT_TRUE(isColor(img, r.sidebar.right - 1, px(300), theme::kBorder, 0));
    EXPECT_TRUE(isColor(img, px(100), px(380), theme::kSidebar, 0));

    // Between the shades and right of the glow the art shows unchanged, scaled by a whole
    // factor from its top-aligned, horizontally centred place.
    const ArtCover cover = artCoverPlacement(art.width, art.height, r.content);
    for (const auto& [dx, dy] : {std::pair{900.0, 150.0}, std::pair{930.0, 200.0}}) {
        const int x = px(dx);
        const int y = px(dy);
        const int ax = (x - cover.drawn.left) / cover.factor;
        const int ay = (y - cover.drawn.top) / cover.factor;
        EXPECT_EQ(img.pixel(x, y), art.pixel(ax, ay)) << test::describe(img, x, y);
    }
    // The top band and the left edge darken the art.
    const int shadedX = r.content.left + 1;
    const int shadedY = px(150);
    const ArtCover c = cover;
    const test::Rgba original =
        test::rgbaAt(art, (shadedX - c.drawn.left) / c.factor, (shadedY - c.drawn.top) / c.factor);
    const test::Rgba shaded = test::rgbaAt(img, shadedX, shadedY);
    EXPECT_LT(shaded.r + shaded.g + shaded.b, original.r + original.g + original.b);
    const test::Rgba top = test::rgbaAt(img, px(900), 2);
    const test::Rgba topArt = test::rgbaAt(art, (px(900) - c.drawn.left) / c.factor, 0);
    EXPECT_LT(top.r, topArt.r);

    // The logo is crisp in the large area and resampled in the sidebar; both show its colour.
    const os::Color logoColor = os::rgb(0x20C0A0);
    const int heroX = (r.heroLogo.left + r.heroLogo.right) / 2;
    const int heroY = (r.heroLogo.top + r.heroLogo.bottom) / 2;
    EXPECT_TRUE(isColor(img, heroX, heroY, logoColor, 1)) << test::describe(img, heroX, heroY);
    const int sideX = (r.sidebarLogo.left + r.sidebarLogo.right) / 2;
    const int sideY = (r.sidebarLogo.top + r.sidebarLogo.bottom) / 2;
    EXPECT_TRUE(isColor(img, sideX, sideY, logoColor, 1)) << test::describe(img, sideX, sideY);
}

TEST_P(BackgroundTest, WithoutImagesTheArtIsAGradientAndNoLogoIsDrawn) {
    const WindowLayout layout = computeLayout(scale(), true);
    BackgroundCache cache;
    std::string error;
    if (!cache.render(layout, scale(), os::Image{}, os::Image{}, error)) {
        GTEST_SKIP() << "no off-screen canvas in this build: " << error;
    }
    const os::Image& img = cache.image();
    const LayoutRects& r = layout.rects;
    // From #460C12 at the top towards #120912 at the bottom, away from the shades.
    const test::Rgba upper = test::rgbaAt(img, px(900), px(110));
    const test::Rgba lower = test::rgbaAt(img, px(900), px(220));
    EXPECT_EQ(upper.a, 255);
    EXPECT_LT(upper.r, 0x46);
    EXPECT_GT(upper.r, lower.r);
    EXPECT_GT(lower.r, 0x12);
    EXPECT_NEAR(upper.r, 0x46 - (0x46 - 0x12) * (px(110) + 1.5) / (layout.height + 2), 3);
    // Nothing covers the sidebar's logo area, and the glow is all the large logo area shows.
    const int sideX = (r.sidebarLogo.left + r.sidebarLogo.right) / 2;
    const int sideY = (r.sidebarLogo.top + r.sidebarLogo.bottom) / 2;
    EXPECT_TRUE(isColor(img, sideX, sideY, theme::kSidebar, 0));
    const int heroX = (r.heroLogo.left + r.heroLogo.right) / 2;
    const int heroY = (r.heroLogo.top + r.heroLogo.bottom) / 2;
    const test::Rgba hero = test::rgbaAt(img, heroX, heroY);
    EXPECT_LE(hero.r, 0x46);
    EXPECT_LE(hero.g, 0x0C);
}

TEST(BackgroundCacheTest, DropEmptiesTheCache) {
    BackgroundCache cache;
    std::string error;
    const WindowLayout layout = computeLayout(1.0, false);
    if (!cache.render(layout, 1.0, os::Image{}, os::Image{}, error)) {
        GTEST_SKIP() << "no off-screen canvas in this build: " << error;
    }
    EXPECT_TRUE(cache.matches(960, 560));
    cache.drop();
    EXPECT_FALSE(cache.matches(960, 560));
}

INSTANTIATE_TEST_SUITE_P(Scales, BackgroundTest, ::testing::Values(1.0, 1.25));

}  // namespace
}  // namespace qm
