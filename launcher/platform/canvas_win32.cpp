// The canvas on Windows is not drawn yet: its GDI/GDI+ backend comes with the Windows window.
// Until then every entry reports that drawing is unavailable, so callers and tests can tell.

#include "launcher/platform/canvas.h"
#include "launcher/platform/canvas_dc_win32.h"

namespace qm::os {

namespace {

constexpr const char* kUnavailable = "drawing is not available in the Windows build yet";

}  // namespace

std::unique_ptr<ImageCanvas> createImageCanvas(int, int, std::string& error) {
    error = kUnavailable;
    return nullptr;
}

HDC imageCanvasDc(ImageCanvas&) {
    return nullptr;
}

bool canvasAvailable() {
    return false;
}

std::string resolvedFontFamily(const FontSpec&) {
    return {};
}

bool loadPngImage(const std::string&, Image&, std::string& error) {
    error = kUnavailable;
    return false;
}

bool savePngImage(const Image&, const std::string&, std::string& error) {
    error = kUnavailable;
    return false;
}

}  // namespace qm::os
