#pragma once
// Read access to what an off-screen canvas of this build has drawn, in place: the window
// uploads from it without a copy.

#include <cstdint>

#include "launcher/platform/canvas.h"

namespace qm::os {

struct CanvasPixels {
    const std::uint32_t* data = nullptr;  // premultiplied ARGB, rows top-down
    int strideBytes = 0;
};

// The pixels of a canvas made by createImageCanvas, valid until it draws again or is destroyed;
// data is null for any other canvas.
CanvasPixels canvasPixels(ImageCanvas& canvas);

}  // namespace qm::os
