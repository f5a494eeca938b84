#pragma once
// The window's colour palette and its nine fonts.

#include <array>

#include "launcher/platform/canvas.h"

namespace qm {

namespace theme {

using os::argb;
using os::rgb;

// Fills carry an alpha; text colours are opaque.
inline constexpr os::Color kCanvas = argb(0xFF120912);  // base fill; RGB of shades and glow
inline constexpr os::Color kSidebar = argb(0xFF180D16);
inline constexpr os::Color kBorder = argb(0xFF402438);
inline constexpr os::Color kCard = argb(0xFF241421);
inline constexpr os::Color kCardHover = argb(0xFF301B2C);
inline constexpr os::Color kCardHoverBorder = argb(0xFFC8621A);
inline constexpr os::Color kButtonHoverBorder = argb(0xFFFFC12E);
inline constexpr os::Color kTextPrimary = rgb(0xF2E4CF);
inline constexpr os::Color kTextSecondary = rgb(0xB09C96);
inline constexpr os::Color kTextLabel = rgb(0x806E70);
inline constexpr os::Color kTextDisabled = rgb(0x786870);
inline constexpr os::Color kTextShadow = rgb(0x080306);
inline constexpr os::Color kAccent = rgb(0xFFE36B);
inline constexpr os::Color kAccentDeep = rgb(0xC8621A);
inline constexpr os::Color kStatusGood = rgb(0x54C460);
inline constexpr os::Color kStatusBad = rgb(0xDE4638);
inline constexpr os::Color kStatusIdle = rgb(0x968A8E);
inline constexpr os::Color kStatusWarn = rgb(0xECA834);
inline constexpr os::Color kTextAlert = rgb(0xFF8068);

// Every font of the window is this family; the canvas substitutes where it is not installed.
inline constexpr const char* kFontFamily = "Segoe UI";

}  // namespace theme

// The nine font slots, by what they are used for.
enum class FontSlot {
    CardTitle = 0,
    StatusDetail = 1,
    CardStatus = 2,
    SmallDetail = 3,  // small detail text, version line, profile badge
    Caption = 4,
    Headline = 5,  // headline and notice
    DetailValue = 6,
    PlayButton = 7,
    Button = 8,  // secondary and link buttons
};
inline constexpr int kFontSlotCount = 9;

struct FontDefinition {
    double size = 0;  // pixels at 96 DPI
    int weight = 400;
};

inline constexpr std::array<FontDefinition, kFontSlotCount> kFontDefinitions = {{
    {15, 600},
    {14, 400},
    {14, 600},
    {12.5, 400},
    {12, 600},
    {17, 600},
    {16, 600},
    {23, 700},
    {14, 600},
}};

// Character height in pixels of a font of `size` at `scale`: trunc(size x scale + 0.5).
int fontPixelHeight(double size, double scale);

// The nine fonts made for one scale.
class FontSlots {
  public:
    // Makes the fonts for `scale`; nothing happens when they exist for that scale already.
    void create(double scale);
    void release();
    bool empty() const { return !created_; }
    double scale() const { return scale_; }
    const os::FontSpec& operator[](FontSlot slot) const {
        return fonts_[static_cast<std::size_t>(slot)];
    }

  private:
    std::array<os::FontSpec, kFontSlotCount> fonts_{};
    double scale_ = 0;
    bool created_ = false;
};

}  // namespace qm
