#pragma once
// Reachability of a TCP endpoint: one connect attempt over every address of a host, with a
// time-out. Nothing is sent on the connection; it is closed as soon as it is made.

#include <cstdint>
#include <string>

namespace qm::os {

struct TcpConnectResult {
    bool connected = false;
    // Time the successful connect took, in whole milliseconds and at least 1; -1 otherwise.
    std::int32_t latencyMs = -1;
    // Why no address connected (empty on success): "network stack unavailable",
    // "host not found", "timed out", or the text of the socket error (connectErrorText).
    std::string error;
};

// Resolves `host` for TCP over any address family and tries each address in order until one
// connects, waiting at most `timeoutMs` for each. On failure the error is the last address's.
TcpConnectResult connectTcp(const std::string& host, std::int32_t port, std::int32_t timeoutMs);

// The text for a socket error code of this platform (a Winsock code on Windows, errno
// elsewhere): "network unreachable", "timed out", "connection refused", "host unreachable",
// or "connection failed (" + code + ")" for any other code.
std::string connectErrorText(int code);

// What a failed connect's socket error code (as connectErrorText takes it) says about the far
// end: a refusal means a host answered that nothing listens there; unreachable means this
// computer has no way to that host (its own network is down or has no route).
enum class ConnectFailure { Refused, Unreachable, Other };
ConnectFailure connectFailureOf(int code);

}  // namespace qm::os
