#pragma once
// Where every part of the window sits, in pixels for the current scale.

#include "launcher/platform/canvas.h"

namespace qm {

inline constexpr int kDesignWidth = 960;
inline constexpr int kDesignHeight = 560;

struct LayoutRects {
    os::PixelRect sidebar;
    os::PixelRect content;  // right of the sidebar to the window's right and bottom edges
    os::PixelRect sidebarLogo;
    os::PixelRect serverCaption;
    os::PixelRect serverCard;
    os::PixelRect updatesCaption;
    os::PixelRect updatesCard;
    os::PixelRect repairButton;
    os::PixelRect accountButton;  // empty without a register link
    os::PixelRect versionLine;
    os::PixelRect minimizeButton;
    os::PixelRect closeButton;
    os::PixelRect badge;  // the widest badge; the drawn badge shrinks to its text
    os::PixelRect heroLogo;
    os::PixelRect playButton;
    os::PixelRect statusLine;
    os::PixelRect progressTrack;
    os::PixelRect detailLine;
    os::PixelRect downloadLine;  // below the detail line: how much a download fetches
    os::PixelRect detailsCard;
    os::PixelRect discordButton;
    os::PixelRect instagramButton;
    os::PixelRect changelogButton;
    os::PixelRect changelogPanel;
    os::PixelRect changelogClose;
    os::PixelRect changelogBody;
};

struct WindowLayout {
    int width = 0;   // px(960)
    int height = 0;  // px(560)
    LayoutRects rects;
};

// The window size and every rectangle at `scale`. With a register link (a non-empty
// registerUrl setting) the sidebar carries a "Create account" button below "Repair files";
// without one, "Repair files" takes its place.
WindowLayout computeLayout(double scale, bool hasRegisterLink);

}  // namespace qm
