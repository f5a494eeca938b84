#include "launcher/status/server_status_monitor.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "launcher/core/jitter.h"
#include "launcher/core/log.h"
#include "launcher/platform/net.h"
#include "launcher/platform/system.h"

namespace qm {
namespace {

// A failed probe is repeated once after at most this pause (a random share of it, so that
// launchers that lost the server together do not probe it again together), so that one lost SYN
// is not a failure.
constexpr std::int64_t kRetryDelayMs = 400;
// While a target is failing it is re-probed at least this often, whatever the interval.
constexpr std::int32_t kFailingWaitCapSeconds = 10;

// Online needs every target; an unreachable target turns an Online state Offline only on its
// second failed pass in a row, any other state at once.
ServerState nextState(ServerState previous, const std::vector<TargetStatus>& results,
                      const std::vector<int>& failures) {
    bool allReachable = true;
    bool failedTwice = false;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!results[i].reachable) {
            allReachable = false;
            failedTwice = failedTwice || failures[i] > 1;
        }
    }
    if (allReachable) {
        return ServerState::Online;
    }
    if (failedTwice || previous != ServerState::Online) {
        return ServerState::Offline;
    }
    return previous;
}

// A target's status before any probe: who it is, not yet reachable.
TargetStatus statusOf(const GameStatusTarget& target) {
    TargetStatus status;
    status.label = target.label;
    status.host = target.host;
    status.port = target.port;
    return status;
}

TargetStatus probeOnce(const GameStatusTarget& target, std::int32_t timeoutMs) {
    TargetStatus status = statusOf(target);
    status.reachable = ServerStatusMonitor::probeTarget(target.host, target.port, timeoutMs,
                                                        status.latencyMs, status.error);
    return status;
}

void runProbeLoop(std::shared_ptr<ServerStatusMonitor::Shared> shared,
                  std::vector<GameStatusTarget> targets, std::int32_t intervalSeconds,
                  std::int32_t timeoutMs) {
    std::vector<int> failures(targets.size(), 0);
    Jitter jitter(Jitter::freshSeed());
    {
        std::unique_lock<std::mutex> lock(shared->mutex);
        shared->probeThread = std::this_thread::get_id();
        shared->wake.wait(lock, [&] { return shared->released || shared->stopRequested; });
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->stopRequested) {
                return;
            }
            shared->probing = true;
        }

        // Probes run without the lock: a reader never waits for the network.
        std::vector<TargetStatus> results;
        results.reserve(targets.size());
        for (std::size_t i = 0; i < targets.size(); ++i) {
            TargetStatus status = probeOnce(targets[i], timeoutMs);
            if (!status.reachable) {
                os::sleepMs(static_cast<std::uint32_t>(jitter.upTo(kRetryDelayMs)));
                status = probeOnce(targets[i], timeoutMs);
            }
            failures[i] = status.reachable ? 0 : failures[i] + 1;
            results.push_back(std::move(status));
        }

        std::function<void()> notify;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->stopRequested) {
                return;
            }
            const ServerState previous = shared->state;
            const ServerState state = nextState(previous, results, failures);
            shared->state = state;
            shared->pingMs = results.front().latencyMs;
            shared->targets = std::move(results);
            shared->probing = false;
            if (state != previous) {
                logInfo(std::string("Game server status: ") +
                        (state == ServerState::Online ? "online" : "offline"));
            }
            notify = shared->onChange;
            shared->notifying = static_cast<bool>(notify);
        }
        if (notify) {
            notify();
            // Drop the copy before stop() may return: it can hold what the owner is about to free.
            notify = nullptr;
        }

        std::unique_lock<std::mutex> lock(shared->mutex);
        if (shared->notifying) {
            shared->notifying = false;
            shared->wake.notify_all();
        }
        const bool failing =
            std::any_of(failures.begin(), failures.end(), [](int n) { return n > 0; });
        const std::int32_t waitSeconds = std::max(
            failing ? std::min(intervalSeconds, kFailingWaitCapSeconds) : intervalSeconds, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
        shared->wake.wait_until(lock, deadline,
                                [&] { return shared->stopRequested || shared->probeRequested; });
        if (shared->stopRequested) {
            return;
        }
        shared->probeRequested = false;
    }
}

}  // namespace

ServerStatusMonitor::~ServerStatusMonitor() {
    stop();
}

void ServerStatusMonitor::start(const LauncherConfig& config, std::function<void()> onChange) {
    stop();
    auto shared = std::make_shared<Shared>();
    shared->onChange = std::move(onChange);
    std::vector<GameStatusTarget> targets = config.statusTargets;
    if (targets.empty()) {
        shared->state = ServerState::NotConfigured;
        shared_ = std::move(shared);
        return;
    }

    // No other thread sees `shared` yet, so it is filled without the lock.
    shared->state = ServerState::Checking;
    shared->probeDescription =
        "TCP connect to " + targets.front().host + ":" + std::to_string(targets.front().port);
    for (const GameStatusTarget& target : targets) {
        shared->targets.push_back(statusOf(target));
    }
    // Published before the thread exists: its first callback may come before start() returns,
    // and a callback that reads the status must find this run's.
    shared_ = shared;
    try {
        thread_ = std::thread(runProbeLoop, shared, std::move(targets),
                              config.statusIntervalSeconds, config.statusTimeoutMs);
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->released = true;
        }
        shared->wake.notify_all();
    } catch (const std::system_error&) {
        // Without a thread nothing would ever leave Checking; say that the server is not known
        // to be reachable and why.
        shared_->state = ServerState::Offline;
        for (TargetStatus& status : shared_->targets) {
            status.error = "status check could not start";
        }
        logWarn("Game server status: the probe thread could not be started");
    }
}

void ServerStatusMonitor::stop() {
    if (!shared_) {
        return;
    }
    std::function<void()> dropped;
    {
        std::unique_lock<std::mutex> lock(shared_->mutex);
        shared_->stopRequested = true;
        dropped = std::move(shared_->onChange);
        shared_->onChange = nullptr;
        shared_->wake.notify_all();
        // A callback already running is short (it posts a message); wait for it so that nothing
        // reaches the owner after this returns. From inside the callback that wait would never end.
        if (shared_->probeThread != std::this_thread::get_id()) {
            shared_->wake.wait(lock, [this] { return !shared_->notifying; });
        }
    }
    dropped = nullptr;
    if (thread_.joinable()) {
        thread_.detach();
    }
    shared_.reset();
}

void ServerStatusMonitor::probeNow() {
    if (!shared_) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->probeRequested = true;
    }
    shared_->wake.notify_all();
}

ServerStatus ServerStatusMonitor::readStatus() const {
    ServerStatus status;
    if (!shared_) {
        return status;
    }
    std::lock_guard<std::mutex> lock(shared_->mutex);
    status.state = shared_->state;
    status.targets = shared_->targets;
    status.pingMs = shared_->pingMs;
    status.probeDescription = shared_->probeDescription;
    status.probing = shared_->probing;
    return status;
}

bool ServerStatusMonitor::probeTarget(const std::string& host, std::int32_t port,
                                      std::int32_t timeoutMs, std::int32_t& latencyMs,
                                      std::string& error) {
    os::TcpConnectResult result = os::connectTcp(host, port, timeoutMs);
    latencyMs = result.latencyMs;
    error = std::move(result.error);
    return result.connected;
}

}  // namespace qm
