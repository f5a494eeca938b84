/*
 * Paints the window's static background and caches it as one image. renderBackground draws its
 * layers in a fixed order: the base fill, the art or its fallback gradient, dark shades over the
 * content area, a glow and the large logo, the sidebar with its edge and logo, and last the frame.
 * Later layers cover earlier ones, so reordering them changes what shows. Each layer sets the
 * canvas's anti-alias and half-pixel state again, because an earlier layer may have changed it.
 * The two placement functions compute where the images go.
 */
#include "launcher/window/background.h"

#include <algorithm>
#include <cmath>

#include "launcher/window/scaling.h"
#include "launcher/window/theme.h"

namespace qm {

namespace {

os::RectF toRectF(const os::PixelRect& r) {
    return os::RectF{static_cast<double>(r.left), static_cast<double>(r.top),
                     static_cast<double>(r.width()), static_cast<double>(r.height())};
}

// Whole-pixel rectangles, edges exact: no anti-aliasing and pixel (i, j) covering [i, i + 1).
void setPixelExact(os::Canvas& canvas) {
    canvas.setAntialias(false);
    canvas.setHalfPixelOffset(true);
}

// A vertical band of the canvas colour fading between two alphas. The gradient runs one pixel
// beyond both ends so that the band's edge rows take the end colours.
void shadeBand(os::Canvas& canvas, int x, int y, int w, int h, std::uint8_t alphaTop,
               std::uint8_t alphaBottom) {
    if (w <= 0 || h <= 0) {
        return;
    }
    // With y 10 and h 5 the gradient spans y 9 to 16 while the fill covers rows 10 to 14.
    const os::RectF area{static_cast<double>(x), static_cast<double>(y - 1), static_cast<double>(w),
                         static_cast<double>(h + 2)};
    canvas.fillRect(os::RectF{static_cast<double>(x), static_cast<double>(y),
                              static_cast<double>(w), static_cast<double>(h)},
                    os::Brush::vertical(area, theme::kCanvas.withAlpha(alphaTop),
                                        theme::kCanvas.withAlpha(alphaBottom)));
}

void drawArtCover(os::Canvas& canvas, const os::Image& art, const os::PixelRect& area) {
    setPixelExact(canvas);
    if (art.empty()) {
        // The same one-pixel overrun as shadeBand, so the first and last rows of the area take the
        // two end colours.
        const os::RectF gradient{static_cast<double>(area.left), static_cast<double>(area.top - 1),
                                 static_cast<double>(area.width()),
                                 static_cast<double>(area.height() + 2)};
        canvas.fillRect(toRectF(area),
                        os::Brush::vertical(gradient, os::argb(0xFF460C12), os::argb(0xFF120912)));
        return;
    }
    // The clip keeps the upscaled art, which may reach past the area's left, right and bottom
    // edges, inside the area; nearest-neighbour sampling keeps the whole-factor upscale blocky and
    // sharp.
    const ArtCover cover = artCoverPlacement(art.width, art.height, area);
    canvas.pushClip(area);
    canvas.drawImage(art, toRectF(cover.drawn), os::ImageSampling::NearestNeighbor);
    canvas.popClip();
}

void drawImageFit(os::Canvas& canvas, const os::Image& image, const os::PixelRect& area) {
    if (image.empty()) {
        return;
    }
    const ImageFit fit = imageFitPlacement(image.width, image.height, area);
    canvas.setAntialias(false);
    canvas.setHalfPixelOffset(true);
    canvas.drawImage(image, toRectF(fit.drawn), fit.sampling);
}

}  // namespace

ArtCover artCoverPlacement(int imageWidth, int imageHeight, const os::PixelRect& area) {
    ArtCover cover;
    // For an image without size, the default cover, factor 1 with a default rectangle, is
    // returned.
    if (imageWidth <= 0 || imageHeight <= 0) {
        return cover;
    }
    const double needed = std::max(static_cast<double>(area.height()) / imageHeight,
                                   static_cast<double>(area.width()) / imageWidth);
    // The smallest whole factor at or above the larger ratio covers both sides, and it is never
    // below 1. For 400x300 art in a 900x600 area the ratios are 2 and 2.25, so the factor is 3 and
    // the art is drawn 1200x900, starting at left minus 150.
    cover.factor = std::max(1, static_cast<int>(std::ceil(needed)));
    const int w = imageWidth * cover.factor;
    const int h = imageHeight * cover.factor;
    const int x = area.left + (area.width() - w) / 2;
    cover.drawn = os::PixelRect{x, area.top, x + w, area.top + h};
    return cover;
}

ImageFit imageFitPlacement(int imageWidth, int imageHeight, const os::PixelRect& area) {
    ImageFit fit;
    if (imageWidth <= 0 || imageHeight <= 0) {
        return fit;
    }
    // The smaller ratio makes the whole image fit. For a 64x32 logo in a 200x120 area, s is 3.125
    // (bicubic), giving 200x100 drawn 10 rows below the top; trunc of value plus 0.5 rounds these
    // positive sizes to the nearest whole pixel.
    const double s = std::min(static_cast<double>(area.height()) / imageHeight,
                              static_cast<double>(area.width()) / imageWidth);
    fit.sampling = std::fabs(s - std::round(s)) < 0.01 ? os::ImageSampling::NearestNeighbor
                                                       : os::ImageSampling::Bicubic;
    const int w = static_cast<int>(std::trunc(s * imageWidth + 0.5));
    const int h = static_cast<int>(std::trunc(s * imageHeight + 0.5));
    const int x = area.left + (area.width() - w) / 2;
    const int y = area.top + (area.height() - h) / 2;
    fit.drawn = os::PixelRect{x, y, x + w, y + h};
    return fit;
}

void renderBackground(os::Canvas& canvas, const WindowLayout& layout, double scale,
                      const os::Image& art, const os::Image& logo) {
    const LayoutRects& r = layout.rects;
    const int width = layout.width;
    const int height = layout.height;
    const os::PixelRect& content = r.content;
    auto px = [scale](double v) { return qm::px(v, scale); };

    setPixelExact(canvas);
    canvas.fillRect(os::RectF{0, 0, static_cast<double>(width), static_cast<double>(height)},
                    os::Brush::solid(theme::kCanvas));

    drawArtCover(canvas, art, content);

    setPixelExact(canvas);
    // A window shorter than px(236) gives the bottom band no height, and shadeBand then draws
    // nothing.
    shadeBand(canvas, content.left, 0, content.width(), px(96), 150, 0);
    shadeBand(canvas, content.left, px(236), content.width(), height - px(236), 0, 238);
    // The left shade uses the same one-pixel overrun horizontally; it is skipped when px(64) is
    // below one pixel or the window has no height.
    if (px(64) >= 1 && height >= 1) {
        const os::RectF gradient{static_cast<double>(content.left - 1), 0,
                                 static_cast<double>(px(64) + 2), static_cast<double>(height)};
        canvas.fillRect(
            os::RectF{static_cast<double>(content.left), 0, static_cast<double>(px(64)),
                      static_cast<double>(height)},
            os::Brush::horizontal(gradient, os::argb(0xD2120912), os::argb(0x00120912)));
    }

    // The glow behind the large logo; its edge is fully transparent, so anti-aliasing the
    // outline changes nothing but keeps the fill smooth.
    const os::PixelRect& hero = r.heroLogo;
    // The glow ellipse reaches 70 scaled units beyond the hero rectangle on the left and right,
    // and 40 above and below it.
    const os::RectF glow{
        static_cast<double>(hero.left - px(70)), static_cast<double>(hero.top - px(40)),
        static_cast<double>(hero.width() + px(140)), static_cast<double>(hero.height() + px(80))};
    os::Path glowPath;
    glowPath.addEllipse(glow);
    canvas.setAntialias(true);
    canvas.setHalfPixelOffset(true);
    canvas.fillPath(glowPath, os::Brush::ellipse(glow, os::argb(0x78120912), os::argb(0x00120912)));

    // Drawn after the glow so that the logo sits on top of it.
    drawImageFit(canvas, logo, hero);

    setPixelExact(canvas);
    // The solid sidebar is drawn after the art, the shades and the glow, so it covers anything of
    // theirs that reached into it.
    canvas.fillRect(toRectF(r.sidebar), os::Brush::solid(theme::kSidebar));
    // One width serves both the sidebar's edge and the frame, so the two lines match.
    const int line = thinLine(scale);
    canvas.fillRect(os::RectF{static_cast<double>(r.sidebar.right - line), 0,
                              static_cast<double>(line), static_cast<double>(height)},
                    os::Brush::solid(theme::kBorder));

    drawImageFit(canvas, logo, r.sidebarLogo);

    // The frame: an inset line of one unit along the window's edges, drawn as the ring between
    // the window's outline and the outline moved in by the line's width.
    setPixelExact(canvas);
    os::Path frame;
    frame.addRectangle(os::RectF{0, 0, static_cast<double>(width), static_cast<double>(height)});
    frame.addRectangle(os::RectF{static_cast<double>(line), static_cast<double>(line),
                                 static_cast<double>(width - 2 * line),
                                 static_cast<double>(height - 2 * line)});
    canvas.fillPath(frame, os::Brush::solid(theme::kBorder));
}

bool BackgroundCache::render(const WindowLayout& layout, double scale, const os::Image& art,
                             const os::Image& logo, std::string& error) {
    // The old image is dropped first, so a failed canvas leaves the cache empty and matches()
    // false rather than holding a stale image.
    image_ = {};
    auto canvas = os::createImageCanvas(layout.width, layout.height, error);
    if (!canvas) {
        return false;
    }
    renderBackground(*canvas, layout, scale, art, logo);
    image_ = canvas->snapshot();
    return true;
}

}  // namespace qm
