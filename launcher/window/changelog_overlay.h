#pragma once
// The patch notes shown over the content area, with their own scrolling, and the three link
// buttons along the top whose last one opens them.

#include <cstdint>
#include <string>

#include "launcher/core/config.h"
#include "launcher/patchnotes/changelog.h"
#include "launcher/window/layout.h"
#include "launcher/window/paint_state.h"
#include "launcher/window/painter.h"

namespace qm {

struct OverlaySubtitle {
    std::string text;  // empty: no subtitle
    os::Color color;
};
// Where the notes came from, or why there are none.
OverlaySubtitle changelogSubtitle(const ChangelogState& state, const LauncherConfig& config);
// The version as its pill reads: "v1.4.2" for a version that starts with a digit.
std::string versionPillText(const std::string& version);
// What the body says while there is no entry to show.
std::string emptyChangelogText(const ChangelogState& state);

// The scroll bar beside the body; only shown when the content is taller than the body.
struct ScrollThumb {
    os::PixelRect track;
    os::PixelRect thumb;
};
ScrollThumb changelogScrollThumb(const os::PixelRect& body, int contentHeight, int scroll,
                                 int scrollMax, double scale);

// Draws the overlay, recomputes view.changelogScrollMax from the height of the notes and pulls
// view.changelogScroll back into [0, changelogScrollMax]. Returns true when it had to: the
// notes were drawn at the old position, so the window should paint once more.
bool drawChangelogOverlay(Painter& painter, const LayoutRects& rects, const ChangelogState& state,
                          const LauncherConfig& config, WindowViewState& view);

// Discord, Instagram and Changelog, then the overlay while it is open; the return value is the
// overlay's.
bool drawLinkButtons(Painter& painter, const LayoutRects& rects, const ChangelogState& state,
                     const LauncherConfig& config, WindowViewState& view);

}  // namespace qm
