/*
 * Turns the nine font definitions into font specs for one display scale, rebuilding them only when
 * the scale changes; release empties them until the next create.
 */
#include "launcher/window/theme.h"

#include <cmath>

namespace qm {

int fontPixelHeight(double size, double scale) {
    // Rounds half up for positive sizes: 12.5 at scale 1.25 gives 15.625 + 0.5 = 16.125, truncated
    // to 16.
    return static_cast<int>(std::trunc(size * scale + 0.5));
}

void FontSlots::create(double scale) {
    if (created_ && scale == scale_) {
        return;
    }
    scale_ = scale;
    for (std::size_t i = 0; i < fonts_.size(); ++i) {
        fonts_[i] =
            os::FontSpec{theme::kFontFamily, fontPixelHeight(kFontDefinitions[i].size, scale),
                         kFontDefinitions[i].weight};
    }
    created_ = true;
}

void FontSlots::release() {
    fonts_ = {};
    scale_ = 0;
    created_ = false;
}

}  // namespace qm
