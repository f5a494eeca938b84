/*
 * Composites in software into a premultiplied 0xAARRGGBB buffer. Each drawing function first
 * narrows its work with intersect to the target's bounds and the given clip or area. It then walks
 * rows top-down, writing pixels through put (source-over, with shortcuts for opaque and fully
 * transparent sources) or, for text, through a per-channel coverage blend. div255 supplies the
 * rounded division by 255 every blend relies on. blendImage enlarges an image by repeating pixels,
 * fillRectangles fills the even-odd union of rectangles with a solid or gradient brush, and
 * blendCoverage lays a colour through a text mask.
 */
#include "launcher/platform/pixel_blend_win32.h"

#include <algorithm>
#include <cmath>

namespace qm::os {

namespace {

// x / 255 rounded, exact for 0 <= x <= 255 * 255.
constexpr std::uint32_t div255(std::uint32_t x) {
    // Adding 128 rounds to nearest, then (x + (x >> 8)) >> 8 divides by 255; e.g. 255 * 255 =
    // 65025 becomes 65153, and (65153 + 254) >> 8 = 255.
    x += 128;
    return (x + (x >> 8)) >> 8;
}

// The 8-bit field at `shift`: 24 alpha, 16 red, 8 green, 0 blue.
constexpr std::uint32_t channel(std::uint32_t p, int shift) {
    return (p >> shift) & 0xFFu;
}

// Premultiplied source over destination.
std::uint32_t over(std::uint32_t source, std::uint32_t destination) {
    // Each channel, alpha included, is the source plus the destination scaled by what the source
    // leaves uncovered; e.g. source alpha 64 keeps 191/255 of the destination. Sums stay within
    // 255 as long as source channels do not exceed the source alpha.
    const std::uint32_t keep = 255 - (source >> 24);
    std::uint32_t out = 0;
    for (int shift : {24, 16, 8, 0}) {
        out |= (channel(source, shift) + div255(channel(destination, shift) * keep)) << shift;
    }
    return out;
}

// The source pixel laid over the destination pixel.
void put(std::uint32_t& destination, std::uint32_t source) {
    const std::uint32_t alpha = source >> 24;
    // An opaque source replaces the pixel and a fully transparent one leaves it, skipping the
    // per-channel arithmetic for both.
    if (alpha == 255) {
        destination = source;
    } else if (alpha != 0) {
        destination = over(source, destination);
    }
}

}  // namespace

// When the rectangles do not meet the result has left >= right or top >= bottom, which callers
// catch with empty().
PixelRect intersect(const PixelRect& a, const PixelRect& b) {
    return PixelRect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                     std::min(a.bottom, b.bottom)};
}

void blendImage(const PixelTarget& target, const Image& image, int x, int y, int factor,
                const PixelRect& clip) {
    // A factor below 1 would give an empty or negative enlarged size and divide by zero below, so
    // nothing is drawn.
    if (!image.valid() || factor < 1) {
        return;
    }
    // The area is the clip, the target and the enlarged image at once; e.g. a 10x10 image at (-5,
    // 0) with factor 2 spans x = -5 to 15 and is cut to 0 to 15.
    const PixelRect area =
        intersect(intersect(clip, PixelRect{0, 0, target.width, target.height}),
                  PixelRect{x, y, x + image.width * factor, y + image.height * factor});
    if (area.empty()) {
        return;
    }
    for (int row = area.top; row < area.bottom; ++row) {
        std::uint32_t* out = target.pixels + static_cast<std::ptrdiff_t>(row) * target.width;
        // The source row is the offset from y divided by the factor; the offset is never negative
        // because the area starts at or after y.
        const std::uint32_t* in =
            image.pixels.data() + static_cast<std::ptrdiff_t>((row - y) / factor) * image.width;
        // The source column and how often its pixel was repeated, stepped along the row
        // without a division per pixel.
        int source = (area.left - x) / factor;
        // Starts mid-pixel when the area cuts into an enlarged pixel; e.g. area.left - x = 7 with
        // factor 3 starts at source column 2, already repeated once.
        int repeated = (area.left - x) % factor;
        for (int col = area.left; col < area.right; ++col) {
            put(out[col], in[source]);
            if (++repeated == factor) {
                repeated = 0;
                ++source;
            }
        }
    }
}

void blendCoverage(const PixelTarget& target, const PixelRect& area, const std::uint32_t* mask,
                   int maskStride, Color color) {
    // Only the part inside the target is drawn, but the mask stays indexed from the area's own
    // corner, so clipping at the top or left skips mask rows and columns.
    const PixelRect inside = intersect(area, PixelRect{0, 0, target.width, target.height});
    const std::uint32_t rgb[3] = {color.red(), color.green(), color.blue()};
    for (int row = inside.top; row < inside.bottom; ++row) {
        std::uint32_t* out = target.pixels + static_cast<std::ptrdiff_t>(row) * target.width;
        const std::uint32_t* coverage =
            mask + static_cast<std::ptrdiff_t>(row - area.top) * maskStride;
        for (int col = inside.left; col < inside.right; ++col) {
            // The mask's top byte is ignored; a pixel with no coverage in any channel is left
            // unchanged.
            const std::uint32_t m = coverage[col - area.left] & 0x00FFFFFFu;
            if (m == 0) {
                continue;
            }
            const std::uint32_t d = out[col];
            std::uint32_t result = 0;
            // Opaque destination: each channel mixes the text colour and the destination by its
            // own coverage, and the pixel stays opaque; e.g. red coverage 255 gives the text's red
            // exactly.
            if ((d >> 24) == 255) {
                result = 0xFF000000u;
                for (int i = 0; i < 3; ++i) {
                    const int shift = 16 - 8 * i;
                    const std::uint32_t c = channel(m, shift);
                    result |= div255(rgb[i] * c + channel(d, shift) * (255 - c)) << shift;
                }
            } else {
                // The rounded mean coverage, e.g. 10, 20, 31 give (61 + 1) / 3 = 20, is added to
                // the alpha and weights every channel alike.
                const std::uint32_t c = (channel(m, 16) + channel(m, 8) + channel(m, 0) + 1) / 3;
                result = (c + div255(channel(d, 24) * (255 - c))) << 24;
                for (int i = 0; i < 3; ++i) {
                    const int shift = 16 - 8 * i;
                    result |= div255(rgb[i] * c + channel(d, shift) * (255 - c)) << shift;
                }
            }
            out[col] = result;
        }
    }
}

namespace {

// Scales each colour channel by alpha into the form put expects; e.g. red 200 at alpha 128 becomes
// div255(25600) = 100.
std::uint32_t premultiplied(Color c) {
    const std::uint32_t a = c.alpha();
    return (a << 24) | (div255(c.red() * a) << 16) | (div255(c.green() * a) << 8) |
           div255(c.blue() * a);
}

// The gradient's colour at `centre`, interpolated channel by channel between its ends.
Color gradientAt(const Brush& brush, double start, double length, double centre) {
    // Clamping t keeps the end colours beyond the brush area; channels are interpolated
    // unpremultiplied and premultiplied by the caller afterwards.
    const double t = std::clamp((centre - start) / length, 0.0, 1.0);
    std::uint32_t argb = 0;
    for (int shift : {24, 16, 8, 0}) {
        const double from = channel(brush.from.argb, shift);
        const double to = channel(brush.to.argb, shift);
        argb |= static_cast<std::uint32_t>(std::lround(from + (to - from) * t)) << shift;
    }
    return Color{argb};
}

}  // namespace

bool fillRectangles(const PixelTarget& target, const std::vector<PixelRect>& rects,
                    const Brush& brush, const PixelRect& clip) {
    // Only a solid brush and the two linear gradients are drawn here; any other kind returns false
    // before any pixel is touched.
    const bool vertical = brush.kind == Brush::Kind::VerticalGradient;
    const bool horizontal = brush.kind == Brush::Kind::HorizontalGradient;
    if (!vertical && !horizontal && brush.kind != Brush::Kind::Solid) {
        return false;
    }
    const double start = vertical ? brush.area.y : brush.area.x;
    const double length = vertical ? brush.area.height : brush.area.width;
    // A zero, negative or NaN length, or a start that makes the sum non-finite, is accepted as
    // drawn but paints nothing.
    if ((vertical || horizontal) && !(length > 0 && std::isfinite(start + length))) {
        return true;  // a degenerate gradient draws nothing
    }
    PixelRect bounds{0, 0, 0, 0};
    for (const PixelRect& r : rects) {
        if (!r.empty()) {
            // Bounds grows to the union of the non-empty rectangles, starting from the first;
            // empty rectangles are ignored here and in the edge scan.
            bounds =
                bounds.empty()
                    ? r
                    : PixelRect{std::min(bounds.left, r.left), std::min(bounds.top, r.top),
                                std::max(bounds.right, r.right), std::max(bounds.bottom, r.bottom)};
        }
    }
    const PixelRect area =
        intersect(intersect(clip, PixelRect{0, 0, target.width, target.height}), bounds);
    if (area.empty()) {
        return true;
    }
    // A horizontal gradient's colours by column, worked out once.
    std::vector<std::uint32_t> columns;
    // Only columns inside the area are ever read, so the table covers just its width.
    if (horizontal) {
        columns.resize(static_cast<std::size_t>(area.width()));
        for (int col = area.left; col < area.right; ++col) {
            columns[static_cast<std::size_t>(col - area.left)] =
                premultiplied(gradientAt(brush, start, length, col + 0.5));
        }
    }
    std::vector<int> edges;
    for (int row = area.top; row < area.bottom; ++row) {
        // Where the count of covering rectangles changes along the row; between every second
        // pair of edges it is odd.
        edges.clear();
        for (const PixelRect& r : rects) {
            if (!r.empty() && row >= r.top && row < r.bottom) {
                edges.push_back(r.left);
                edges.push_back(r.right);
            }
        }
        // After sorting, the pairs [edges[0], edges[1]), [edges[2], edges[3]) and so on are the
        // odd-coverage runs; e.g. spans 0..10 and 5..15 give 0, 5, 10, 15 and fill 0..5 and
        // 10..15, leaving the overlap unfilled.
        std::sort(edges.begin(), edges.end());
        // A vertical gradient changes only from row to row, so one colour per row is taken at the
        // pixel centre; a solid brush uses its `from` colour.
        const std::uint32_t rowColour =
            vertical ? premultiplied(gradientAt(brush, start, length, row + 0.5))
                     : premultiplied(brush.from);
        std::uint32_t* out = target.pixels + static_cast<std::ptrdiff_t>(row) * target.width;
        for (std::size_t i = 0; i + 1 < edges.size(); i += 2) {
            // Each run is cut to the area; a run wholly outside it gives from >= to and draws
            // nothing.
            const int from = std::max(edges[i], area.left);
            const int to = std::min(edges[i + 1], area.right);
            for (int col = from; col < to; ++col) {
                put(out[col],
                    horizontal ? columns[static_cast<std::size_t>(col - area.left)] : rowColour);
            }
        }
    }
    return true;
}

}  // namespace qm::os
