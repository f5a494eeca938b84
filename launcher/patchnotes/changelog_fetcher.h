#pragma once
// Fetches the patch notes on a background thread, falls back to the last good copy when the
// service cannot give them, and remembers which newest note the player has seen.

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "launcher/patchnotes/changelog.h"

namespace qm {

class LauncherApp;

class ChangelogFetcher {
  public:
    ChangelogFetcher() = default;
    // Stops and joins the fetch thread.
    ~ChangelogFetcher();
    ChangelogFetcher(const ChangelogFetcher&) = delete;
    ChangelogFetcher& operator=(const ChangelogFetcher&) = delete;

    // Begins a fetch on a new thread unless one is running or `app` is not set.
    void start();
    // Records the newest published entry as seen and clears `unseen`.
    void markSeen();
    ChangelogState copyState();
    // Ends a running fetch without publishing, waits for its thread and drops onChanged.
    // Calling it again is harmless.
    void stop();

    // Set by the window before the first start; gives the settings.
    LauncherApp* app = nullptr;
    // Called after every change of the published state, never under the fetcher's lock: from
    // start() on the caller's thread, or from the fetch thread when a fetch ends.
    std::function<void()> onChanged;

  private:
    void runFetch();

    std::mutex mutex_;
    ChangelogState state_;
    std::thread worker_;
    std::atomic<bool> fetchRunning_{false};
    std::atomic<bool> stopFlag_{false};
};

}  // namespace qm
