#pragma once
// The middle of the content area: the headline (or a transient notice), the detail line with
// percentage and download rate, and the progress bar.

#include <cstdint>
#include <string>

#include "launcher/controller/snapshot.h"
#include "launcher/window/layout.h"
#include "launcher/window/paint_state.h"
#include "launcher/window/painter.h"

namespace qm {

// The phases whose progress value is a known fraction.
bool hasDeterminateProgress(const LauncherSnapshot& snapshot);
// Busy in a phase of unknown length: the bar sweeps, which needs the animation timer.
bool hasIndeterminateProgress(const LauncherSnapshot& snapshot);

os::Color headlineColor(LauncherPhase phase);
// "2.5 MB/s" from one MiB per second upwards, "512 KB/s" below.
std::string formatRate(double bytesPerSecond);
// The detail with the percentage in front while progress is known, and the rate appended
// while downloading.
std::string detailLineText(const LauncherSnapshot& snapshot);

// Where the progress bar and its fill go; `elapsed` is the time since the animation started
// and moves the indeterminate sweep (one pass in 1400 ms).
struct ProgressBarGeometry {
    bool visible = false;  // without a bar not even the track is drawn
    os::PixelRect track;
    os::PixelRect fill;  // drawn only when wider than px(2)
    bool fillVisible = false;
};
ProgressBarGeometry progressBarGeometry(const LauncherSnapshot& snapshot,
                                        const os::PixelRect& track, double scale,
                                        std::uint32_t elapsed);

void drawStatusLines(Painter& painter, const LayoutRects& rects, const LauncherSnapshot& snapshot,
                     const WindowViewState& view);
void drawProgressBar(Painter& painter, const LayoutRects& rects, const LauncherSnapshot& snapshot,
                     const WindowViewState& view);

}  // namespace qm
