#pragma once
// Owners of the GDI objects the Windows canvas makes: memory DCs and bitmaps, fonts.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <type_traits>

namespace qm::os {

struct DcRelease {
    void operator()(HDC dc) const { ::DeleteDC(dc); }
};
struct GdiObjectRelease {
    void operator()(HGDIOBJ object) const { ::DeleteObject(object); }
};

using MemoryDcPtr = std::unique_ptr<std::remove_pointer_t<HDC>, DcRelease>;
using BitmapHandlePtr = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiObjectRelease>;
using FontHandlePtr = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiObjectRelease>;

// A memory DC with a 32-bit top-down DIB section selected into it: GDI draws into the pixels
// and the program reads and writes them in place (0xAARRGGBB, rows without padding).
class DibSurface {
  public:
    DibSurface() = default;
    DibSurface(const DibSurface&) = delete;
    DibSurface& operator=(const DibSurface&) = delete;

    // Makes the DC and bitmap, releasing any made before; false (and empty) when GDI cannot.
    bool create(int width, int height);
    HDC dc() const { return dc_.get(); }
    std::uint32_t* pixels() const { return pixels_; }
    int width() const { return width_; }
    int height() const { return height_; }

  private:
    // The DC is declared last so that it goes first: a bitmap can be deleted only once no DC
    // holds it.
    BitmapHandlePtr bitmap_;
    MemoryDcPtr dc_;
    std::uint32_t* pixels_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace qm::os
