#pragma once
// The shape and text primitives every panel of the window draws with. Radii and border widths
// are in design units; rectangles, centres and points are pixels.

#include <string>

#include "launcher/platform/canvas.h"
#include "launcher/window/theme.h"

namespace qm {

// Appends a rounded rectangle to `path`: four arcs of diameter min(2 x radius x scale, w, h)
// over the rectangle shrunk by one pixel on the right and bottom, or the plain rectangle when
// that diameter is below one pixel.
void addRoundRectPath(os::Path& path, const os::PixelRect& rect, double radius, double scale);

// A canvas together with the scale and fonts of the window that paints on it.
class Painter {
  public:
    Painter(os::Canvas& canvas, double scale, const FontSlots& fonts)
        : canvas_(canvas), scale_(scale), fonts_(fonts) {}

    os::Canvas& canvas() { return canvas_; }
    double scale() const { return scale_; }
    int px(double value) const;
    int thinLine() const;

    // The border is drawn when its colour is not transparent and its width is above zero, as an
    // inset pen along the same path.
    void fillRoundRect(const os::PixelRect& rect, double radius, os::Color fill, os::Color border,
                       double borderWidth);
    // A vertical gradient between two opaque colours; the border is drawn whenever its width
    // is above zero.
    void fillGradientRoundRect(const os::PixelRect& rect, double radius, os::Color top,
                               os::Color bottom, os::Color border, double borderWidth);
    // A dot of `radius` in an opaque colour over a faint glow of 1.9 times its radius.
    void drawStatusDot(int centreX, int centreY, double radius, os::Color color);
    // One line of text; with a shadow, the text is first drawn one thin line lower in the
    // shadow colour.
    void drawLabel(const std::string& text, const os::PixelRect& rect, FontSlot font,
                   os::Color color, os::TextAlign align = os::TextAlign::Left, bool shadow = false);
    // Text broken into lines within the rectangle's width, from its top; returns the height
    // used in pixels (0 for an empty text).
    int drawWrappedText(const std::string& text, const os::PixelRect& rect, FontSlot font,
                        os::Color color);
    int textWidth(const std::string& text, FontSlot font);
    // A solid rectangle on whole pixels without anti-aliasing: separators and rules, which
    // must stay crisp.
    void fillPixels(const os::PixelRect& rect, os::Color color);

  private:
    os::Canvas& canvas_;
    double scale_;
    const FontSlots& fonts_;
};

}  // namespace qm
