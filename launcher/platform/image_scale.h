#pragma once
// Bicubic resampling of images for canvas backends whose own filters do not interpolate that
// way when enlarging (Cairo's best filter keeps enlarged pixels nearly square).

#include "launcher/platform/canvas.h"

namespace qm::os {

// The image resampled to width x height with a Catmull-Rom cubic, widened when shrinking so
// that every source pixel counts; edges repeat their outer pixels. Works on premultiplied
// colour, so transparent pixels do not bleed their colour. Empty for an invalid source or an empty
// size.
Image resampleBicubic(const Image& source, int width, int height);

}  // namespace qm::os
