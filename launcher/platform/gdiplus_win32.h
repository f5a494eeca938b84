#pragma once
// The GDI+ flat API for the Windows canvas: the header in the order it needs (the lean
// <windows.h> leaves out the COM types GDI+ refers to), its process-wide start-up, and owners
// for its objects so that every path releases what it made.

#include <windows.h>
// clang-format off
#include <objidl.h>
#include <gdiplus.h>
// clang-format on

#include <memory>
#include <string>

namespace qm::os::gdiplus {

using namespace Gdiplus::DllExports;
using Gdiplus::GpStatus;

// Starts GDI+ once for the whole process on first use, from any thread; later calls give the
// first outcome. The window and every off-screen canvas share it, and it stays up until the
// process ends (shutting it down from a static destructor is not allowed).
bool ready(std::string& error);

// "GDI+ <what> failed: <status name>".
std::string failure(const char* what, GpStatus status);

struct GraphicsRelease {
    void operator()(Gdiplus::GpGraphics* g) const { GdipDeleteGraphics(g); }
};
struct PathRelease {
    void operator()(Gdiplus::GpPath* p) const { GdipDeletePath(p); }
};
struct BrushRelease {
    void operator()(Gdiplus::GpBrush* b) const { GdipDeleteBrush(b); }
};
struct PenRelease {
    void operator()(Gdiplus::GpPen* p) const { GdipDeletePen(p); }
};
struct ImageRelease {
    void operator()(Gdiplus::GpImage* i) const { GdipDisposeImage(i); }
};
struct ImageAttributesRelease {
    void operator()(Gdiplus::GpImageAttributes* a) const { GdipDisposeImageAttributes(a); }
};

using GraphicsPtr = std::unique_ptr<Gdiplus::GpGraphics, GraphicsRelease>;
using PathPtr = std::unique_ptr<Gdiplus::GpPath, PathRelease>;
using BrushPtr = std::unique_ptr<Gdiplus::GpBrush, BrushRelease>;
using PenPtr = std::unique_ptr<Gdiplus::GpPen, PenRelease>;
using BitmapPtr = std::unique_ptr<Gdiplus::GpBitmap, ImageRelease>;
using ImageAttributesPtr = std::unique_ptr<Gdiplus::GpImageAttributes, ImageAttributesRelease>;

}  // namespace qm::os::gdiplus
