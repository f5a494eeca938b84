#pragma once
// The device context an off-screen canvas of the Windows build draws into: a memory DC with a
// 32-bit top-down DIB section of the canvas's size selected into it. The window paints into
// such a canvas and copies it to the screen with one BitBlt, so the screen never sees a half
// drawn frame.

#include <windows.h>

#include "launcher/platform/canvas.h"

namespace qm::os {

// The memory DC of a canvas made by createImageCanvas, valid while the canvas lives; null for
// any other canvas or while this build cannot draw. Everything drawn so far is in its bitmap.
HDC imageCanvasDc(ImageCanvas& canvas);

}  // namespace qm::os
