#pragma once
// Display scales (DPI / 96) as the window backends report them, and the environment override
// that pins them for tests and screenshots.

#include <optional>
#include <string>

namespace qm::os {

// The variable that overrides every display scale a backend reports ("1.25").
inline constexpr const char* kScaleOverrideVariable = "QUILLMERE_LAUNCHER_SCALE";

// The scale a text such as "1.25" gives: a plain decimal from 0.5 to 4 (the whole text, no
// sign, no exponent); nothing for anything else, so a mistyped value falls back to the display.
std::optional<double> parseScaleOverride(const std::string& text);

// The override from the environment, when it is set and valid.
std::optional<double> scaleOverride();

// A scale measured from a display's physical size (X11 reports millimetres, so 96 DPI comes
// out as 0.97 or 1.04): rounded to the nearest quarter, as desktops offer scales, and never
// below 1. Not finite or not positive gives 1.
double roundedDisplayScale(double measured);

}  // namespace qm::os
