#pragma once
// Text on the Windows canvas with GDI fonts. GDI draws text into a 32-bit bitmap without
// alpha (it clears the alpha of every pixel it touches), so the text is rendered white on
// black into a mask and its colour blended through that mask into the canvas: right over
// opaque pixels and over transparent ones alike.

#include <windows.h>

#include <string>

#include "launcher/platform/canvas.h"
#include "launcher/platform/gdi_handles_win32.h"
#include "launcher/platform/pixel_blend_win32.h"

namespace qm::os {

// The GDI font for `font`, made once per process and kept for its life (the window uses nine
// per scale). Where the family is not installed, a stand-in of the same kind is chosen.
HFONT gdiFont(const FontSpec& font);

// The face GDI draws `font` with, as GetTextFaceW reports it.
std::string gdiFontFace(const FontSpec& font);

// Whether GDI can enumerate a font family of that name.
bool fontFamilyInstalled(const std::string& family);

// Measures and draws text for one canvas. Its mask grows to the largest text area drawn.
class GdiText {
  public:
    // One line as DrawTextW with DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS and
    // the alignment draws it in `rect`; only pixels within `clip` change.
    void drawLine(const PixelTarget& target, const PixelRect& clip, const std::string& text,
                  const FontSpec& font, const PixelRect& rect, Color color, TextAlign align);
    // Lines broken as DT_WORDBREAK breaks them, from the rectangle's top.
    void drawWrapped(const PixelTarget& target, const PixelRect& clip, const std::string& text,
                     const FontSpec& font, const PixelRect& rect, Color color);
    // GetTextExtentPoint32W of the whole text.
    int width(const std::string& text, const FontSpec& font);
    // The height DT_WORDBREAK | DT_CALCRECT measures within `width`.
    int wrappedHeight(const std::string& text, const FontSpec& font, int width);

  private:
    void draw(const PixelTarget& target, const PixelRect& clip, const std::wstring& text,
              const FontSpec& font, const PixelRect& rect, Color color, UINT format);
    // The mask's DC with `font` selected; null when GDI cannot make one.
    HDC prepare(const FontSpec& font, int width, int height);

    DibSurface mask_;
};

}  // namespace qm::os
