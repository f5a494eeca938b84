/*
 * Gives an SDL window its icon: the image's premultiplied ARGB pixels are turned back into
 * straight alpha and wrapped in a borrowed SDL surface.
 */
#include "launcher/platform/window_icon_posix.h"

#include <SDL.h>

#include <memory>

namespace qm::os {

namespace {

struct SurfaceRelease {
    void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};

std::uint32_t straighten(std::uint32_t pixel) {
    const std::uint32_t alpha = pixel >> 24;
    // Fully transparent pixels become 0; opaque ones need no change.
    if (alpha == 0 || alpha == 255) {
        return alpha == 0 ? 0 : pixel;
    }
    auto channel = [&](int shift) {
        const std::uint32_t value = (pixel >> shift) & 0xFF;
        // Divides by alpha with rounding: alpha 128 and value 64 give (16320 + 64) / 128 = 128.
        const std::uint32_t straight = (value * 255 + alpha / 2) / alpha;
        // Values above alpha would exceed 255, so they are clamped.
        return (straight > 255 ? 255u : straight) << shift;
    };
    return (alpha << 24) | channel(16) | channel(8) | channel(0);
}

}  // namespace

std::vector<std::uint32_t> straightAlphaPixels(const Image& image) {
    std::vector<std::uint32_t> pixels;
    pixels.reserve(image.pixels.size());
    for (std::uint32_t pixel : image.pixels) {
        pixels.push_back(straighten(pixel));
    }
    return pixels;
}

void setWindowIcon(SDL_Window* window, const Image& icon) {
    if (window == nullptr || !icon.valid()) {
        return;
    }
    // Declared before the surface, so the pixels outlive it.
    std::vector<std::uint32_t> pixels = straightAlphaPixels(icon);
    // The surface borrows the pixels; SDL copies them into the window property at once.
    std::unique_ptr<SDL_Surface, SurfaceRelease> surface(SDL_CreateRGBSurfaceWithFormatFrom(
        pixels.data(), icon.width, icon.height, 32, icon.width * 4, SDL_PIXELFORMAT_ARGB8888));
    // If the surface cannot be made, the window keeps the icon it had.
    if (surface) {
        SDL_SetWindowIcon(window, surface.get());
    }
}

}  // namespace qm::os
