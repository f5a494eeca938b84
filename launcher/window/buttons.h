#pragma once
// The window's interactive widgets: the Play button, the sidebar buttons, the pill-shaped link
// buttons along the top and the title-bar glyphs. Each shows the mouse state the window keeps:
// idle, hovered, pressed and, where it applies, disabled or active.

#include <string>

#include "launcher/controller/snapshot.h"
#include "launcher/window/layout.h"
#include "launcher/window/paint_state.h"
#include "launcher/window/painter.h"

namespace qm {

// Play is offered for a retry at any time, and for a start once ready and idle.
bool playButtonEnabled(const LauncherSnapshot& snapshot);
std::string playButtonLabel(const LauncherSnapshot& snapshot);
// What the Play button says, greyed, from the click until the window goes.
inline constexpr const char* kGameStartingLabel = "Starting...";

void drawPlayButton(Painter& painter, const os::PixelRect& rect, const LauncherSnapshot& snapshot,
                    const WindowViewState& view);
void drawSecondaryButton(Painter& painter, const os::PixelRect& rect, const std::string& label,
                         HitTarget target, bool enabled, const WindowViewState& view);
// `active` marks the button whose panel is open; the dot flags something new behind it.
void drawLinkButton(Painter& painter, const os::PixelRect& rect, const std::string& label,
                    HitTarget target, bool active, bool showDot, const WindowViewState& view);
// Minimise and close, drawn last so that they stay above the changelog overlay.
void drawTitleGlyphs(Painter& painter, const LayoutRects& rects, const WindowViewState& view);

}  // namespace qm
