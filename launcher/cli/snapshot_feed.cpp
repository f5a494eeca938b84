#include "launcher/cli/snapshot_feed.h"

namespace qm {

void SnapshotFeed::push(const LauncherSnapshot& snapshot) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The same status as the terminal view tells them apart: phase and headline.
        if (!queued_.empty() && queued_.back().phase == snapshot.phase &&
            queued_.back().headline == snapshot.headline) {
            queued_.back() = snapshot;
        } else {
            queued_.push_back(snapshot);
        }
    }
    changed_.notify_one();
}

std::vector<LauncherSnapshot> SnapshotFeed::take(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return !queued_.empty(); });
    std::vector<LauncherSnapshot> taken;
    taken.swap(queued_);
    return taken;
}

}  // namespace qm
