#pragma once
// Shows the changes of the launcher snapshot on a terminal: one line per status, and while files
// are verified or downloaded a progress bar redrawn in place (or plain progress lines every tenth
// of the way when the output is not a terminal). A failure or maintenance goes to the error
// stream alone, its headline and detail on lines of their own, so that a console that shows
// both streams shows it once.

#include <cstddef>
#include <ostream>
#include <string>

#include "launcher/controller/snapshot.h"

namespace qm {

class TerminalView {
  public:
    TerminalView(std::ostream& out, std::ostream& err, bool interactive)
        : out_(out), err_(err), interactive_(interactive) {}

    // Renders what changed since the last call.
    void show(const LauncherSnapshot& snapshot);
    // Ends a progress bar that is still drawn, so that later text starts on its own line; as
    // plain lines, writes the bar's last state when the line of its tenth showed an earlier one.
    void finish();

  private:
    void drawBar(const LauncherSnapshot& snapshot);

    std::ostream& out_;
    std::ostream& err_;
    bool interactive_;
    bool started_ = false;
    LauncherPhase phase_ = LauncherPhase::Starting;
    std::string headline_;
    std::string detail_;
    std::size_t barWidth_ = 0;  // characters of the bar line now on screen; 0: none
    int lastTenth_ = -1;
    std::string unprintedBar_;  // plain lines: the newest bar line not written yet
};

// "[#######.......]  45%": the bar of a fraction from 0 to 1 (clamped).
std::string progressBar(double fraction, std::size_t width);

}  // namespace qm
