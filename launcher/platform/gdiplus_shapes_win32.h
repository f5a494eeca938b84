#pragma once
// The canvas's paths, brushes and pens as GDI+ objects.

#include "launcher/platform/canvas.h"
#include "launcher/platform/gdiplus_win32.h"

namespace qm::os::gdiplus {

bool finite(const RectF& r);

// The recorded path as a GDI+ path with the alternate (even-odd) fill mode. Figures with
// degenerate or non-finite geometry are left out; null only when GDI+ cannot make a path.
PathPtr makePath(const Path& path);

// The brush's fill; null when its geometry is degenerate (nothing is drawn then).
BrushPtr makeBrush(const Brush& brush);

// A pen of `width` pixels with flat ends and mitred joins, centred on the path.
PenPtr makePen(Color color, double width);

}  // namespace qm::os::gdiplus
