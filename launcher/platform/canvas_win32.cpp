// The canvas on Windows: GDI+ (flat API) draws shapes, gradients and images into a 32-bit
// premultiplied DIB section, which a memory DC holds for the window to copy to the screen; GDI
// renders the text (gdi_text_win32).

#include <cmath>
#include <vector>

#include "launcher/platform/canvas.h"
#include "launcher/platform/canvas_dc_win32.h"
#include "launcher/platform/gdi_handles_win32.h"
#include "launcher/platform/gdi_text_win32.h"
#include "launcher/platform/gdiplus_shapes_win32.h"
#include "launcher/platform/gdiplus_win32.h"
#include "launcher/platform/pixel_blend_win32.h"

namespace qm::os {

namespace {

namespace gp = gdiplus;

constexpr int kMaxSide = 16384;

// The box every figure of the path lies in (arcs by their whole ellipse); empty for a path
// with nothing finite in it.
struct Extent {
    double left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;

    void add(double x, double y) {
        if (!std::isfinite(x) || !std::isfinite(y)) {
            return;
        }
        left = any ? std::min(left, x) : x;
        top = any ? std::min(top, y) : y;
        right = any ? std::max(right, x) : x;
        bottom = any ? std::max(bottom, y) : y;
        any = true;
    }
};

Extent extentOf(const Path& path) {
    Extent e;
    for (const Path::Segment& s : path.segments()) {
        if (s.op == Path::Op::Rectangle || s.op == Path::Op::Ellipse || s.op == Path::Op::Arc) {
            e.add(s.bounds.x, s.bounds.y);
            e.add(s.bounds.x + s.bounds.width, s.bounds.y + s.bounds.height);
        }
        for (const PointF& p : s.points) {
            e.add(p.x, p.y);
        }
    }
    return e;
}

bool whole(double v) {
    return v == std::floor(v) && std::fabs(v) < kMaxSide * 4.0;
}

// GDI+ state saved on creation and restored on destruction: clips set for one drawing call.
class SavedState {
  public:
    explicit SavedState(Gdiplus::GpGraphics* g) : graphics_(g) { gp::GdipSaveGraphics(g, &state_); }
    ~SavedState() { gp::GdipRestoreGraphics(graphics_, state_); }
    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;

  private:
    Gdiplus::GpGraphics* graphics_;
    Gdiplus::GraphicsState state_ = 0;
};

class GdiplusCanvas final : public ImageCanvas {
  public:
    bool create(int width, int height, std::string& error) {
        if (!surface_.create(width, height)) {
            error = "GDI could not create a " + std::to_string(width) + " x " +
                    std::to_string(height) + " bitmap";
            return false;
        }
        Gdiplus::GpBitmap* bitmap = nullptr;
        Gdiplus::GpStatus status =
            gp::GdipCreateBitmapFromScan0(width, height, width * 4, PixelFormat32bppPARGB,
                                          reinterpret_cast<BYTE*>(surface_.pixels()), &bitmap);
        if (status != Gdiplus::Ok) {
            error = gp::failure("bitmap creation", status);
            return false;
        }
        bitmap_.reset(bitmap);
        Gdiplus::GpGraphics* graphics = nullptr;
        status = gp::GdipGetImageGraphicsContext(bitmap, &graphics);
        if (status != Gdiplus::Ok) {
            error = gp::failure("graphics creation", status);
            return false;
        }
        graphics_.reset(graphics);
        Gdiplus::GpImageAttributes* attributes = nullptr;
        if (gp::GdipCreateImageAttributes(&attributes) == Gdiplus::Ok) {
            imageAttributes_.reset(attributes);
            // Edge pixels repeat instead of fading into the transparency beyond the image
            // when it is resampled.
            gp::GdipSetImageAttributesWrapMode(attributes, Gdiplus::WrapModeTileFlipXY, 0, FALSE);
        }
        setAntialias(false);
        setHalfPixelOffset(false);
        return true;
    }

    int width() const override { return surface_.width(); }
    int height() const override { return surface_.height(); }

    // Everything drawn so far is in the DIB once GDI+ has finished its queued work.
    HDC dc() {
        flush();
        return surface_.dc();
    }

    Image snapshot() override {
        flush();
        Image out{width(), height(), {}};
        const std::uint32_t* p = surface_.pixels();
        out.pixels.assign(p, p + static_cast<std::size_t>(width()) * height());
        return out;
    }

    void setAntialias(bool on) override {
        gp::GdipSetSmoothingMode(graphics_.get(),
                                 on ? Gdiplus::SmoothingModeAntiAlias : Gdiplus::SmoothingModeNone);
    }

    void setHalfPixelOffset(bool on) override {
        halfPixelOffset_ = on;
        gp::GdipSetPixelOffsetMode(
            graphics_.get(), on ? Gdiplus::PixelOffsetModeHalf : Gdiplus::PixelOffsetModeNone);
    }

    void fillPath(const Path& path, const Brush& brush) override {
        if (!visible(path, 0)) {
            return;
        }
        std::vector<PixelRect> rects;
        if (onWholePixels(path, rects)) {
            flush();
            if (fillRectangles(pixels(), rects, brush, clipRect())) {
                return;
            }
        }
        gp::PathPtr p = gp::makePath(path);
        gp::BrushPtr b = gp::makeBrush(brush);
        if (!p || !b) {
            return;
        }
        if (brush.kind == Brush::Kind::VerticalGradient ||
            brush.kind == Brush::Kind::HorizontalGradient) {
            fillLinearGradient(p.get(), b.get(), brush);
            return;
        }
        gp::GdipFillPath(graphics_.get(), b.get(), p.get());
    }

    void strokePath(const Path& path, const Pen& pen) override {
        if (!(pen.width > 0) || !std::isfinite(pen.width) || !visible(path, pen.width)) {
            return;
        }
        gp::PathPtr p = gp::makePath(path);
        if (!p) {
            return;
        }
        if (!pen.inset) {
            gp::PenPtr centred = gp::makePen(pen.color, pen.width);
            if (centred) {
                gp::GdipDrawPath(graphics_.get(), centred.get(), p.get());
            }
            return;
        }
        // GDI+ can align a pen inside its figure, but Wine's GDI+ ignores that alignment: a pen
        // twice as wide, clipped to the figure's inside, leaves the same inner half everywhere.
        gp::PenPtr doubled = gp::makePen(pen.color, pen.width * 2);
        if (!doubled) {
            return;
        }
        SavedState saved(graphics_.get());
        gp::GdipSetClipPath(graphics_.get(), p.get(), Gdiplus::CombineModeIntersect);
        gp::GdipDrawPath(graphics_.get(), doubled.get(), p.get());
    }

    void drawImage(const Image& image, const RectF& target, ImageSampling sampling) override {
        if (!image.valid() || !gp::finite(target) || target.width <= 0 || target.height <= 0) {
            return;
        }
        const int factor = wholeFactor(image, target, sampling);
        if (factor > 0) {
            flush();
            blendImage(pixels(), image, static_cast<int>(target.x), static_cast<int>(target.y),
                       factor, clipRect());
            return;
        }
        Gdiplus::GpBitmap* source = nullptr;
        // GDI+ only reads a source bitmap, so the image's own pixels serve without a copy.
        auto* scan0 = reinterpret_cast<BYTE*>(const_cast<std::uint32_t*>(image.pixels.data()));
        if (gp::GdipCreateBitmapFromScan0(image.width, image.height, image.width * 4,
                                          PixelFormat32bppPARGB, scan0, &source) != Gdiplus::Ok) {
            return;
        }
        gp::BitmapPtr owned(source);
        gp::GdipSetInterpolationMode(graphics_.get(),
                                     sampling == ImageSampling::NearestNeighbor
                                         ? Gdiplus::InterpolationModeNearestNeighbor
                                         : Gdiplus::InterpolationModeHighQualityBicubic);
        gp::GdipDrawImageRectRect(
            graphics_.get(), source, static_cast<Gdiplus::REAL>(target.x),
            static_cast<Gdiplus::REAL>(target.y), static_cast<Gdiplus::REAL>(target.width),
            static_cast<Gdiplus::REAL>(target.height), 0, 0,
            static_cast<Gdiplus::REAL>(image.width), static_cast<Gdiplus::REAL>(image.height),
            Gdiplus::UnitPixel, imageAttributes_.get(), nullptr, nullptr);
    }

    void pushClip(const PixelRect& rect) override {
        clips_.push_back(intersect(clipRect(), rect));
        applyClip();
    }

    void popClip() override {
        if (!clips_.empty()) {
            clips_.pop_back();
            applyClip();
        }
    }

    void drawText(const std::string& text, const FontSpec& font, const PixelRect& rect, Color color,
                  TextAlign align) override {
        if (text.empty() || rect.empty()) {
            return;
        }
        flush();
        text_.drawLine(pixels(), clipRect(), text, font, rect, color, align);
    }

    int textWidth(const std::string& text, const FontSpec& font) override {
        return text_.width(text, font);
    }

    int wrappedTextHeight(const std::string& text, const FontSpec& font, int width) override {
        return text_.wrappedHeight(text, font, width);
    }

    void drawWrappedText(const std::string& text, const FontSpec& font, const PixelRect& rect,
                         Color color) override {
        if (text.empty() || rect.empty()) {
            return;
        }
        flush();
        text_.drawWrapped(pixels(), clipRect(), text, font, rect, color);
    }

  private:
    PixelTarget pixels() const { return PixelTarget{surface_.pixels(), width(), height()}; }

    // The path as rectangles when all its figures are rectangles on whole pixels: the pixels
    // they cover are then exact, anti-aliased or not, and are filled without GDI+ (the whole
    // background, separators), which Wine's GDI+ does slowly.
    bool onWholePixels(const Path& path, std::vector<PixelRect>& rects) const {
        if (!halfPixelOffset_) {
            return false;
        }
        for (const Path::Segment& s : path.segments()) {
            const RectF& b = s.bounds;
            if (s.op != Path::Op::Rectangle || !whole(b.x) || !whole(b.y) || !whole(b.width) ||
                !whole(b.height) || b.width < 0 || b.height < 0) {
                return false;
            }
            rects.push_back(PixelRect{static_cast<int>(b.x), static_cast<int>(b.y),
                                      static_cast<int>(b.x + b.width),
                                      static_cast<int>(b.y + b.height)});
        }
        return !rects.empty();
    }

    // The whole factor by which the image is enlarged onto whole pixels, where it is drawn by
    // repeating pixels (the art, the cached background on every repaint); 0 where GDI+ has to
    // resample it.
    int wholeFactor(const Image& image, const RectF& target, ImageSampling sampling) const {
        if (!halfPixelOffset_ || !whole(target.x) || !whole(target.y) || !whole(target.width) ||
            !whole(target.height)) {
            return 0;
        }
        const int w = static_cast<int>(target.width);
        const int h = static_cast<int>(target.height);
        if (w % image.width != 0 || h % image.height != 0) {
            return 0;
        }
        const int factor = w / image.width;
        const bool same = factor == h / image.height && factor >= 1;
        // At its own size no sampling changes a pixel; enlarged, only nearest-neighbour keeps
        // them.
        return same && (factor == 1 || sampling == ImageSampling::NearestNeighbor) ? factor : 0;
    }

    // Whether the path, widened by `margin`, reaches the clip at all. Figures scrolled far out
    // of sight are skipped before GDI+ sees them: that saves the work, and Wine's GDI+ recurses
    // without end flattening curves at coordinates around a million.
    bool visible(const Path& path, double margin) const {
        const Extent e = extentOf(path);
        const PixelRect c = clipRect();
        const double m = margin + 2;  // anti-aliasing and the half-pixel offset reach a little out
        return e.any && e.right + m > c.left && e.left - m < c.right && e.bottom + m > c.top &&
               e.top - m < c.bottom && !c.empty();
    }

    PixelRect clipRect() const {
        return clips_.empty() ? PixelRect{0, 0, width(), height()} : clips_.back();
    }

    void applyClip() {
        if (clips_.empty()) {
            gp::GdipResetClip(graphics_.get());
            return;
        }
        const PixelRect& c = clips_.back();
        gp::GdipSetClipRectI(graphics_.get(), c.left, c.top, std::max(0, c.width()),
                             std::max(0, c.height()), Gdiplus::CombineModeReplace);
    }

    // GDI+ mirrors a linear gradient beyond its rectangle; the seam continues the end colours
    // instead, so the parts of the figure before and after the gradient are filled with them.
    void fillLinearGradient(Gdiplus::GpPath* path, Gdiplus::GpBrush* gradient, const Brush& brush) {
        Gdiplus::GpRectF bounds{};
        gp::GdipGetPathWorldBounds(path, &bounds, nullptr, nullptr);
        const bool vertical = brush.kind == Brush::Kind::VerticalGradient;
        const double start = vertical ? brush.area.y : brush.area.x;
        const double end = start + (vertical ? brush.area.height : brush.area.width);
        const double low = vertical ? bounds.Y : bounds.X;
        const double high = low + (vertical ? bounds.Height : bounds.Width);
        if (low >= start && high <= end) {
            gp::GdipFillPath(graphics_.get(), gradient, path);
            return;
        }
        auto within = [&](Gdiplus::GpBrush* fill, double from, double to) {
            if (to <= from) {
                return;
            }
            const double x = vertical ? bounds.X - 1 : from;
            const double y = vertical ? from : bounds.Y - 1;
            const double w = vertical ? bounds.Width + 2 : to - from;
            const double h = vertical ? to - from : bounds.Height + 2;
            SavedState saved(graphics_.get());
            gp::GdipSetClipRect(graphics_.get(), static_cast<Gdiplus::REAL>(x),
                                static_cast<Gdiplus::REAL>(y), static_cast<Gdiplus::REAL>(w),
                                static_cast<Gdiplus::REAL>(h), Gdiplus::CombineModeIntersect);
            gp::GdipFillPath(graphics_.get(), fill, path);
        };
        within(gradient, start, end);
        gp::BrushPtr before = gp::makeBrush(Brush::solid(brush.from));
        gp::BrushPtr after = gp::makeBrush(Brush::solid(brush.to));
        if (before && after) {
            within(before.get(), low - 1, start);
            within(after.get(), end, high + 1);
        }
    }

    void flush() { gp::GdipFlush(graphics_.get(), Gdiplus::FlushIntentionSync); }

    // Released in reverse: the graphics, then the GDI+ bitmap, then the pixels they use.
    DibSurface surface_;
    gp::BitmapPtr bitmap_;
    gp::GraphicsPtr graphics_;
    gp::ImageAttributesPtr imageAttributes_;
    GdiText text_;
    std::vector<PixelRect> clips_;
    bool halfPixelOffset_ = false;
};

}  // namespace

std::unique_ptr<ImageCanvas> createImageCanvas(int width, int height, std::string& error) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        error = "Invalid canvas size " + std::to_string(width) + " x " + std::to_string(height);
        return nullptr;
    }
    if (!gp::ready(error)) {
        return nullptr;
    }
    auto canvas = std::make_unique<GdiplusCanvas>();
    if (!canvas->create(width, height, error)) {
        return nullptr;
    }
    return canvas;
}

HDC imageCanvasDc(ImageCanvas& canvas) {
    auto* gdiplusCanvas = dynamic_cast<GdiplusCanvas*>(&canvas);
    return gdiplusCanvas != nullptr ? gdiplusCanvas->dc() : nullptr;
}

bool canvasAvailable() {
    std::string error;
    return gp::ready(error);
}

bool startDrawing(std::string& error) {
    return gp::ready(error);
}

std::string resolvedFontFamily(const FontSpec& font) {
    return canvasAvailable() ? gdiFontFace(font) : std::string();
}

}  // namespace qm::os
