#pragma once
// Blending into premultiplied ARGB pixels in place, for what the Windows canvas draws itself:
// text through the coverage mask GDI rendered, and what lies on whole pixels (images at a whole
// factor of their size, rectangles), which needs neither anti-aliasing nor resampling and which
// Wine's GDI+ draws slowly.

#include <cstdint>
#include <vector>

#include "launcher/platform/canvas.h"

namespace qm::os {

// Pixels of width x height, 0xAARRGGBB premultiplied, rows top-down without padding.
struct PixelTarget {
    std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
};

// The pixels both rectangles hold (empty when they do not meet).
PixelRect intersect(const PixelRect& a, const PixelRect& b);

// The image laid over the target with its top-left pixel at (x, y), each of its pixels
// repeated `factor` times across and down (nearest-neighbour enlargement), only within `clip`.
void blendImage(const PixelTarget& target, const Image& image, int x, int y, int factor,
                const PixelRect& clip);

// The brush laid over the pixels that an odd number of the rectangles cover (the even-odd
// rule), only within `clip`. Gradients are taken at pixel centres and keep their end colours
// beyond their area. False, drawing nothing, for a brush this cannot draw (the ellipse
// gradient).
bool fillRectangles(const PixelTarget& target, const std::vector<PixelRect>& rects,
                    const Brush& brush, const PixelRect& clip);

// The colour laid over `area` of the target through a coverage mask whose pixel (0, 0) lies at
// the area's top-left corner: white-on-black text as GDI renders it, one coverage per colour
// channel (equal channels for grey anti-aliasing, different ones for ClearType). Over opaque
// pixels each channel blends with its own coverage, as GDI would draw on an opaque bitmap; over
// pixels with any transparency the mean coverage becomes the text's alpha, since sub-pixel
// colours have no meaning there.
void blendCoverage(const PixelTarget& target, const PixelRect& area, const std::uint32_t* mask,
                   int maskStride, Color color);

}  // namespace qm::os
