/*
 * Maps a snapshot to the text and the bar in the middle of the content area. The phase and the
 * sign of progress choose between a filled bar, a sweeping bar and no bar; the same determinate
 * test puts the percentage on the detail line. progressBarGeometry only computes rectangles, which
 * the draw functions then paint in theme colours.
 */
#include "launcher/window/progress_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "launcher/window/display_text.h"
#include "launcher/window/scaling.h"
#include "launcher/window/theme.h"

namespace qm {

namespace {

constexpr std::uint32_t kSweepMs = 1400;

}  // namespace

bool hasDeterminateProgress(const LauncherSnapshot& snapshot) {
    // Written as a negated comparison so that a NaN progress, for which every comparison is false,
    // also counts as unknown.
    if (!(snapshot.progress >= 0)) {
        return false;
    }
    switch (snapshot.phase) {
        case LauncherPhase::Verifying:
        case LauncherPhase::Downloading:
        // UpdatingLauncher appears in both lists; the sign of progress decides which bar it gets.
        case LauncherPhase::UpdatingLauncher:
            return true;
        default:
            return false;
    }
}

bool hasIndeterminateProgress(const LauncherSnapshot& snapshot) {
    // Unlike the determinate test, this one requires busy, so an idle snapshot with negative
    // progress shows no bar.
    if (!snapshot.busy || snapshot.progress >= 0) {
        return false;
    }
    switch (snapshot.phase) {
        case LauncherPhase::Starting:
        case LauncherPhase::Restoring:
        case LauncherPhase::Checking:
        case LauncherPhase::Installing:
        case LauncherPhase::UpdatingLauncher:
            return true;
        default:
            return false;
    }
}

os::Color headlineColor(LauncherPhase phase) {
    switch (phase) {
        case LauncherPhase::WaitingForGame:
        case LauncherPhase::ReadyOffline:
        case LauncherPhase::Maintenance:
            return theme::kStatusWarn;
        case LauncherPhase::Ready:
            return theme::kAccent;
        case LauncherPhase::Error:
            return theme::kTextAlert;
        default:
            return theme::kTextPrimary;
    }
}

std::string formatRate(double bytesPerSecond) {
    char text[64];
    const double mib = bytesPerSecond / 1048576.0;
    // Example: 2621440 bytes per second is 2.5 MiB and prints 2.5 MB/s; 524288 is below one MiB
    // and prints 512 KB/s.
    if (mib >= 1) {
        std::snprintf(text, sizeof text, "%.1f MB/s", mib);
    } else {
        std::snprintf(text, sizeof text, "%.0f KB/s", bytesPerSecond / 1024.0);
    }
    return text;
}

std::string detailLineText(const LauncherSnapshot& snapshot) {
    std::string text = snapshot.detail;
    if (hasDeterminateProgress(snapshot)) {
        // Capping at 1.0 and truncating keep the figure within 0 to 100 and show 99% until the
        // work is done: 0.999 prints 99.
        const int percent = static_cast<int>(std::trunc(std::min(snapshot.progress, 1.0) * 100));
        const std::string prefix = std::to_string(percent) + "%";
        text = text.empty() ? prefix : prefix + kSeparator + text;
    }
    if (snapshot.phase == LauncherPhase::Downloading && snapshot.bytesPerSecond > 0) {
        text += kSeparator + formatRate(snapshot.bytesPerSecond);
    }
    return text;
}

ProgressBarGeometry progressBarGeometry(const LauncherSnapshot& snapshot,
                                        const os::PixelRect& track, double scale,
                                        std::uint32_t elapsed) {
    ProgressBarGeometry g;
    const bool determinate = hasDeterminateProgress(snapshot);
    if (!determinate && !hasIndeterminateProgress(snapshot)) {
        return g;
    }
    g.visible = true;
    g.track = track;
    const int inset = px(1, scale);
    // The fill is inset by px(1) on every side so that it stays inside the track's border.
    const os::PixelRect inner{track.left + inset, track.top + inset, track.right - inset,
                              track.bottom - inset};
    const int w = inner.right - inner.left;
    int left = inner.left;
    int right = inner.left;
    if (determinate) {
        const double fraction = std::clamp(snapshot.progress, 0.0, 1.0);
        // Example: an inner width of 400 and progress 0.375 put the right edge 150 pixels from the
        // inner left.
        right = inner.left + static_cast<int>(std::trunc(fraction * w));
    } else {
        // The sweep is a quarter of the width and travels from wholly left to wholly right: for w
        // 400, s is 100 and p runs from 0 to 500, so at 700 ms p is 250 and the fill spans 150 to
        // 250.
        const int s = w / 4;
        const double t = static_cast<double>(elapsed % kSweepMs) / kSweepMs;
        const int p = static_cast<int>(std::trunc((w + s) * t));
        left = std::max(inner.left, inner.left + p - s);
        // Both ends are clamped to the inner area, so the segment shrinks as it enters and leaves.
        right = std::min(inner.left + p, track.right - inset);
    }
    g.fill = os::PixelRect{left, inner.top, right, inner.bottom};
    g.fillVisible = right - left > px(2, scale);
    return g;
}

void drawStatusLines(Painter& painter, const LayoutRects& rects, const LauncherSnapshot& snapshot,
                     const WindowViewState& view) {
    // An active notice replaces the headline in the alert colour; the detail line below is drawn
    // either way.
    if (noticeVisible(view)) {
        painter.drawLabel(view.notice, rects.statusLine, FontSlot::Headline, theme::kTextAlert,
                          os::TextAlign::Center, true);
    } else {
        painter.drawLabel(snapshot.headline, rects.statusLine, FontSlot::Headline,
                          headlineColor(snapshot.phase), os::TextAlign::Center, true);
    }
    painter.drawLabel(detailLineText(snapshot), rects.detailLine, FontSlot::StatusDetail,
                      theme::kTextSecondary, os::TextAlign::Center, true);
    if (snapshot.phase == LauncherPhase::Downloading) {
        painter.drawLabel(downloadSummary(snapshot), rects.downloadLine, FontSlot::SmallDetail,
                          theme::kTextLabel, os::TextAlign::Center, true);
    }
}

void drawProgressBar(Painter& painter, const LayoutRects& rects, const LauncherSnapshot& snapshot,
                     const WindowViewState& view) {
    // Unsigned subtraction keeps the elapsed time correct when the 32-bit tick wraps between the
    // start and now.
    const ProgressBarGeometry g = progressBarGeometry(
        snapshot, rects.progressTrack, painter.scale(), view.now - view.animationStart);
    if (!g.visible) {
        return;
    }
    painter.fillRoundRect(g.track, 4, os::argb(0xE60E070D), theme::kBorder, 1);
    if (g.fillVisible) {
        painter.fillGradientRoundRect(g.fill, 3, theme::kAccent, theme::kAccentDeep, os::Color{},
                                      0);
    }
}

}  // namespace qm
