/*
 * Builds paths by appending one recorded segment per call, which the backend later replays in
 * order. Also gives the Canvas its two shortcuts, each of which wraps a single shape in a
 * temporary path and hands it to the backend's fillPath or strokePath.
 */
#include "launcher/platform/canvas.h"

namespace qm::os {

void Path::addRectangle(const RectF& rect) {
    Segment s;
    s.op = Op::Rectangle;
    s.bounds = rect;
    segments_.push_back(std::move(s));
}

void Path::addEllipse(const RectF& bounds) {
    Segment s;
    s.op = Op::Ellipse;
    s.bounds = bounds;
    segments_.push_back(std::move(s));
}

void Path::addArc(const RectF& bounds, double startDegrees, double sweepDegrees) {
    Segment s;
    s.op = Op::Arc;
    s.bounds = bounds;
    s.startDegrees = startDegrees;
    s.sweepDegrees = sweepDegrees;
    segments_.push_back(std::move(s));
}

void Path::addLine(PointF from, PointF to) {
    Segment s;
    s.op = Op::Line;
    s.points = {from, to};
    segments_.push_back(std::move(s));
}

void Path::addPolygon(const std::vector<PointF>& corners) {
    Segment s;
    s.op = Op::Polygon;
    s.points = corners;
    segments_.push_back(std::move(s));
}

void Path::closeFigure() {
    Segment s;
    s.op = Op::Close;
    segments_.push_back(std::move(s));
}

// The fill goes through the backend's even-odd fillPath; a gradient brush follows its own area,
// not this rectangle.
void Canvas::fillRect(const RectF& rect, const Brush& brush) {
    Path path;
    path.addRectangle(rect);
    fillPath(path, brush);
}

void Canvas::drawLine(PointF from, PointF to, const Pen& pen) {
    Path path;
    // The pen keeps its colour and width; only inset is forced off.
    path.addLine(from, to);
    // A line has no inside for an inset pen to keep to.
    strokePath(path, Pen{pen.color, pen.width, false});
}

}  // namespace qm::os
