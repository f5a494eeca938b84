#pragma once
// The snapshots the front-end shows while a run goes on. The run may publish several changes
// before the front-end looks again; keeping only the newest would lose how a status ended (the
// last file of a download, when the next status follows at once). The feed keeps the newest
// state of every status in order instead.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "launcher/controller/snapshot.h"

namespace qm {

class SnapshotFeed {
  public:
    // Called by the snapshot listener with a copy of the snapshot just published. A change
    // within the status last queued replaces it; a new status is queued behind it.
    void push(const LauncherSnapshot& snapshot);
    // What was queued since the last call, oldest first; waits up to `timeout` for something.
    std::vector<LauncherSnapshot> take(std::chrono::milliseconds timeout);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<LauncherSnapshot> queued_;
};

}  // namespace qm
