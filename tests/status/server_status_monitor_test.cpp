#include "launcher/status/server_status_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/core/log.h"
#include "launcher/platform/system.h"
#include "support/loopback_listener.h"
#include "support/test_support.h"

namespace qm {
namespace {

using test::LoopbackListener;

// Long enough for any pass on a busy machine; a wait that ends this way is a failure.
constexpr auto kPatience = std::chrono::seconds(90);

GameStatusTarget target(const std::string& label, int port) {
    GameStatusTarget t;
    t.label = label;
    t.host = "127.0.0.1";
    t.port = port;
    return t;
}

// The interval is the longest the settings allow, so that passes with every target up come
// only from probeNow(); a failing target is re-probed every 10 s regardless, which is why the
// tests look at the sequence of passes rather than at the latest one.
LauncherConfig configFor(std::vector<GameStatusTarget> targets, std::int32_t timeoutMs = 10000) {
    LauncherConfig config;
    config.statusTargets = std::move(targets);
    config.statusIntervalSeconds = 300;
    config.statusTimeoutMs = timeoutMs;
    return config;
}

// Keeps the status seen after each pass. It reads the monitor from inside the callback, which
// also proves that the callback is not called under the monitor's lock.
class PassLog {
  public:
    std::function<void()> callback(const ServerStatusMonitor& monitor) {
        return [this, &monitor] {
            ServerStatus status = monitor.readStatus();
            std::lock_guard<std::mutex> lock(mutex_);
            passes_.push_back(std::move(status));
            changed_.notify_all();
        };
    }

    bool waitForPasses(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return passes_.size() >= count; });
    }

    ServerStatus pass(std::size_t index) {
        std::lock_guard<std::mutex> lock(mutex_);
        return passes_.at(index);
    }

    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return passes_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ServerStatus> passes_;
};

// The log's status lines without their time stamps.
std::vector<std::string> statusLogLines(const std::string& log) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) {
            end = log.size();
        }
        std::string line = log.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t level = line.find(" [");
        if (line.find("Game server status") != std::string::npos && level != std::string::npos) {
            lines.push_back(line.substr(level + 1));
        }
        start = end + 1;
    }
    return lines;
}

bool waitUntilProbing(const ServerStatusMonitor& monitor) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!monitor.readStatus().probing) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        os::sleepMs(10);
    }
    return true;
}

TEST(ServerStatusMonitor, WithoutTargetsIsNotConfigured) {
    ServerStatusMonitor monitor;
    EXPECT_EQ(monitor.readStatus().state, ServerState::NotConfigured);

    monitor.start(configFor({}), [] {});
    const ServerStatus status = monitor.readStatus();
    EXPECT_EQ(status.state, ServerState::NotConfigured);
    EXPECT_TRUE(status.targets.empty());
    EXPECT_EQ(status.pingMs, -1);
    EXPECT_EQ(status.probeDescription, "");
    EXPECT_FALSE(status.probing);
}

TEST(ServerStatusMonitor, OnlineNeedsTwoFailedPassesToGoOffline) {
    test::TempDir dir;
    const std::string logPath = dir.file("launcher.log");
    LauncherLog::instance().open(logPath);

    LoopbackListener server;
    ASSERT_TRUE(server.ready());
    PassLog passes;
    ServerStatusMonitor monitor;
    monitor.start(configFor({target("World", server.port())}), passes.callback(monitor));

    ASSERT_TRUE(passes.waitForPasses(1));
    const ServerStatus up = passes.pass(0);
    EXPECT_EQ(up.state, ServerState::Online);
    ASSERT_EQ(up.targets.size(), 1u);
    EXPECT_TRUE(up.targets[0].reachable);
    EXPECT_GE(up.targets[0].latencyMs, 1);
    EXPECT_EQ(up.pingMs, up.targets[0].latencyMs);
    EXPECT_EQ(up.probeDescription, "TCP connect to 127.0.0.1:" + std::to_string(server.port()));
    EXPECT_FALSE(up.probing);

    server.close();
    monitor.probeNow();
    ASSERT_TRUE(passes.waitForPasses(2));
    const ServerStatus firstFailure = passes.pass(1);
    EXPECT_EQ(firstFailure.state, ServerState::Online);
    ASSERT_EQ(firstFailure.targets.size(), 1u);
    EXPECT_FALSE(firstFailure.targets[0].reachable);
    EXPECT_EQ(firstFailure.targets[0].error, "connection refused");
    EXPECT_EQ(firstFailure.targets[0].latencyMs, -1);
    EXPECT_EQ(firstFailure.pingMs, -1);

    monitor.probeNow();
    ASSERT_TRUE(passes.waitForPasses(3));
    EXPECT_EQ(passes.pass(2).state, ServerState::Offline);
    monitor.stop();
    LauncherLog::instance().open("");

    // Only the two changes are logged, not the pass that kept the state.
    EXPECT_EQ(statusLogLines(test::readText(logPath)),
              (std::vector<std::string>{"[INFO] Game server status: online",
                                        "[INFO] Game server status: offline"}));
}

TEST(ServerStatusMonitor, AnyFailedTargetOnTheFirstPassIsOffline) {
    LoopbackListener server;
    ASSERT_TRUE(server.ready());
    const int closedPort = test::unusedLoopbackPort();
    ASSERT_NE(closedPort, 0);

    struct Case {
        const char* what;
        std::vector<GameStatusTarget> targets;
        bool firstReachable;
    };
    const Case cases[] = {
        {"the only target is down", {target("World", closedPort)}, false},
        {"the second of two targets is down",
         {target("World", server.port()), target("Chat", closedPort)},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PassLog passes;
        ServerStatusMonitor monitor;
        monitor.start(configFor(c.targets), passes.callback(monitor));
        ASSERT_TRUE(passes.waitForPasses(1));
        monitor.stop();

        const ServerStatus status = passes.pass(0);
        EXPECT_EQ(status.state, ServerState::Offline);
        ASSERT_EQ(status.targets.size(), c.targets.size());
        for (std::size_t i = 0; i < c.targets.size(); ++i) {
            EXPECT_EQ(status.targets[i].label, c.targets[i].label);
            EXPECT_EQ(status.targets[i].port, c.targets[i].port);
        }
        EXPECT_EQ(status.targets[0].reachable, c.firstReachable);
        EXPECT_EQ(status.pingMs, status.targets[0].latencyMs);
        EXPECT_EQ(c.firstReachable, status.pingMs >= 1);
        EXPECT_FALSE(status.targets.back().reachable);
        EXPECT_EQ(status.targets.back().error, "connection refused");
    }
}

TEST(ServerStatusMonitor, StopDuringAHangingProbeReturnsAndDropsTheCallback) {
    LoopbackListener stalled(LoopbackListener::Mode::Stalled);
    ASSERT_TRUE(stalled.ready());
    // The connect may wait an hour; the system gives up on it after a couple of minutes.
    const LauncherConfig config = configFor({target("World", stalled.port())}, 3600 * 1000);

    ServerStatusMonitor monitor;
    int calls = 0;
    auto firstOwner = std::make_shared<int>(1);
    std::weak_ptr<int> firstWatch = firstOwner;
    monitor.start(config, [owner = std::move(firstOwner), &calls] { ++calls; });
    auto secondOwner = std::make_shared<int>(2);
    std::weak_ptr<int> secondWatch = secondOwner;
    // A second start stops the first run, whose callback must go with it.
    monitor.start(config, [owner = std::move(secondOwner), &calls] { ++calls; });
    EXPECT_TRUE(firstWatch.expired());

    const ServerStatus before = monitor.readStatus();
    EXPECT_EQ(before.state, ServerState::Checking);
    EXPECT_EQ(before.probeDescription,
              "TCP connect to 127.0.0.1:" + std::to_string(stalled.port()));
    ASSERT_EQ(before.targets.size(), 1u);
    EXPECT_EQ(before.targets[0].label, "World");
    EXPECT_EQ(before.targets[0].host, "127.0.0.1");
    EXPECT_FALSE(before.targets[0].reachable);
    EXPECT_EQ(before.targets[0].latencyMs, -1);

    ASSERT_TRUE(waitUntilProbing(monitor));
    monitor.stop();
    // The callback is destroyed, so nothing can reach the caller after stop() returned.
    EXPECT_TRUE(secondWatch.expired());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(monitor.readStatus().state, ServerState::NotConfigured);
    // A probe was still under way after stop() returned: stop() did not wait for it.
    EXPECT_TRUE(stalled.admitWaitingConnect(90 * 1000));
}

TEST(ServerStatusMonitor, StopLetsACallbackAlreadyRunningFinishFirst) {
    LoopbackListener server;
    ASSERT_TRUE(server.ready());
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    ServerStatusMonitor monitor;
    monitor.start(configFor({target("World", server.port())}), [&] {
        entered = true;
        // Slow enough that a stop() which did not wait would return before this ends.
        os::sleepMs(300);
        finished = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!entered && std::chrono::steady_clock::now() < deadline) {
        os::sleepMs(1);
    }
    ASSERT_TRUE(entered);
    monitor.stop();
    EXPECT_TRUE(finished);
}

TEST(ServerStatusMonitor, TheCallbackMayStopTheMonitor) {
    LoopbackListener server;
    ASSERT_TRUE(server.ready());
    std::atomic<bool> stopped{false};
    ServerStatusMonitor monitor;
    monitor.start(configFor({target("World", server.port())}), [&] {
        monitor.stop();
        stopped = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!stopped && std::chrono::steady_clock::now() < deadline) {
        os::sleepMs(1);
    }
    ASSERT_TRUE(stopped);
    EXPECT_EQ(monitor.readStatus().state, ServerState::NotConfigured);
}

}  // namespace
}  // namespace qm
