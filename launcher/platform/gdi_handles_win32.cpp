#include "launcher/platform/gdi_handles_win32.h"

namespace qm::os {

bool DibSurface::create(int width, int height) {
    dc_.reset();  // first, so that the old bitmap is selected nowhere when it goes
    bitmap_.reset();
    pixels_ = nullptr;
    width_ = 0;
    height_ = 0;
    MemoryDcPtr dc(::CreateCompatibleDC(nullptr));
    if (!dc) {
        return false;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // negative: rows run top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    BitmapHandlePtr bitmap(::CreateDIBSection(dc.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap || bits == nullptr || !::SelectObject(dc.get(), bitmap.get())) {
        return false;
    }
    dc_ = std::move(dc);
    bitmap_ = std::move(bitmap);
    pixels_ = static_cast<std::uint32_t*>(bits);  // zeroed by CreateDIBSection
    width_ = width;
    height_ = height;
    return true;
}

}  // namespace qm::os
