#include "launcher/platform/gdi_text_win32.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "launcher/platform/text.h"

namespace qm::os {

namespace {

// "Segoe UI" comes with every Windows since Vista, but not with Wine, which would substitute a
// family of its own choosing. Dosis stands in, as in the Linux window: it has a real semibold
// face and is narrow enough for every fixed text of the window. Its faces share one family
// name, and GDI picks bold for weight 600 within a family, so the semibold face is asked for by
// its full name at normal weight.
constexpr const char* kMissingFamily = "Segoe UI";
constexpr const char* kStandIn = "Dosis";
constexpr const char* kStandInSemibold = "Dosis-SemiBold";
constexpr int kSemibold = 600;

struct FaceChoice {
    std::string face;
    int weight = 400;
};

int CALLBACK noteFamily(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;  // one face is enough
}

// The face GDI draws with once the font is selected.
std::string faceOf(HFONT font) {
    MemoryDcPtr dc(::CreateCompatibleDC(nullptr));
    if (!dc) {
        return {};
    }
    const HGDIOBJ previous = ::SelectObject(dc.get(), font);
    wchar_t face[LF_FACESIZE] = {};
    const int length = ::GetTextFaceW(dc.get(), LF_FACESIZE, face);
    ::SelectObject(dc.get(), previous);
    return length > 0 ? wideToUtf8(face) : std::string();
}

class FontCache {
  public:
    HFONT font(const FontSpec& wanted) {
        std::lock_guard lock(mutex_);
        auto key = std::make_tuple(wanted.family, wanted.pixelHeight, wanted.weight);
        auto found = fonts_.find(key);
        if (found == fonts_.end()) {
            found = fonts_.emplace(std::move(key), create(wanted)).first;
        }
        return found->second.get();
    }

    bool installed(const std::string& family) {
        std::lock_guard lock(mutex_);
        return installedLocked(family);
    }

  private:
    bool installedLocked(const std::string& family) {
        auto known = installed_.find(family);
        if (known != installed_.end()) {
            return known->second;
        }
        bool found = false;
        const std::wstring name = utf8ToWide(family);
        if (!name.empty() && name.size() < LF_FACESIZE) {
            MemoryDcPtr dc(::CreateCompatibleDC(nullptr));
            LOGFONTW query{};
            query.lfCharSet = DEFAULT_CHARSET;
            std::wcsncpy(query.lfFaceName, name.c_str(), LF_FACESIZE - 1);
            if (dc) {
                ::EnumFontFamiliesExW(dc.get(), &query, noteFamily,
                                      reinterpret_cast<LPARAM>(&found), 0);
            }
        }
        installed_.emplace(family, found);
        return found;
    }

    FaceChoice choose(const FontSpec& wanted) {
        if (wanted.family != kMissingFamily || installedLocked(wanted.family)) {
            return {wanted.family, wanted.weight};
        }
        if (!installedLocked(kStandIn)) {
            return {wanted.family, wanted.weight};  // GDI's own substitute
        }
        if (wanted.weight == kSemibold &&
            resolvedFace(kStandInSemibold, wanted.pixelHeight) == kStandIn) {
            return {kStandInSemibold, 400};
        }
        return {kStandIn, wanted.weight};
    }

    // The face GDI resolves a name to: the family itself, a family whose full name it is, or a
    // substitute.
    static std::string resolvedFace(const std::string& name, int pixelHeight) {
        FontHandlePtr font = make(FaceChoice{name, 400}, pixelHeight);
        return font ? faceOf(font.get()) : std::string();
    }

    FontHandlePtr create(const FontSpec& wanted) {
        return make(choose(wanted), wanted.pixelHeight);
    }

    static FontHandlePtr make(const FaceChoice& choice, int pixelHeight) {
        LOGFONTW lf{};
        lf.lfHeight = -pixelHeight;  // negative: the character (em) height
        lf.lfWeight = choice.weight;
        lf.lfCharSet = DEFAULT_CHARSET;
        lf.lfOutPrecision = OUT_TT_PRECIS;
        lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
        lf.lfQuality = CLEARTYPE_QUALITY;
        lf.lfPitchAndFamily = FF_SWISS | DEFAULT_PITCH;
        std::wcsncpy(lf.lfFaceName, utf8ToWide(choice.face).c_str(), LF_FACESIZE - 1);
        return FontHandlePtr(::CreateFontIndirectW(&lf));
    }

    std::mutex mutex_;
    std::map<std::tuple<std::string, int, int>, FontHandlePtr> fonts_;
    std::map<std::string, bool> installed_;
};

FontCache& fontCache() {
    static FontCache cache;
    return cache;
}

UINT alignment(TextAlign align) {
    switch (align) {
        case TextAlign::Center:
            return DT_CENTER;
        case TextAlign::Right:
            return DT_RIGHT;
        case TextAlign::Left:
            break;
    }
    return DT_LEFT;
}

}  // namespace

HFONT gdiFont(const FontSpec& font) {
    return fontCache().font(font);
}

bool fontFamilyInstalled(const std::string& family) {
    return fontCache().installed(family);
}

std::string gdiFontFace(const FontSpec& font) {
    HFONT handle = gdiFont(font);
    return handle != nullptr ? faceOf(handle) : std::string();
}

HDC GdiText::prepare(const FontSpec& font, int width, int height) {
    HFONT handle = gdiFont(font);
    if (handle == nullptr) {
        return nullptr;
    }
    if (!mask_.dc() || mask_.width() < width || mask_.height() < height) {
        if (!mask_.create(std::max({width, mask_.width(), 1}),
                          std::max({height, mask_.height(), 1}))) {
            return nullptr;
        }
        ::SetBkMode(mask_.dc(), TRANSPARENT);
        ::SetTextColor(mask_.dc(), RGB(255, 255, 255));
    }
    ::SelectObject(mask_.dc(), handle);
    return mask_.dc();
}

void GdiText::draw(const PixelTarget& target, const PixelRect& clip, const std::wstring& text,
                   const FontSpec& font, const PixelRect& rect, Color color, UINT format) {
    const PixelRect area =
        intersect(intersect(rect, clip), PixelRect{0, 0, target.width, target.height});
    if (text.empty() || area.empty()) {
        return;
    }
    HDC dc = prepare(font, area.width(), area.height());
    if (dc == nullptr) {
        return;
    }
    for (int row = 0; row < area.height(); ++row) {
        std::memset(mask_.pixels() + static_cast<std::ptrdiff_t>(row) * mask_.width(), 0,
                    static_cast<std::size_t>(area.width()) * 4);
    }
    // The text keeps its whole rectangle for layout; the mask holds only the part that shows.
    RECT r{rect.left - area.left, rect.top - area.top, rect.right - area.left,
           rect.bottom - area.top};
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
    ::GdiFlush();
    blendCoverage(target, area, mask_.pixels(), mask_.width(), color);
}

void GdiText::drawLine(const PixelTarget& target, const PixelRect& clip, const std::string& text,
                       const FontSpec& font, const PixelRect& rect, Color color, TextAlign align) {
    draw(target, clip, utf8ToWide(text), font, rect, color,
         DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS | alignment(align));
}

void GdiText::drawWrapped(const PixelTarget& target, const PixelRect& clip, const std::string& text,
                          const FontSpec& font, const PixelRect& rect, Color color) {
    draw(target, clip, utf8ToWide(text), font, rect, color, DT_WORDBREAK | DT_NOPREFIX);
}

int GdiText::width(const std::string& text, const FontSpec& font) {
    const std::wstring wide = utf8ToWide(text);
    HDC dc = wide.empty() ? nullptr : prepare(font, 1, 1);
    SIZE size{};
    if (dc == nullptr ||
        !::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size)) {
        return 0;
    }
    return static_cast<int>(size.cx);
}

int GdiText::wrappedHeight(const std::string& text, const FontSpec& font, int width) {
    const std::wstring wide = utf8ToWide(text);
    HDC dc = wide.empty() || width <= 0 ? nullptr : prepare(font, 1, 1);
    if (dc == nullptr) {
        return 0;
    }
    RECT r{0, 0, width, 0};
    ::DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &r,
                DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
    return static_cast<int>(r.bottom - r.top);
}

}  // namespace qm::os
