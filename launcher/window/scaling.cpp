/*
 * Converts design units to whole pixels by rounding value times scale, for a single value, a
 * rectangle or a line width.
 */
#include "launcher/window/scaling.h"

#include <algorithm>
#include <cmath>

namespace qm {

int px(double value, double scale) {
    return static_cast<int>(std::lround(value * scale));
}

os::PixelRect designRect(double x, double y, double w, double h, double scale) {
    const int left = px(x, scale);
    const int top = px(y, scale);
    return os::PixelRect{left, top, left + px(w, scale), top + px(h, scale)};
}

int thinLine(double scale) {
    return std::max(1, px(1, scale));
}

}  // namespace qm
