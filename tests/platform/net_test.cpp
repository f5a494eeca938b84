/*
 * Runs connectTcp against loopback listeners from the test support, once for connections that
 * succeed and once for three failures whose error text must match exactly. A success has an empty
 * error and a latency of at least 1 ms. Every failure reports latency -1, so the two cases can be
 * told apart by that value alone.
 */
#include "launcher/platform/net.h"

#include <gtest/gtest.h>

#include <string>

#include "support/loopback_listener.h"

namespace qm::os {
namespace {

using test::LoopbackListener;

// A label longer than 63 characters cannot be put into a DNS query, so the resolver fails
// without sending anything: the test never leaves this machine.
const std::string kUnresolvableHost = std::string(70, 'x') + ".invalid";

TEST(ConnectTcp, ConnectsToAListenerByAddressAndByName) {
    LoopbackListener listener;
    ASSERT_TRUE(listener.ready());
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        const TcpConnectResult result = connectTcp(host, listener.port(), 10000);
        EXPECT_TRUE(result.connected) << result.error;
        // Even a loopback connection must report at least 1, so a successful result never shows 0
        // ms.
        EXPECT_GE(result.latencyMs, 1);
        EXPECT_EQ(result.error, "");
    }
}

TEST(ConnectTcp, SaysWhyNoConnectionWasMade) {
    LoopbackListener stalled(LoopbackListener::Mode::Stalled);
    ASSERT_TRUE(stalled.ready());
    const int closedPort = test::unusedLoopbackPort();
    ASSERT_NE(closedPort, 0);

    struct Case {
        const char* what;
        std::string host;
        int port;
        int timeoutMs;
        const char* error;
    };
    // Only the stalled case has a short 300 ms timeout, because it is the one case that waits the
    // full time before it fails.
    const Case cases[] = {
        {"nothing listens", "127.0.0.1", closedPort, 10000, "connection refused"},
        {"the name does not resolve", kUnresolvableHost, 80, 10000, "host not found"},
        {"nobody answers", "127.0.0.1", stalled.port(), 300, "timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TcpConnectResult result = connectTcp(c.host, c.port, c.timeoutMs);
        EXPECT_FALSE(result.connected);
        EXPECT_EQ(result.latencyMs, -1);
        EXPECT_EQ(result.error, c.error);
    }
}

}  // namespace
}  // namespace qm::os
