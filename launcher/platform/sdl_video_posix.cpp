#include "launcher/platform/sdl_video_posix.h"

#include <SDL.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "launcher/platform/display_scale.h"

namespace qm::os::sdl {

namespace {

// Written once on the main thread before any worker can push an event, read from any thread.
std::atomic<std::uint32_t> firstEventType{0};
bool quitRegistered = false;

void applyHints() {
    // A launcher must not keep the screen saver away, and a click on its inactive window
    // should act at once, as on Windows.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Closing the window is the window logic's decision; SDL must not add a quit of its own.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // The compositor stays on: the launcher is an ordinary desktop window, not a game.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // A 960 x 560 window that repaints at most 30 times a second needs no GPU: the software
    // renderer starts faster and works on every display. SDL_RENDER_DRIVER in the environment
    // still chooses another.
    SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_DEFAULT);
    // The window's surface is then the X server's own image: without this, SDL first opens a
    // hidden OpenGL window to learn the driver's vendor, which costs about 100 ms at start.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
}

// SDL falls back to drivers that draw into memory when no display answers. A launcher window
// there runs unseen and never ends (holding the instance lock), so such a driver is used only
// when the environment asks for one by name.
bool drawsNowhere(const char* driver) {
    const std::string name = driver != nullptr ? driver : "";
    const char* requested = SDL_getenv("SDL_VIDEODRIVER");
    const bool asked = requested != nullptr && requested[0] != '\0';
    return !asked && (name == "offscreen" || name == "dummy");
}

}  // namespace

bool ensureVideo(std::string& error) {
    constexpr Uint32 kSystems = SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS;
    if (SDL_WasInit(kSystems) == kSystems && firstEventType.load() != 0) {
        return true;
    }
    applyHints();
    if (SDL_InitSubSystem(kSystems) != 0) {
        error = std::string("No display to open the window on (") + SDL_GetError() + ")";
        return false;
    }
    if (drawsNowhere(SDL_GetCurrentVideoDriver())) {
        SDL_QuitSubSystem(kSystems);
        error =
            "No display to open the window on: neither DISPLAY nor WAYLAND_DISPLAY names a "
            "display that answers";
        return false;
    }
    if (!quitRegistered) {
        quitRegistered = true;
        std::atexit(SDL_Quit);
    }
    if (firstEventType.load() == 0) {
        const Uint32 first = SDL_RegisterEvents(static_cast<int>(LoopEvent::Count));
        if (first == static_cast<Uint32>(-1)) {
            error = "SDL has no user event types left";
            return false;
        }
        firstEventType.store(first);
    }
    return true;
}

double displayScale(int index) {
    if (const auto pinned = scaleOverride()) {
        return *pinned;
    }
    float vertical = 0;
    if (SDL_GetDisplayDPI(index, nullptr, nullptr, &vertical) != 0) {
        return 1.0;
    }
    // The vertical DPI, as Windows reports a display's change of scale.
    return roundedDisplayScale(vertical / 96.0);
}

std::uint32_t eventType(LoopEvent event) {
    return firstEventType.load() + static_cast<std::uint32_t>(event);
}

}  // namespace qm::os::sdl
