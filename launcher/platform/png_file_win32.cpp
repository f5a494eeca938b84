// PNG files on Windows, read and written through GDI+.

#include <cstring>
#include <vector>

#include "launcher/platform/canvas.h"
#include "launcher/platform/gdiplus_win32.h"
#include "launcher/platform/text.h"

namespace qm::os {

namespace {

namespace gp = gdiplus;

// The class id of GDI+'s PNG encoder.
bool pngEncoder(CLSID& out) {
    UINT count = 0;
    UINT bytes = 0;
    if (gp::GdipGetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0) {
        return false;
    }
    // The buffer of 64-bit words, rounded up by one, holds at least `bytes` bytes, aligned for the
    // codec records.
    std::vector<std::uint64_t> buffer(bytes / sizeof(std::uint64_t) + 1);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    if (gp::GdipGetImageEncoders(count, bytes, codecs) != Gdiplus::Ok) {
        return false;
    }
    for (UINT i = 0; i < count; ++i) {
        // Encoders are matched by MIME type; the first PNG encoder wins, and the result is false
        // when there is none.
        if (codecs[i].MimeType != nullptr && std::wcscmp(codecs[i].MimeType, L"image/png") == 0) {
            out = codecs[i].Clsid;
            return true;
        }
    }
    return false;
}

}  // namespace

bool loadPngImage(const std::string& path, Image& out, std::string& error) {
    if (!gp::ready(error)) {
        return false;
    }
    const std::wstring file = utf8ToWide(path);
    // Only a missing file is caught here; a file that exists but cannot be read still fails in
    // GDI+ below.
    if (::GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
        error = "Cannot open " + path;  // GDI+ would say no more than "GenericError"
        return false;
    }
    Gdiplus::GpBitmap* loaded = nullptr;
    Gdiplus::GpStatus status = gp::GdipCreateBitmapFromFile(file.c_str(), &loaded);
    if (status != Gdiplus::Ok) {
        error = gp::failure("image loading", status);
        return false;
    }
    // Released before returning, so that the file is not held open.
    gp::BitmapPtr bitmap(loaded);
    UINT width = 0;
    UINT height = 0;
    // The returned statuses are not checked; a failed query leaves 0 and the image is reported
    // empty.
    gp::GdipGetImageWidth(loaded, &width);
    gp::GdipGetImageHeight(loaded, &height);
    if (width == 0 || height == 0) {
        error = "The image is empty";
        return false;
    }
    // Locking in the premultiplied format converts whatever the file held.
    const Gdiplus::GpRect all{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
    Gdiplus::BitmapData data{};
    // PARGB locking hands back the same premultiplied 0xAARRGGBB layout Image uses, so rows can be
    // copied byte for byte.
    status = gp::GdipBitmapLockBits(loaded, &all, Gdiplus::ImageLockModeRead, PixelFormat32bppPARGB,
                                    &data);
    if (status != Gdiplus::Ok) {
        error = gp::failure("image conversion", status);
        return false;
    }
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.pixels.resize(static_cast<std::size_t>(width) * height);
    // Rows are copied one by one because Stride may include padding or be negative, while Image
    // rows are packed; e.g. width 3 copies 12 bytes per row.
    for (UINT y = 0; y < height; ++y) {
        std::memcpy(
            &out.pixels[static_cast<std::size_t>(y) * width],
            static_cast<const BYTE*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride,
            static_cast<std::size_t>(width) * 4);
    }
    // The bits are unlocked before `bitmap` releases the GDI+ bitmap at scope end.
    gp::GdipBitmapUnlockBits(loaded, &data);
    return true;
}

bool savePngImage(const Image& image, const std::string& path, std::string& error) {
    // An invalid image is refused before any GDI+ work starts.
    if (!image.valid()) {
        error = "Empty or inconsistent image";
        return false;
    }
    if (!gp::ready(error)) {
        return false;
    }
    CLSID encoder{};
    if (!pngEncoder(encoder)) {
        error = "GDI+ has no PNG encoder";
        return false;
    }
    Gdiplus::GpBitmap* bitmap = nullptr;
    // GDI+ only reads the pixels while it encodes them.
    auto* scan0 = reinterpret_cast<BYTE*>(const_cast<std::uint32_t*>(image.pixels.data()));
    // The bitmap wraps the image's own pixels with a packed stride of width * 4, so it must not
    // outlive the image; `owned` releases it at scope end.
    Gdiplus::GpStatus status = gp::GdipCreateBitmapFromScan0(
        image.width, image.height, image.width * 4, PixelFormat32bppPARGB, scan0, &bitmap);
    if (status != Gdiplus::Ok) {
        error = gp::failure("bitmap creation", status);
        return false;
    }
    gp::BitmapPtr owned(bitmap);
    // A null parameter list saves with the encoder's defaults; the path is converted with
    // utf8ToWide, as when loading.
    status = gp::GdipSaveImageToFile(bitmap, utf8ToWide(path).c_str(), &encoder, nullptr);
    if (status != Gdiplus::Ok) {
        error = gp::failure("PNG writing", status);
        return false;
    }
    return true;
}

}  // namespace qm::os
