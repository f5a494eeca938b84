#pragma once
// Helpers for tests that paint into an image in memory and sample its pixels.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "launcher/platform/canvas.h"

namespace qm::test {

// A pixel with its colour taken out of premultiplied form.
struct Rgba {
    int r = 0;
    int g = 0;
    int b = 0;
    int a = 0;
};

inline Rgba rgbaAt(const os::Image& image, int x, int y) {
    const std::uint32_t p = image.pixel(x, y);
    Rgba out;
    out.a = static_cast<int>(p >> 24);
    if (out.a == 0) {
        return out;
    }
    auto channel = [&](int shift) {
        const int premultiplied = static_cast<int>((p >> shift) & 0xFF);
        return (premultiplied * 255 + out.a / 2) / out.a;
    };
    out.r = channel(16);
    out.g = channel(8);
    out.b = channel(0);
    return out;
}

// True when the pixel is opaque and each channel is within `tolerance` of the colour's.
inline bool isColor(const os::Image& image, int x, int y, os::Color expected, int tolerance = 2) {
    const Rgba p = rgbaAt(image, x, y);
    return p.a == 255 && std::abs(p.r - expected.red()) <= tolerance &&
           std::abs(p.g - expected.green()) <= tolerance &&
           std::abs(p.b - expected.blue()) <= tolerance;
}

// True when the pixel, whatever its alpha, has the colour within `tolerance` once taken out of
// premultiplied form.
inline bool isColorIgnoringAlpha(const os::Image& image, int x, int y, os::Color expected,
                                 int tolerance) {
    const Rgba p = rgbaAt(image, x, y);
    return p.a > 0 && std::abs(p.r - expected.red()) <= tolerance &&
           std::abs(p.g - expected.green()) <= tolerance &&
           std::abs(p.b - expected.blue()) <= tolerance;
}

inline std::string describe(const os::Image& image, int x, int y) {
    const Rgba p = rgbaAt(image, x, y);
    return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") = rgba(" +
           std::to_string(p.r) + ", " + std::to_string(p.g) + ", " + std::to_string(p.b) + ", " +
           std::to_string(p.a) + ")";
}

// An off-screen canvas, or a skipped test where this build cannot draw.
#define QM_CANVAS_OR_SKIP(name, width, height)                                 \
    std::string name##Error;                                                   \
    std::unique_ptr<::qm::os::ImageCanvas> name =                              \
        ::qm::os::createImageCanvas((width), (height), name##Error);           \
    if (!name) {                                                               \
        GTEST_SKIP() << "no off-screen canvas in this build: " << name##Error; \
    }

}  // namespace qm::test
