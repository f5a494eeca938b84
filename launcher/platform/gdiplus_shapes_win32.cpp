#include "launcher/platform/gdiplus_shapes_win32.h"

#include <cmath>
#include <vector>

namespace qm::os::gdiplus {

namespace {

Gdiplus::REAL real(double v) {
    return static_cast<Gdiplus::REAL>(v);
}

Gdiplus::ARGB argbOf(Color c) {
    return static_cast<Gdiplus::ARGB>(c.argb);
}

bool finitePoint(PointF p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

bool properEllipse(const RectF& r) {
    return finite(r) && r.width > 0 && r.height > 0;
}

void addSegment(Gdiplus::GpPath* p, const Path::Segment& s) {
    const RectF& b = s.bounds;
    switch (s.op) {
        case Path::Op::Rectangle:
            if (finite(b)) {
                GdipAddPathRectangle(p, real(b.x), real(b.y), real(b.width), real(b.height));
            }
            break;
        case Path::Op::Ellipse:
            if (properEllipse(b)) {
                GdipAddPathEllipse(p, real(b.x), real(b.y), real(b.width), real(b.height));
            }
            break;
        case Path::Op::Arc:
            // Joined to the open figure by a line, as GDI+ does by itself.
            if (properEllipse(b) && std::isfinite(s.startDegrees) &&
                std::isfinite(s.sweepDegrees)) {
                GdipAddPathArc(p, real(b.x), real(b.y), real(b.width), real(b.height),
                               real(s.startDegrees), real(s.sweepDegrees));
            }
            break;
        case Path::Op::Line:
            if (finitePoint(s.points[0]) && finitePoint(s.points[1])) {
                GdipAddPathLine(p, real(s.points[0].x), real(s.points[0].y), real(s.points[1].x),
                                real(s.points[1].y));
            }
            break;
        case Path::Op::Polygon: {
            std::vector<Gdiplus::GpPointF> corners;
            for (const PointF& c : s.points) {
                if (!finitePoint(c)) {
                    return;
                }
                corners.push_back(Gdiplus::GpPointF{real(c.x), real(c.y)});
            }
            if (corners.size() >= 2) {
                // A polygon is a closed figure of its own.
                GdipStartPathFigure(p);
                GdipAddPathPolygon(p, corners.data(), static_cast<INT>(corners.size()));
            }
            break;
        }
        case Path::Op::Close:
            GdipClosePathFigure(p);
            break;
    }
}

}  // namespace

bool finite(const RectF& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
           std::isfinite(r.height);
}

PathPtr makePath(const Path& path) {
    Gdiplus::GpPath* made = nullptr;
    if (GdipCreatePath(Gdiplus::FillModeAlternate, &made) != Gdiplus::Ok) {
        return nullptr;
    }
    PathPtr owned(made);
    for (const Path::Segment& s : path.segments()) {
        addSegment(owned.get(), s);
    }
    return owned;
}

BrushPtr makeBrush(const Brush& brush) {
    const RectF& a = brush.area;
    switch (brush.kind) {
        case Brush::Kind::Solid: {
            Gdiplus::GpSolidFill* fill = nullptr;
            if (GdipCreateSolidFill(argbOf(brush.from), &fill) != Gdiplus::Ok) {
                return nullptr;
            }
            return BrushPtr(fill);
        }
        case Brush::Kind::VerticalGradient:
        case Brush::Kind::HorizontalGradient: {
            const bool vertical = brush.kind == Brush::Kind::VerticalGradient;
            if (!finite(a) || (vertical ? a.height : a.width) <= 0) {
                return nullptr;
            }
            // The other extent only has to be positive for GDI+: the colour does not vary
            // along it.
            const double across = vertical ? a.width : a.height;
            const double other = across > 0 ? across : 1.0;
            const Gdiplus::GpRectF rect{real(a.x), real(a.y), real(vertical ? other : a.width),
                                        real(vertical ? a.height : other)};
            Gdiplus::GpLineGradient* gradient = nullptr;
            if (GdipCreateLineBrushFromRect(&rect, argbOf(brush.from), argbOf(brush.to),
                                            vertical ? Gdiplus::LinearGradientModeVertical
                                                     : Gdiplus::LinearGradientModeHorizontal,
                                            Gdiplus::WrapModeTileFlipXY,
                                            &gradient) != Gdiplus::Ok) {
                return nullptr;
            }
            return BrushPtr(gradient);
        }
        case Brush::Kind::EllipseGradient: {
            if (!properEllipse(a)) {
                return nullptr;
            }
            Path ellipse;
            ellipse.addEllipse(a);
            PathPtr outline = makePath(ellipse);
            Gdiplus::GpPathGradient* gradient = nullptr;
            if (!outline ||
                GdipCreatePathGradientFromPath(outline.get(), &gradient) != Gdiplus::Ok) {
                return nullptr;
            }
            BrushPtr owned(gradient);
            Gdiplus::ARGB edge = argbOf(brush.to);
            INT count = 1;
            GdipSetPathGradientCenterColor(gradient, argbOf(brush.from));
            GdipSetPathGradientSurroundColorsWithCount(gradient, &edge, &count);
            return owned;
        }
    }
    return nullptr;
}

PenPtr makePen(Color color, double width) {
    Gdiplus::GpPen* pen = nullptr;
    if (GdipCreatePen1(argbOf(color), real(width), Gdiplus::UnitWorld, &pen) != Gdiplus::Ok) {
        return nullptr;
    }
    return PenPtr(pen);
}

}  // namespace qm::os::gdiplus
