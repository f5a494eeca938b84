#pragma once
// The drawing surface the window paints through: anti-aliased paths with solid and gradient
// fills, images, clipping and text. Portable code describes what to draw in pixels; each backend
// (Cairo + Pango on Linux) turns that into its own calls. Coordinates follow the GDI+ model:
// with the half-pixel offset on, pixel (i, j) covers [i, i + 1) x [j, j + 1); with it off (the
// default), pixel centres sit on whole coordinates.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qm::os {

// A colour as 0xAARRGGBB, not premultiplied.
struct Color {
    std::uint32_t argb = 0;

    constexpr std::uint8_t alpha() const { return static_cast<std::uint8_t>(argb >> 24); }
    constexpr std::uint8_t red() const { return static_cast<std::uint8_t>(argb >> 16); }
    constexpr std::uint8_t green() const { return static_cast<std::uint8_t>(argb >> 8); }
    constexpr std::uint8_t blue() const { return static_cast<std::uint8_t>(argb); }
    constexpr Color withAlpha(std::uint8_t a) const {
        return Color{(argb & 0x00FFFFFFu) | (std::uint32_t{a} << 24)};
    }
    friend constexpr bool operator==(Color, Color) = default;
};

// 0xAARRGGBB as given.
constexpr Color argb(std::uint32_t value) {
    return Color{value};
}
// 0xRRGGBB, fully opaque.
constexpr Color rgb(std::uint32_t value) {
    return Color{0xFF000000u | (value & 0x00FFFFFFu)};
}

// A rectangle in whole pixels; right and bottom are exclusive.
struct PixelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    constexpr int width() const { return right - left; }
    constexpr int height() const { return bottom - top; }
    constexpr bool empty() const { return right <= left || bottom <= top; }
    // Left and top edges belong to the rectangle, right and bottom do not.
    constexpr bool contains(int x, int y) const {
        return x >= left && x < right && y >= top && y < bottom;
    }
    friend constexpr bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct PointF {
    double x = 0;
    double y = 0;
};

// A rectangle in real pixel coordinates: origin and size.
struct RectF {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// An image in memory: premultiplied 32-bit ARGB (0xAARRGGBB per pixel), rows top-down without
// padding. The format GDI+ and Cairo both draw fastest.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    bool empty() const { return width <= 0 || height <= 0; }
    // Not empty and holding exactly width x height pixels.
    bool valid() const {
        return !empty() &&
               pixels.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    }
    std::uint32_t pixel(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// A path of one or more figures, recorded here and replayed by the backend. Rectangles,
// ellipses and polygons are closed figures of their own; arcs and lines extend the open figure
// (joined by a straight line from its last point) until closeFigure.
class Path {
  public:
    enum class Op { Rectangle, Ellipse, Arc, Line, Polygon, Close };
    struct Segment {
        Op op = Op::Close;
        RectF bounds;             // Rectangle, Ellipse, Arc: the ellipse's bounding box
        double startDegrees = 0;  // Arc: clockwise from the +x axis (y grows downwards)
        double sweepDegrees = 0;
        std::vector<PointF> points;  // Line: two points; Polygon: the corners
    };

    void addRectangle(const RectF& rect);
    void addEllipse(const RectF& bounds);
    void addArc(const RectF& bounds, double startDegrees, double sweepDegrees);
    void addLine(PointF from, PointF to);
    void addPolygon(const std::vector<PointF>& corners);
    void closeFigure();

    bool empty() const { return segments_.empty(); }
    const std::vector<Segment>& segments() const { return segments_; }

  private:
    std::vector<Segment> segments_;
};

// How a path or rectangle is filled.
struct Brush {
    enum class Kind {
        Solid,
        // Colour `from` on the gradient rectangle's top (or left) edge to `to` on its bottom (or
        // right) edge; outside the rectangle the edge colours continue.
        VerticalGradient,
        HorizontalGradient,
        // The glow: `from` at the centre of the `area` ellipse fading to `to` at its edge.
        EllipseGradient,
    };
    Kind kind = Kind::Solid;
    Color from;
    Color to;
    RectF area;

    static Brush solid(Color color) { return Brush{Kind::Solid, color, color, {}}; }
    static Brush vertical(const RectF& area, Color top, Color bottom) {
        return Brush{Kind::VerticalGradient, top, bottom, area};
    }
    static Brush horizontal(const RectF& area, Color left, Color right) {
        return Brush{Kind::HorizontalGradient, left, right, area};
    }
    static Brush ellipse(const RectF& bounds, Color centre, Color edge) {
        return Brush{Kind::EllipseGradient, centre, edge, bounds};
    }
};

// A pen for outlines and lines. An inset pen lies wholly inside the closed figures it outlines
// (the GDI+ PenAlignmentInset); otherwise it is centred on the path. Line ends are flat.
struct Pen {
    Color color;
    double width = 1;
    bool inset = false;
};

enum class ImageSampling { NearestNeighbor, Bicubic };

// A font by family, character (em) height in pixels and weight (400 regular, 600 semibold,
// 700 bold). The backend substitutes an installed family when the named one is missing.
struct FontSpec {
    std::string family;
    int pixelHeight = 0;
    int weight = 400;
    friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

enum class TextAlign { Left, Center, Right };

class Canvas {
  public:
    virtual ~Canvas() = default;

    // Drawing state, kept until changed: anti-aliased edges (off at first) and the half-pixel
    // offset (off at first).
    virtual void setAntialias(bool on) = 0;
    virtual void setHalfPixelOffset(bool on) = 0;

    // Fills with the alternate (even-odd) rule.
    virtual void fillPath(const Path& path, const Brush& brush) = 0;
    virtual void strokePath(const Path& path, const Pen& pen) = 0;
    void fillRect(const RectF& rect, const Brush& brush);
    void drawLine(PointF from, PointF to, const Pen& pen);

    // The whole image scaled into `target`, blended over what is there. An image that is not
    // valid() is not drawn.
    virtual void drawImage(const Image& image, const RectF& target, ImageSampling sampling) = 0;

    // Clips every later drawing to the rectangle (and to the clips pushed before it).
    virtual void pushClip(const PixelRect& rect) = 0;
    virtual void popClip() = 0;

    // One line of UTF-8 text in `rect`, vertically centred, cut with an ellipsis at the end
    // when too long, clipped to the rectangle. Colours of text are opaque. No prefix characters.
    virtual void drawText(const std::string& text, const FontSpec& font, const PixelRect& rect,
                          Color color, TextAlign align) = 0;
    // Width in pixels of the text as one line.
    virtual int textWidth(const std::string& text, const FontSpec& font) = 0;
    // Height in pixels of the text broken into lines at word boundaries within `width`.
    virtual int wrappedTextHeight(const std::string& text, const FontSpec& font, int width) = 0;
    // The text broken into lines as wrappedTextHeight measures it, from the rectangle's top.
    virtual void drawWrappedText(const std::string& text, const FontSpec& font,
                                 const PixelRect& rect, Color color) = 0;
};

// A canvas that draws into an image in memory: the cached background, tests and debugging.
// It starts fully transparent.
class ImageCanvas : public Canvas {
  public:
    virtual int width() const = 0;
    virtual int height() const = 0;
    // A copy of what has been drawn so far.
    virtual Image snapshot() = 0;
};

// Null with the reason in `error` when this build cannot draw (a backend still missing).
std::unique_ptr<ImageCanvas> createImageCanvas(int width, int height, std::string& error);
// True when createImageCanvas can work in this build.
bool canvasAvailable();
// Starts what drawing needs for the whole process (Windows: GDI+), before any window exists;
// false with the reason in `error` when it cannot start.
bool startDrawing(std::string& error);
// The installed family that text in `font` is drawn with (after substitution); empty when
// this build cannot draw.
std::string resolvedFontFamily(const FontSpec& font);

// Loads a PNG file into premultiplied ARGB; false with a reason in `error`.
bool loadPngImage(const std::string& path, Image& out, std::string& error);
// Writes the image as a PNG file (for debugging and tests); false with a reason in `error`.
bool savePngImage(const Image& image, const std::string& path, std::string& error);

}  // namespace qm::os
