/*
 * Turns design-unit radii and widths into canvas paths, brushes and pens at the Painter's scale,
 * with fonts looked up by slot. Rounded shapes and dots switch anti-aliasing on and pixel fills
 * switch it off, so each method sets the canvas flags it needs instead of relying on the previous
 * call.
 */
#include "launcher/window/painter.h"

#include <algorithm>

#include "launcher/window/scaling.h"

namespace qm {

void addRoundRectPath(os::Path& path, const os::PixelRect& rect, double radius, double scale) {
    // Width and height are one less than the rectangle's, keeping the path's right and bottom
    // edges on its last pixel column and row.
    const double w = static_cast<double>(rect.right - rect.left - 1);
    const double h = static_cast<double>(rect.bottom - rect.top - 1);
    // Example: a 100 x 40 rectangle with radius 6 at scale 1.5 gives w 99, h 39 and d = min(18,
    // 99, 39) = 18; a 10-pixel-high one would cap d at 9.
    const double d = std::min({2 * radius * scale, w, h});
    const double left = rect.left;
    const double top = rect.top;
    if (d < 1) {
        path.addRectangle(os::RectF{left, top, w, h});
        return;
    }
    // Corners are added clockwise from the top-left, starting at 180 degrees, and closeFigure
    // closes the outline back to the first arc.
    path.addArc(os::RectF{left, top, d, d}, 180, 90);
    path.addArc(os::RectF{left + w - d, top, d, d}, 270, 90);
    path.addArc(os::RectF{left + w - d, top + h - d, d, d}, 0, 90);
    path.addArc(os::RectF{left, top + h - d, d, d}, 90, 90);
    path.closeFigure();
}

int Painter::px(double value) const {
    return qm::px(value, scale_);
}

int Painter::thinLine() const {
    return qm::thinLine(scale_);
}

void Painter::fillRoundRect(const os::PixelRect& rect, double radius, os::Color fill,
                            os::Color border, double borderWidth) {
    os::Path path;
    addRoundRectPath(path, rect, radius, scale_);
    canvas_.setAntialias(true);
    canvas_.setHalfPixelOffset(true);
    canvas_.fillPath(path, os::Brush::solid(fill));
    if (border.alpha() != 0 && borderWidth > 0) {
        canvas_.strokePath(path, os::Pen{border, borderWidth * scale_, true});
    }
}

void Painter::fillGradientRoundRect(const os::PixelRect& rect, double radius, os::Color top,
                                    os::Color bottom, os::Color border, double borderWidth) {
    os::Path path;
    addRoundRectPath(path, rect, radius, scale_);
    canvas_.setAntialias(true);
    canvas_.setHalfPixelOffset(true);
    // The gradient reaches one pixel beyond the rectangle on both ends so that its first and
    // last rows are not blended with the colour of the other end.
    const os::RectF area{static_cast<double>(rect.left), static_cast<double>(rect.top - 1),
                         static_cast<double>(rect.width()), static_cast<double>(rect.height() + 2)};
    // Both ends are forced opaque, so the gradient never lets what lies beneath show through,
    // whatever alpha the theme colours carry.
    canvas_.fillPath(path, os::Brush::vertical(area, top.withAlpha(0xFF), bottom.withAlpha(0xFF)));
    if (borderWidth > 0) {
        canvas_.strokePath(path, os::Pen{border, borderWidth * scale_, true});
    }
}

void Painter::drawStatusDot(int centreX, int centreY, double radius, os::Color color) {
    // Example: radius 4.5 at scale 1 gives a dot 9 pixels across over a glow 17.1 pixels across.
    const double r = radius * scale_;
    canvas_.setAntialias(true);
    canvas_.setHalfPixelOffset(false);
    auto ellipse = [&](double diameter) {
        os::Path path;
        path.addEllipse(
            os::RectF{centreX - diameter / 2, centreY - diameter / 2, diameter, diameter});
        return path;
    };
    // The glow goes first so that the opaque dot covers its centre.
    canvas_.fillPath(ellipse(3.8 * r), os::Brush::solid(color.withAlpha(0x3C)));
    canvas_.fillPath(ellipse(2 * r), os::Brush::solid(color.withAlpha(0xFF)));
}

void Painter::drawLabel(const std::string& text, const os::PixelRect& rect, FontSlot font,
                        os::Color color, os::TextAlign align, bool shadow) {
    if (text.empty()) {
        return;
    }
    if (shadow) {
        // thinLine keeps the shadow at least one pixel down, even at scales below one.
        const int down = thinLine();
        const os::PixelRect lower{rect.left, rect.top + down, rect.right, rect.bottom + down};
        canvas_.drawText(text, fonts_[font], lower, theme::kTextShadow, align);
    }
    canvas_.drawText(text, fonts_[font], rect, color, align);
}

int Painter::drawWrappedText(const std::string& text, const os::PixelRect& rect, FontSlot font,
                             os::Color color) {
    if (text.empty()) {
        return 0;
    }
    // Measuring first lets the drawn rectangle end at the text's own height, the value the caller
    // uses to place what follows.
    const int height = canvas_.wrappedTextHeight(text, fonts_[font], rect.width());
    canvas_.drawWrappedText(text, fonts_[font],
                            os::PixelRect{rect.left, rect.top, rect.right, rect.top + height},
                            color);
    return height;
}

int Painter::textWidth(const std::string& text, FontSlot font) {
    return canvas_.textWidth(text, fonts_[font]);
}

void Painter::fillPixels(const os::PixelRect& rect, os::Color color) {
    // An empty rectangle returns before the canvas flags are touched.
    if (rect.empty()) {
        return;
    }
    canvas_.setAntialias(false);
    canvas_.setHalfPixelOffset(true);
    canvas_.fillRect(
        os::RectF{static_cast<double>(rect.left), static_cast<double>(rect.top),
                  static_cast<double>(rect.width()), static_cast<double>(rect.height())},
        os::Brush::solid(color));
}

}  // namespace qm
