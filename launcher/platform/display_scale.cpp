/*
 * Reads the scale override from the environment and rounds measured display scales.
 * parseScaleOverride checks a plain decimal by hand, scaleOverride applies it to the environment
 * variable, and roundedDisplayScale turns a raw measurement into a usable scale.
 */
#include "launcher/platform/display_scale.h"

#include <cmath>

#include "launcher/platform/system.h"

namespace qm::os {

std::optional<double> parseScaleOverride(const std::string& text) {
    // Parsed by hand: strtod follows the locale's decimal point and accepts far more than this.
    double whole = 0;
    double fraction = 0;
    double unit = 1;
    bool digits = false;
    bool point = false;
    for (const char c : text) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (point) {
                unit /= 10;
                fraction += (c - '0') * unit;
            } else if (whole < 100) {
                whole = whole * 10 + (c - '0');
            }
        } else {
            return std::nullopt;
        }
    }
    const double value = whole + fraction;
    // "." alone has no digits and is refused. "2." gives 2 and ".75" gives 0.75; "0001.5" gives
    // 1.5.
    if (!digits || value < 0.5 || value > 4.0) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> scaleOverride() {
    const auto value = environmentVariable(kScaleOverrideVariable);
    if (!value) {
        return std::nullopt;
    }
    return parseScaleOverride(*value);
}

double roundedDisplayScale(double measured) {
    if (!std::isfinite(measured) || measured <= 0) {
        return 1.0;
    }
    // A measurement of 1.13 gives 4.52, which rounds to 5 and so 1.25. A measurement of 0.97 gives
    // 3.88, which rounds to 4 and so 1.0.
    const double quarters = std::round(measured * 4) / 4;
    return quarters < 1.0 ? 1.0 : quarters;
}

}  // namespace qm::os
