/*
 * Runs the pre-load on a worker thread while the calling thread prints its progress, then turns
 * its outcome into an exit status. The snapshot listener queues, under a mutex, each snapshot
 * whose summary text changed. Every 100 ms the loop swaps the queue out and hands it to
 * PreloadLine, which redraws one line in place on a terminal or prints a line when the tenth or
 * the state changes. Ctrl+C sets stopRequested once, and the listener is removed only after the
 * worker has joined.
 */
#include "launcher/cli/preload_command.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/controller/preload_run.h"
#include "launcher/core/launcher_app.h"

namespace qm {

namespace {

// Prints the pre-load line: redrawn in place on a terminal, else once per tenth of the way.
class PreloadLine {
  public:
    PreloadLine(std::ostream& out, bool interactive) : out_(out), interactive_(interactive) {}

    void show(const LauncherSnapshot& s) {
        if (s.preloadState != PreloadState::Loading && s.preloadState != PreloadState::Paused) {
            return;
        }
        const std::string text = preloadSummary(s);
        if (text == last_) {
            return;
        }
        // The share done in tenths, truncated: 450 of 1000 bytes gives 4, and an unknown total of
        // 0 counts as tenth 0.
        const int tenth = s.preloadBytesTotal == 0
                              ? 0
                              : static_cast<int>(static_cast<double>(s.preloadBytesDone) * 10.0 /
                                                 static_cast<double>(s.preloadBytesTotal));
        if (interactive_) {
            // Spaces wipe what a longer previous text left on the line: 12 characters after 15
            // leave 3 to clear.
            const std::size_t clear = last_.size() > text.size() ? last_.size() - text.size() : 0;
            out_ << "\r" << text << std::string(clear, ' ');
            out_.flush();
            drawn_ = true;
        } else if (tenth != lastTenth_ || s.preloadState != lastState_) {
            out_ << text << "\n";
            lastTenth_ = tenth;
        }
        lastState_ = s.preloadState;
        last_ = text;
    }

    void finish() {
        if (drawn_) {
            out_ << "\n";
            drawn_ = false;
        }
    }

  private:
    std::ostream& out_;
    bool interactive_;
    bool drawn_ = false;
    // No tenth is -1, so the first line shown off a terminal is printed.
    int lastTenth_ = -1;
    PreloadState lastState_ = PreloadState::None;
    std::string last_;
};

}  // namespace

int followPreload(LauncherApp& app, const FrontEndContext& context) {
    // Every change of the pre-load line is kept (the run's feed would keep only the newest of
    // one status), so that a script sees the first tenth as well as the last.
    std::mutex mutex;
    std::vector<LauncherSnapshot> changes;
    std::string lastText;
    app.setSnapshotListener([&] {
        const LauncherSnapshot s = app.copySnapshot();
        const std::string text = preloadSummary(s);
        std::lock_guard<std::mutex> lock(mutex);
        if (text != lastText) {
            lastText = text;
            changes.push_back(s);
        }
    });
    // A stop request left set by the update run is cleared here, so that the pre-load is not
    // stopped before it starts.
    app.stopRequested.store(false);
    std::atomic<bool> done{false};
    // Stays Stopped unless the worker stores another outcome.
    PreloadOutcome outcome = PreloadOutcome::Stopped;
    std::thread worker([&] {
        outcome = runPreload(app);
        // Set only after outcome is stored; the join below then lets this thread read outcome.
        done.store(true);
    });
    PreloadLine line(context.out, context.interactive);
    bool interrupted = false;
    const auto show = [&] {
        std::vector<LauncherSnapshot> taken;
        {
            std::lock_guard<std::mutex> lock(mutex);
            taken.swap(changes);
        }
        for (const LauncherSnapshot& s : taken) {
            line.show(s);
        }
    };
    while (!done.load()) {
        show();
        // Polled until the first interrupt; after that the stop request stands and the loop just
        // waits for the worker.
        if (!interrupted && context.interrupted && context.interrupted()) {
            interrupted = true;
            app.stopRequested.store(true);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    worker.join();
    // Removed before the captured mutex and queue go out of scope; the show after it still prints
    // changes published before the worker ended.
    app.setSnapshotListener(nullptr);
    show();
    line.finish();
    switch (outcome) {
        case PreloadOutcome::Ready:
            context.out << "The next update is ready.\n";
            return ExitReady;
        case PreloadOutcome::NothingStaged:
            context.out << "No next update is offered yet.\n";
            return ExitReady;
        case PreloadOutcome::NotEnoughSpace:
            context.err << "Not enough free disk space to pre-load the next update.\n";
            return ExitPreloadNoSpace;
        case PreloadOutcome::Interrupted:
            context.err << "The pre-load was interrupted. Run the command again - what was "
                           "fetched is kept and the pre-load resumes.\n";
            return ExitPreloadInterrupted;
        case PreloadOutcome::Stopped:
            break;
    }
    // Only the Stopped outcome reaches here.
    context.err << "Stopped.\n";
    return ExitInterrupted;
}

}  // namespace qm
