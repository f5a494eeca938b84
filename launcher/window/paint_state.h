#pragma once
// What one paint of the window reads: copies of the published states and the settings, and the
// few values the window itself owns (mouse state, notice, animation, overlay scroll).

#include <cstdint>
#include <string>

#include "launcher/controller/snapshot.h"
#include "launcher/core/config.h"
#include "launcher/patchnotes/changelog.h"
#include "launcher/status/server_status_monitor.h"
#include "launcher/window/hit_target.h"

namespace qm {

// Copies taken at the start of a paint, so that a worker's change during painting shows on the
// next one.
struct PaintSources {
    LauncherSnapshot snapshot;
    ServerStatus server;
    ChangelogState changelog;
    const LauncherConfig* config = nullptr;  // read-only after start-up; never null in a paint
    bool lanUnsignedAllowed = false;
};

// The window's own state as the paint sees it. Ticks are milliseconds of a 32-bit clock that
// may wrap.
struct WindowViewState {
    double scale = 1.0;
    HitTarget hover = HitTarget::None;
    HitTarget pressed = HitTarget::None;
    std::string notice;
    std::uint32_t noticeUntil = 0;
    std::uint32_t animationStart = 0;
    std::uint32_t now = 0;
    bool changelogOpen = false;
    // The overlay's scroll offset in pixels; the paint clamps it to changelogScrollMax, which
    // it recomputes every time the overlay is drawn.
    std::int32_t changelogScroll = 0;
    std::int32_t changelogScrollMax = 0;
    // Play was clicked and the game is being started: the button says so until the window goes.
    bool gameStarting = false;

    bool hovered(HitTarget target) const { return hover == target; }
    // Hovered while the button that went down on it is still held.
    bool pressedOn(HitTarget target) const { return hover == target && pressed == target; }
};

// A notice is shown while the tick is below its end (unsigned, as the clock counts).
bool noticeVisible(const WindowViewState& view);

}  // namespace qm
