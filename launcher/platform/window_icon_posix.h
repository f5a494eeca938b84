#pragma once
// The window's icon on X11 and Wayland desktops, which take it from the window itself
// (_NET_WM_ICON) rather than from the program file: the taskbar and Alt-Tab show it.

#include <cstdint>
#include <vector>

#include "launcher/platform/canvas.h"

struct SDL_Window;

namespace qm::os {

// The image's pixels with straight alpha (0xAARRGGBB), as window systems expect icons; the
// image keeps premultiplied alpha for drawing.
std::vector<std::uint32_t> straightAlphaPixels(const Image& image);

// Gives the window the icon; an empty or malformed image leaves it without one.
void setWindowIcon(SDL_Window* window, const Image& icon);

}  // namespace qm::os
