// The canvas on Linux: Cairo for shapes, gradients and images, Pango for text.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>

#include "launcher/platform/canvas.h"
#include "launcher/platform/canvas_pixels_posix.h"
#include "launcher/platform/image_scale.h"

namespace qm::os {

namespace {

// Deleters that let unique_ptr free each Cairo, Pango and GObject handle with its own release
// function, so every early return below frees what was made so far.
struct SurfaceRelease {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextRelease {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct PatternRelease {
    void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
struct FontOptionsRelease {
    void operator()(cairo_font_options_t* o) const { cairo_font_options_destroy(o); }
};
struct FontDescriptionRelease {
    void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
// g_object_unref takes any GObject, so this one deleter serves layouts, contexts and loaded fonts
// alike.
struct GObjectRelease {
    void operator()(void* o) const { g_object_unref(o); }
};

using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceRelease>;
using ContextPtr = std::unique_ptr<cairo_t, ContextRelease>;
using PatternPtr = std::unique_ptr<cairo_pattern_t, PatternRelease>;
using FontDescriptionPtr = std::unique_ptr<PangoFontDescription, FontDescriptionRelease>;
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectRelease>;

// Families the window asks for that Linux systems do not carry, and the open families that take
// their place (installed by scripts/setup). Dosis has a real semibold for the window's weight
// 600 and is narrow enough that every fixed text stays inside its rectangle at every scale (the
// wider Noto Sans cut the setup hints and drew 600 as bold); Noto Sans after it draws the
// scripts Dosis lacks, such as Cyrillic or Greek in patch notes.
const char* fallbackFamilies(const std::string& family) {
    // Exact, case-sensitive match; any other family gets no list added and relies on Pango's own
    // substitution alone.
    if (family == "Segoe UI") {
        return "Dosis,Noto Sans";
    }
    return nullptr;
}

FontDescriptionPtr makeFontDescription(const FontSpec& font) {
    std::string families = font.family;
    if (const char* fallback = fallbackFamilies(font.family)) {
        // Pango tries a comma-separated list in order, so the named family still wins where
        // it is installed.
        families += ",";
        families += fallback;
    }
    FontDescriptionPtr description(pango_font_description_new());
    pango_font_description_set_family(description.get(), families.c_str());
    // Absolute size is in device units times PANGO_SCALE, so pixelHeight 16 becomes 16 * 1024 =
    // 16384 Pango units, independent of the context's resolution.
    pango_font_description_set_absolute_size(description.get(),
                                             static_cast<double>(font.pixelHeight) * PANGO_SCALE);
    // The window's weights 400, 600 and 700 are the numeric values of Pango's normal, semibold and
    // bold, so a plain cast suffices.
    pango_font_description_set_weight(description.get(), static_cast<PangoWeight>(font.weight));
    pango_font_description_set_style(description.get(), PANGO_STYLE_NORMAL);
    return description;
}

// Finding fonts for the first time reads fontconfig's configuration and caches and opens the
// font files: tens of milliseconds that would come between the window's creation and its first
// frame. startDrawing has a thread of its own do it while the display connection and the window
// are made; the first canvas then takes over the font map that thread filled.
class FontMapWarmUp {
  public:
    FontMapWarmUp() = default;
    FontMapWarmUp(const FontMapWarmUp&) = delete;
    FontMapWarmUp& operator=(const FontMapWarmUp&) = delete;
    // Without asDefault the destructor still joins the thread and drops the map, but makes it no
    // thread's default.
    ~FontMapWarmUp() { adopt(false); }

    void start() {
        // Only the first call starts a thread; assigning a new thread to a still joinable thread_
        // would terminate the process.
        if (started_) {
            return;
        }
        started_ = true;
        try {
            // The thread writes map_ and adopt reads it only after join, so the join orders the
            // two and no lock is needed.
            thread_ = std::thread([this] { map_ = warmedFontMap(); });
        } catch (const std::system_error&) {
            // Without the thread the first canvas finds its fonts itself.
        }
    }

    // Waits for the thread; with `asDefault`, the calling thread's Pango default font map
    // becomes the one it filled (Pango's default is per thread).
    void adopt(bool asDefault) {
        // The first caller blocks until the warm-up ends; later calls find no joinable thread and
        // a null map and return at once.
        if (thread_.joinable()) {
            thread_.join();
        }
        if (map_ != nullptr) {
            if (asDefault) {
                // Setting the default takes its own reference, so the unref below only drops the
                // one pango_cairo_font_map_new gave and the map lives on as the default.
                pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(map_));
            }
            g_object_unref(map_);
            map_ = nullptr;
        }
    }

  private:
    // The window's text face, regular and semibold.
    static PangoFontMap* warmedFontMap() {
        PangoFontMap* map = pango_cairo_font_map_new();
        std::unique_ptr<PangoContext, GObjectRelease> context(pango_font_map_create_context(map));
        // Loading one font per weight is what makes fontconfig read its configuration and open the
        // files now; the font objects themselves are dropped at once.
        for (const int weight : {400, 600}) {
            const FontDescriptionPtr description = makeFontDescription({"Segoe UI", 16, weight});
            if (PangoFont* font = pango_font_map_load_font(map, context.get(), description.get())) {
                g_object_unref(font);
            }
        }
        return map;
    }

    std::thread thread_;
    PangoFontMap* map_ = nullptr;
    bool started_ = false;
};

// A function-local static is built on first use, thread-safely, and destroyed at exit, so its
// destructor joins the thread even when no canvas was ever made.
FontMapWarmUp& fontMapWarmUp() {
    static FontMapWarmUp warmUp;
    return warmUp;
}

// Every rectangle is checked before it reaches Cairo, so NaN or infinite geometry is skipped
// instead of drawn.
bool finite(const RectF& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
           std::isfinite(r.height);
}

// Color holds straight alpha, which is what cairo_set_source_rgba takes; each channel maps to
// 0..1, so 0x80 becomes 128 / 255, about 0.502.
void setSourceColor(cairo_t* cr, Color c) {
    cairo_set_source_rgba(cr, c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0,
                          c.alpha() / 255.0);
}

void addColorStop(cairo_pattern_t* pattern, double offset, Color c) {
    cairo_pattern_add_color_stop_rgba(pattern, offset, c.red() / 255.0, c.green() / 255.0,
                                      c.blue() / 255.0, c.alpha() / 255.0);
}

// An elliptical arc within `bounds`; a degenerate ellipse adds nothing (Cairo would otherwise
// enter a permanent error state on the singular matrix).
void addEllipticArc(cairo_t* cr, const RectF& bounds, double startDegrees, double sweepDegrees) {
    if (!finite(bounds) || bounds.width <= 0 || bounds.height <= 0 ||
        !std::isfinite(startDegrees) || !std::isfinite(sweepDegrees)) {
        return;
    }
    // Angles go to radians; the end is start plus sweep, so start 90 and sweep -90 run from 90
    // down to 0 degrees.
    const double toRadians = std::numbers::pi / 180.0;
    const double start = startDegrees * toRadians;
    const double end = (startDegrees + sweepDegrees) * toRadians;
    cairo_matrix_t saved;
    cairo_get_matrix(cr, &saved);
    // The arc is built on the unit circle in a system centred on the ellipse and scaled by its
    // half-sizes: for bounds (10, 20, 40, 20) the centre is (30, 30) and the scale (20, 10), so
    // angle 0 lands at (50, 30).
    cairo_translate(cr, bounds.x + bounds.width / 2, bounds.y + bounds.height / 2);
    cairo_scale(cr, bounds.width / 2, bounds.height / 2);
    // cairo_arc_negative is needed for a negative sweep because cairo_arc always runs towards
    // increasing angles.
    if (sweepDegrees >= 0) {
        cairo_arc(cr, 0, 0, 1, start, end);
    } else {
        cairo_arc_negative(cr, 0, 0, 1, start, end);
    }
    // The saved matrix comes back right after the arc, so later segments and the stroke width are
    // not scaled; the points already added stay in device space.
    cairo_set_matrix(cr, &saved);
}

void replayPath(cairo_t* cr, const Path& path) {
    // A fresh path, so nothing left from an earlier operation joins this one.
    cairo_new_path(cr);
    // True while an arc or line has left a figure that the next arc or line continues with a
    // straight join.
    bool figureOpen = false;
    for (const Path::Segment& s : path.segments()) {
        switch (s.op) {
            case Path::Op::Rectangle:
                if (finite(s.bounds)) {
                    // Cairo adds a rectangle as its own closed sub-path; a non-finite one is
                    // skipped but still ends the open figure.
                    cairo_rectangle(cr, s.bounds.x, s.bounds.y, s.bounds.width, s.bounds.height);
                }
                figureOpen = false;
                break;
            case Path::Op::Ellipse:
                // new_sub_path keeps the ellipse from being joined to the previous figure by a
                // line; a degenerate ellipse adds no points.
                cairo_new_sub_path(cr);
                addEllipticArc(cr, s.bounds, 0, 360);
                cairo_close_path(cr);
                figureOpen = false;
                break;
            case Path::Op::Arc:
                // In an open figure cairo_arc itself draws the straight line from the current
                // point to the arc's start, which is the join Path describes; only a new figure
                // needs a new sub-path.
                if (!figureOpen) {
                    cairo_new_sub_path(cr);
                }
                addEllipticArc(cr, s.bounds, s.startDegrees, s.sweepDegrees);
                figureOpen = true;
                break;
            case Path::Op::Line:
                if (figureOpen) {
                    // Indexing points[0] and points[1] relies on addLine always storing two
                    // points.
                    cairo_line_to(cr, s.points[0].x, s.points[0].y);
                } else {
                    cairo_move_to(cr, s.points[0].x, s.points[0].y);
                }
                cairo_line_to(cr, s.points[1].x, s.points[1].y);
                figureOpen = true;
                break;
            case Path::Op::Polygon:
                // A polygon with fewer than two corners adds nothing yet still ends the open
                // figure; its move_to starts a figure without joining the previous one.
                if (s.points.size() >= 2) {
                    cairo_move_to(cr, s.points[0].x, s.points[0].y);
                    for (std::size_t i = 1; i < s.points.size(); ++i) {
                        cairo_line_to(cr, s.points[i].x, s.points[i].y);
                    }
                    cairo_close_path(cr);
                }
                figureOpen = false;
                break;
            case Path::Op::Close:
                // Close only acts on an open figure; after a rectangle, ellipse or polygon it
                // changes nothing.
                if (figureOpen) {
                    cairo_close_path(cr);
                }
                figureOpen = false;
                break;
        }
    }
}

// The brush as Cairo's source; false when its geometry is degenerate (nothing is drawn then,
// as a failed GDI+ brush leaves the element undrawn).
bool setSourceBrush(cairo_t* cr, const Brush& brush) {
    const RectF& a = brush.area;
    switch (brush.kind) {
        case Brush::Kind::Solid:
            setSourceColor(cr, brush.from);
            return true;
        case Brush::Kind::VerticalGradient:
        case Brush::Kind::HorizontalGradient: {
            const bool vertical = brush.kind == Brush::Kind::VerticalGradient;
            // Only the extent along the gradient has to be positive; a vertical gradient over a
            // zero-wide area still works, since only its y values are used.
            if (!finite(a) || (vertical ? a.height : a.width) <= 0) {
                return false;
            }
            // Offset 0 is `from` at the top or left edge and 1 is `to` at the bottom or right; for
            // a vertical area at y 10, height 20, y 20 gets the colour halfway between.
            PatternPtr pattern(vertical ? cairo_pattern_create_linear(0, a.y, 0, a.y + a.height)
                                        : cairo_pattern_create_linear(a.x, 0, a.x + a.width, 0));
            addColorStop(pattern.get(), 0, brush.from);
            addColorStop(pattern.get(), 1, brush.to);
            cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
            cairo_set_source(cr, pattern.get());
            return true;
        }
        case Brush::Kind::EllipseGradient: {
            if (!finite(a) || a.width <= 0 || a.height <= 0) {
                return false;
            }
            // A radial gradient over the unit circle, stretched onto the ellipse: the colour
            // runs linearly from the centre to the edge along every ray, as a path gradient
            // over an ellipse does.
            PatternPtr pattern(cairo_pattern_create_radial(0, 0, 0, 0, 0, 1));
            addColorStop(pattern.get(), 0, brush.from);
            addColorStop(pattern.get(), 1, brush.to);
            cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
            cairo_matrix_t m;
            // The pattern matrix maps user space to the unit circle: first shift by minus the
            // centre, then scale by 2 / size. For area (0, 0, 200, 100) the point (200, 50)
            // becomes (100, 0) and then (1, 0), the edge colour.
            cairo_matrix_init_scale(&m, 2.0 / a.width, 2.0 / a.height);
            cairo_matrix_translate(&m, -(a.x + a.width / 2), -(a.y + a.height / 2));
            cairo_pattern_set_matrix(pattern.get(), &m);
            cairo_set_source(cr, pattern.get());
            return true;
        }
    }
    // Reached only for a kind outside the enum; the element is then left undrawn.
    return false;
}

// A Cairo surface that reads the image's pixels in place (the image outlives the drawing).
SurfacePtr surfaceOver(const Image& image) {
    // Cairo's API takes a mutable pointer, hence the const_cast; the stride is width * 4 because
    // Image rows carry no padding.
    auto* data = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image.pixels.data()));
    return SurfacePtr(cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, image.width,
                                                          image.height, image.width * 4));
}

// Copies a surface of any format into premultiplied ARGB.
bool imageFromSurface(cairo_surface_t* surface, Image& out) {
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    // A new ARGB32 surface, painted with SOURCE so the input replaces rather than blends, converts
    // whatever format Cairo loaded into premultiplied ARGB.
    SurfacePtr argb(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (cairo_surface_status(argb.get()) != CAIRO_STATUS_SUCCESS) {
        return false;
    }
    {
        ContextPtr cr(cairo_create(argb.get()));
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr.get(), surface, 0, 0);
        cairo_paint(cr.get());
    }
    cairo_surface_flush(argb.get());
    const int stride = cairo_image_surface_get_stride(argb.get());
    const unsigned char* data = cairo_image_surface_get_data(argb.get());
    out.width = w;
    out.height = h;
    // Cairo's stride may exceed width * 4 while Image rows are unpadded, so rows are copied one at
    // a time.
    out.pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    for (int y = 0; y < h; ++y) {
        std::memcpy(&out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w)],
                    data + static_cast<std::ptrdiff_t>(y) * stride,
                    static_cast<std::size_t>(w) * 4);
    }
    return true;
}

class CairoCanvas final : public ImageCanvas {
  public:
    CairoCanvas(SurfacePtr surface, ContextPtr cr, LayoutPtr layout)
        : surface_(std::move(surface)), cr_(std::move(cr)), layout_(std::move(layout)) {}

    ~CairoCanvas() override {
        // Text layouts refer to the context; release them first.
        layout_.reset();
        cr_.reset();
    }

    int width() const override { return cairo_image_surface_get_width(surface_.get()); }
    int height() const override { return cairo_image_surface_get_height(surface_.get()); }

    cairo_surface_t* surface() const { return surface_.get(); }

    Image snapshot() override {
        Image out;
        cairo_surface_flush(surface_.get());
        // A failed conversion leaves `out` untouched, so the snapshot comes back empty (width 0).
        imageFromSurface(surface_.get(), out);
        return out;
    }

    // Both flags are only recorded here and applied per operation by applyShapeState, inside a
    // save and restore, so they never leak into clips or text.
    void setAntialias(bool on) override { antialias_ = on; }
    void setHalfPixelOffset(bool on) override { halfPixelOffset_ = on; }

    void fillPath(const Path& path, const Brush& brush) override {
        cairo_t* cr = cr_.get();
        // The save and restore undo the source, antialias, fill rule and half-pixel translation of
        // each operation; without them two fills in a row would be shifted by a whole pixel.
        cairo_save(cr);
        applyShapeState();
        // A degenerate brush skips both replay and fill, leaving the canvas as it was.
        if (setSourceBrush(cr, brush)) {
            replayPath(cr, path);
            cairo_fill(cr);
        }
        cairo_restore(cr);
    }

    void strokePath(const Path& path, const Pen& pen) override {
        // The negated test also rejects NaN widths, since NaN > 0 is false.
        if (!(pen.width > 0) || !std::isfinite(pen.width)) {
            return;
        }
        cairo_t* cr = cr_.get();
        cairo_save(cr);
        applyShapeState();
        setSourceColor(cr, pen.color);
        // Flat ends as Pen promises, and mitred corners.
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        replayPath(cr, path);
        if (pen.inset) {
            // Cairo has no inset pens: a pen twice as wide, clipped to the figure's inside,
            // leaves exactly the inner half.
            cairo_clip(cr);
            replayPath(cr, path);
            cairo_set_line_width(cr, pen.width * 2);
        } else {
            cairo_set_line_width(cr, pen.width);
        }
        cairo_stroke(cr);
        cairo_restore(cr);
    }

    void drawImage(const Image& image, const RectF& target, ImageSampling sampling) override {
        if (!image.valid() || !finite(target) || target.width <= 0 || target.height <= 0) {
            return;
        }
        // Cairo's filters keep enlarged pixels nearly square, so bicubic sampling is done here:
        // the image is resampled to the target's whole-pixel size and then placed as it is.
        Image resampled;
        const Image* drawn = &image;
        if (sampling == ImageSampling::Bicubic) {
            // The target size is rounded to whole pixels and kept at least 1, so 99.6 becomes 100
            // and 0.3 becomes 1; an image already that size is drawn without resampling.
            const int w = std::max(1, static_cast<int>(std::lround(target.width)));
            const int h = std::max(1, static_cast<int>(std::lround(target.height)));
            if (w != image.width || h != image.height) {
                resampled = resampleBicubic(image, w, h);
                drawn = &resampled;
            }
        }
        // `drawn` may point at `resampled`, which lives until the end of this method, past the
        // fill.
        SurfacePtr source = surfaceOver(*drawn);
        if (cairo_surface_status(source.get()) != CAIRO_STATUS_SUCCESS) {
            return;
        }
        cairo_t* cr = cr_.get();
        cairo_save(cr);
        applyShapeState();
        PatternPtr pattern(cairo_pattern_create_for_surface(source.get()));
        cairo_matrix_t m;
        // The pattern matrix maps user coordinates to image pixels: shift by the target's origin,
        // then scale by image over target. A 100-pixel image in a 50-wide target at x 10 sends
        // user x 35 to 2 * 25 = 50, the image's middle.
        cairo_matrix_init_scale(&m, drawn->width / target.width, drawn->height / target.height);
        cairo_matrix_translate(&m, -target.x, -target.y);
        cairo_pattern_set_matrix(pattern.get(), &m);
        // For bicubic sampling the image already has the target's size, so the GOOD filter only
        // smooths placement at fractional positions.
        cairo_pattern_set_filter(pattern.get(), sampling == ImageSampling::NearestNeighbor
                                                    ? CAIRO_FILTER_NEAREST
                                                    : CAIRO_FILTER_GOOD);
        // PAD keeps the edges from fading into transparency.
        cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
        cairo_set_source(cr, pattern.get());
        // Clears any leftover path before the fill rectangle is added.
        cairo_new_path(cr);
        cairo_rectangle(cr, target.x, target.y, target.width, target.height);
        cairo_fill(cr);
        cairo_restore(cr);
    }

    // Each push leaves one save open and intersects the clip with the rectangle; popClip's restore
    // undoes exactly that save, so clips nest as a stack.
    void pushClip(const PixelRect& rect) override {
        cairo_t* cr = cr_.get();
        cairo_save(cr);
        cairo_new_path(cr);
        // Widths and heights below zero become 0, an empty clip that hides everything until it is
        // popped.
        cairo_rectangle(cr, rect.left, rect.top, std::max(0, rect.width()),
                        std::max(0, rect.height()));
        cairo_clip(cr);
        ++clipDepth_;
    }

    void popClip() override {
        // An extra pop with no push left is ignored; an unmatched cairo_restore would put the
        // context into an error state.
        if (clipDepth_ > 0) {
            --clipDepth_;
            cairo_restore(cr_.get());
        }
    }

    void drawText(const std::string& text, const FontSpec& font, const PixelRect& rect, Color color,
                  TextAlign align) override {
        if (text.empty() || rect.empty()) {
            return;
        }
        PangoLayout* layout = prepareLayout(text, font);
        // The width in Pango units caps the line, so Pango ellipsizes at the end once the text
        // runs past the rectangle; single-paragraph mode keeps newlines on the one line.
        pango_layout_set_width(layout, rect.width() * PANGO_SCALE);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        pango_layout_set_alignment(layout, align == TextAlign::Center  ? PANGO_ALIGN_CENTER
                                           : align == TextAlign::Right ? PANGO_ALIGN_RIGHT
                                                                       : PANGO_ALIGN_LEFT);
        PangoRectangle logical{};
        pango_layout_get_pixel_extents(layout, nullptr, &logical);
        // Single-line vertical centring as DrawText computes it, in whole pixels.
        const int y = rect.top + (rect.height() - logical.height) / 2;
        // x is rect.left for every alignment, because Pango aligns within the layout width set
        // above.
        showLayout(layout, rect, rect.left, y, color);
    }

    int textWidth(const std::string& text, const FontSpec& font) override {
        if (text.empty()) {
            return 0;
        }
        PangoLayout* layout = prepareLayout(text, font);
        // Measured in single-paragraph mode like drawText, so the width matches the line drawText
        // would draw.
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        PangoRectangle logical{};
        pango_layout_get_pixel_extents(layout, nullptr, &logical);
        return logical.width;
    }

    int wrappedTextHeight(const std::string& text, const FontSpec& font, int width) override {
        if (text.empty() || width <= 0) {
            return 0;
        }
        // Shares prepareWrapped with drawWrappedText, so for the same width the measured height is
        // the drawn height.
        PangoLayout* layout = prepareWrapped(text, font, width);
        PangoRectangle logical{};
        pango_layout_get_pixel_extents(layout, nullptr, &logical);
        return logical.height;
    }

    void drawWrappedText(const std::string& text, const FontSpec& font, const PixelRect& rect,
                         Color color) override {
        if (text.empty() || rect.empty()) {
            return;
        }
        PangoLayout* layout = prepareWrapped(text, font, rect.width());
        // Drawn from the rectangle's top without centring; lines below its bottom are clipped.
        showLayout(layout, rect, rect.left, rect.top, color);
    }

  private:
    void applyShapeState() {
        cairo_t* cr = cr_.get();
        // Off means no antialiasing at all; fills always use the even-odd rule, and so does the
        // inset pen's clip.
        cairo_set_antialias(cr, antialias_ ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        if (!halfPixelOffset_) {
            // Whole coordinates name pixel centres without the half-pixel offset.
            cairo_translate(cr, 0.5, 0.5);
        }
    }

    // Each distinct family, height and weight builds its description once per canvas; std::map
    // nodes never move, so the returned pointer stays valid while the canvas lives.
    const PangoFontDescription* description(const FontSpec& font) {
        auto key = std::make_tuple(font.family, font.pixelHeight, font.weight);
        auto found = fonts_.find(key);
        if (found == fonts_.end()) {
            found = fonts_.emplace(key, makeFontDescription(font)).first;
        }
        return found->second.get();
    }

    // The shared layout reset for one text: no width, no wrapping, no ellipsis.
    PangoLayout* prepareLayout(const std::string& text, const FontSpec& font) {
        PangoLayout* layout = layout_.get();
        // Re-syncs the layout's context with the Cairo context's current transformation and target
        // before each text.
        pango_cairo_update_layout(cr_.get(), layout);
        pango_layout_set_font_description(layout, description(font));
        // The one shared layout keeps whatever the last call set, so width, ellipsis, paragraph
        // mode and alignment are reset; otherwise a drawText's ellipsis would carry into the next
        // textWidth.
        pango_layout_set_width(layout, -1);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
        pango_layout_set_single_paragraph_mode(layout, FALSE);
        pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
        // The explicit byte length means the text needs no terminator.
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
        return layout;
    }

    PangoLayout* prepareWrapped(const std::string& text, const FontSpec& font, int width) {
        PangoLayout* layout = prepareLayout(text, font);
        pango_layout_set_width(layout, width * PANGO_SCALE);
        // WORD_CHAR breaks at word boundaries and falls back to breaking inside a word that alone
        // is wider than the width.
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        return layout;
    }

    void showLayout(PangoLayout* layout, const PixelRect& clip, int x, int y, Color color) {
        cairo_t* cr = cr_.get();
        cairo_save(cr);
        cairo_new_path(cr);
        // Clipped to the rectangle inside a save, so the clip ends with the restore below.
        cairo_rectangle(cr, clip.left, clip.top, clip.width(), clip.height());
        cairo_clip(cr);
        // Alpha is ignored: text is always opaque, as Canvas declares.
        cairo_set_source_rgb(cr, color.red() / 255.0, color.green() / 255.0, color.blue() / 255.0);
        // pango_cairo_show_layout puts the layout's top-left corner at the current point.
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout(cr, layout);
        cairo_restore(cr);
    }

    SurfacePtr surface_;
    ContextPtr cr_;
    LayoutPtr layout_;
    std::map<std::tuple<std::string, int, int>, FontDescriptionPtr> fonts_;
    bool antialias_ = false;
    bool halfPixelOffset_ = false;
    // Saves left open by pushClip that popClip may still restore.
    int clipDepth_ = 0;
};

}  // namespace

std::unique_ptr<ImageCanvas> createImageCanvas(int width, int height, std::string& error) {
    // Each side is capped at 16384, so the largest surface holds 16384 * 16384 * 4 bytes, 1 GiB.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        error = "Invalid canvas size " + std::to_string(width) + " x " + std::to_string(height);
        return nullptr;
    }
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        error = cairo_status_to_string(cairo_surface_status(surface.get()));
        return nullptr;
    }
    ContextPtr cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
        error = cairo_status_to_string(cairo_status(cr.get()));
        return nullptr;
    }
    // The warm-up thread is joined and its map becomes this thread's default before the layout is
    // made, so the layout's context uses the fonts found in advance.
    fontMapWarmUp().adopt(true);
    LayoutPtr layout(pango_cairo_create_layout(cr.get()));
    if (!layout) {
        error = "Pango could not create a text layout";
        return nullptr;
    }
    PangoContext* context = pango_layout_get_context(layout.get());
    std::unique_ptr<cairo_font_options_t, FontOptionsRelease> options(cairo_font_options_create());
    // Grey anti-aliasing: sub-pixel colours would be wrong on a surface with alpha.
    cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
    // Slight hinting with hinted metrics keeps glyph advances on whole pixels.
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(context, options.get());
    pango_cairo_context_set_resolution(context, 96.0);
    // The layout drops metrics computed before the new options and resolution were set.
    pango_layout_context_changed(layout.get());
    return std::make_unique<CairoCanvas>(std::move(surface), std::move(cr), std::move(layout));
}

bool canvasAvailable() {
    return true;
}

bool startDrawing(std::string& /*error*/) {
    // Cairo and Pango need no process-wide start; the fonts are found meanwhile.
    fontMapWarmUp().start();
    return true;
}

std::string resolvedFontFamily(const FontSpec& font) {
    // Adopting here too means a lookup made before any canvas exists also reuses the warmed map.
    fontMapWarmUp().adopt(true);
    PangoFontMap* map = pango_cairo_font_map_get_default();
    std::unique_ptr<PangoContext, GObjectRelease> context(pango_font_map_create_context(map));
    FontDescriptionPtr description = makeFontDescription(font);
    std::unique_ptr<PangoFont, GObjectRelease> loaded(
        pango_font_map_load_font(map, context.get(), description.get()));
    if (!loaded) {
        return {};
    }
    // Describing the loaded font gives the family actually chosen after substitution, not the list
    // that was asked for.
    FontDescriptionPtr actual(pango_font_describe(loaded.get()));
    const char* family = pango_font_description_get_family(actual.get());
    return family ? family : "";
}

bool loadPngImage(const std::string& path, Image& out, std::string& error) {
    // Cairo returns an error surface rather than null, so checking the status covers a missing or
    // unreadable file.
    SurfacePtr surface(cairo_image_surface_create_from_png(path.c_str()));
    const cairo_status_t status = cairo_surface_status(surface.get());
    if (status != CAIRO_STATUS_SUCCESS) {
        error = cairo_status_to_string(status);
        return false;
    }
    if (!imageFromSurface(surface.get(), out)) {
        error = "Out of memory while converting the image";
        return false;
    }
    return true;
}

bool savePngImage(const Image& image, const std::string& path, std::string& error) {
    // surfaceOver reads width * height pixels, so an inconsistent image is refused first.
    if (!image.valid()) {
        error = "Empty or inconsistent image";
        return false;
    }
    SurfacePtr surface = surfaceOver(image);
    cairo_status_t status = cairo_surface_status(surface.get());
    if (status == CAIRO_STATUS_SUCCESS) {
        status = cairo_surface_write_to_png(surface.get(), path.c_str());
    }
    if (status != CAIRO_STATUS_SUCCESS) {
        error = cairo_status_to_string(status);
        return false;
    }
    return true;
}

CanvasPixels canvasPixels(ImageCanvas& canvas) {
    // Only canvases made in this file have Cairo pixels; any other ImageCanvas gets a
    // default-constructed CanvasPixels.
    auto* cairoCanvas = dynamic_cast<CairoCanvas*>(&canvas);
    if (cairoCanvas == nullptr) {
        return {};
    }
    cairo_surface_t* surface = cairoCanvas->surface();
    // Flushing first puts pending drawing into memory; the pointer returned refers to the canvas's
    // own surface, not a copy.
    cairo_surface_flush(surface);
    return CanvasPixels{
        reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface)),
        cairo_image_surface_get_stride(surface)};
}

}  // namespace qm::os
