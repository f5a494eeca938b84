#pragma once
// Design units to pixels. The window is designed on 960 x 560 units at 96 DPI; the scale is
// DPI / 96.

#include "launcher/platform/canvas.h"

namespace qm {

// value x scale rounded to the nearest whole pixel, halves away from zero.
int px(double value, double scale);

// The pixel rectangle of a design rectangle: right and bottom are each the sum of two converted
// values (px(x) + px(w)), so neighbouring widgets keep their converted sizes.
os::PixelRect designRect(double x, double y, double w, double h, double scale);

// Width of a one-unit line: never thinner than one pixel.
int thinLine(double scale);

}  // namespace qm
