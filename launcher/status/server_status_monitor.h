#pragma once
// Whether the game server can be reached: every configured target is probed with a plain TCP
// connect on a background thread, on a fixed interval, and one overall state is derived with a
// little hysteresis so that a single lost probe does not flip an online server to offline.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/core/config.h"

namespace qm {

enum class ServerState : std::int32_t {
    NotConfigured = 0,
    Checking = 1,
    Online = 2,
    Offline = 3,
};

// The outcome of the last probe of one target.
struct TargetStatus {
    std::string label;
    std::string host;
    std::int32_t port = 0;
    bool reachable = false;
    // Connect time of the last successful probe (at least 1); -1 before any success or after
    // a failure.
    std::int32_t latencyMs = -1;
    // Why the last probe failed; meaningful only when not reachable.
    std::string error;
};

// The copy of the monitor's state that the window draws.
struct ServerStatus {
    ServerState state = ServerState::NotConfigured;
    std::vector<TargetStatus> targets;
    std::int32_t pingMs = -1;
    std::string probeDescription;
    bool probing = false;
};

class ServerStatusMonitor {
  public:
    // Owned jointly by the monitor and its probe thread, so that stop() can leave a probe in
    // flight behind: the thread keeps this alive until it ends. `mutex` guards every field.
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        ServerState state = ServerState::Checking;
        std::vector<TargetStatus> targets;
        std::int32_t pingMs = -1;
        std::string probeDescription;
        bool probing = false;
        bool stopRequested = false;
        bool probeRequested = false;
        // Set while the thread runs its copy of onChange, so that stop() can wait for that
        // call to return before the owner of the callback goes away.
        bool notifying = false;
        // The thread of this run, so that stop() called from inside the callback does not
        // wait for itself.
        std::thread::id probeThread;
        // Set by start() once it holds the thread's handle: the thread waits for it, so a
        // callback that stops the monitor never races start() for the handle.
        bool released = false;
        std::function<void()> onChange;
    };

    ServerStatusMonitor() = default;
    ~ServerStatusMonitor();
    ServerStatusMonitor(const ServerStatusMonitor&) = delete;
    ServerStatusMonitor& operator=(const ServerStatusMonitor&) = delete;

    // (Re)starts monitoring config.statusTargets every config.statusIntervalSeconds with
    // config.statusTimeoutMs per connect. onChange runs on the probe thread after every pass,
    // never under the monitor's lock. With no target the state is NotConfigured and no thread
    // runs.
    void start(const LauncherConfig& config, std::function<void()> onChange);
    // Ends monitoring without waiting for a probe in flight; no callback starts afterwards,
    // and one already running has returned when stop() does (unless stop() is called from
    // inside that callback).
    void stop();
    // Starts the next pass at once, or right after the pass in progress.
    void probeNow();
    ServerStatus readStatus() const;

    // One TCP connect attempt over all addresses of `host`; latencyMs and error as in
    // TargetStatus.
    static bool probeTarget(const std::string& host, std::int32_t port, std::int32_t timeoutMs,
                            std::int32_t& latencyMs, std::string& error);

  private:
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace qm
