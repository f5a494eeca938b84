#include "launcher/cli/terminal_view.h"

#include <algorithm>
#include <cmath>

#include "launcher/window/progress_panel.h"

namespace qm {

namespace {

bool showsProgress(const LauncherSnapshot& s) {
    return (s.phase == LauncherPhase::Verifying || s.phase == LauncherPhase::Downloading) &&
           s.progress >= 0.0;
}

// The statuses that end a run without a ready game: scripts read them from the error stream.
bool isFailure(const LauncherSnapshot& s) {
    return s.phase == LauncherPhase::Error || s.phase == LauncherPhase::Maintenance;
}

int percentOf(double fraction) {
    return static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100.0));
}

}  // namespace

std::string progressBar(double fraction, std::size_t width) {
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    const auto filled = static_cast<std::size_t>(std::floor(clamped * static_cast<double>(width)));
    std::string bar = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
    const std::string percent = std::to_string(percentOf(clamped)) + "%";
    bar += std::string(4 - std::min<std::size_t>(percent.size(), 4), ' ') + percent;
    return bar;
}

void TerminalView::show(const LauncherSnapshot& s) {
    const bool newStatus = !started_ || s.phase != phase_ || s.headline != headline_;
    if (newStatus) {
        finish();
        if (isFailure(s)) {
            err_ << s.headline << "\n" << s.detail << "\n";
        } else {
            out_ << s.headline;
            // Progress phases carry their changing detail in the bar; others show it once.
            if (!showsProgress(s) && !s.detail.empty()) {
                out_ << " " << s.detail;
            }
            out_ << "\n";
        }
        started_ = true;
        phase_ = s.phase;
        headline_ = s.headline;
        detail_ = s.detail;
        lastTenth_ = -1;
    } else if (!showsProgress(s) && !isFailure(s) && s.detail != detail_ && !s.detail.empty()) {
        finish();
        out_ << "  " << s.detail << "\n";
        detail_ = s.detail;
    }
    if (showsProgress(s)) {
        drawBar(s);
    }
    out_.flush();
}

void TerminalView::drawBar(const LauncherSnapshot& s) {
    std::string line = progressBar(s.progress, 30);
    if (!s.detail.empty()) {
        line += "  " + s.detail;
    }
    // The rate as the window shows it; none before the first measurement.
    if (s.bytesPerSecond > 0.0) {
        line += "  " + formatRate(s.bytesPerSecond);
    }
    detail_ = s.detail;
    if (interactive_) {
        // Redrawn in place; spaces wipe what a longer previous line left behind.
        const std::size_t width = line.size();
        if (width < barWidth_) {
            line += std::string(barWidth_ - width, ' ');
        }
        out_ << "\r" << line;
        barWidth_ = std::max(width, std::size_t{1});
        return;
    }
    const int tenth = percentOf(s.progress) / 10;
    if (tenth != lastTenth_) {
        out_ << "  " << line << "\n";
        lastTenth_ = tenth;
        unprintedBar_.clear();
    } else {
        unprintedBar_ = line;
    }
}

void TerminalView::finish() {
    if (barWidth_ != 0) {
        out_ << "\n";
        barWidth_ = 0;
    }
    // The bytes may all be there before the last files are verified: the status ends with
    // its final count rather than the first line of the last tenth.
    if (!unprintedBar_.empty()) {
        out_ << "  " << unprintedBar_ << "\n";
        unprintedBar_.clear();
    }
}

}  // namespace qm
