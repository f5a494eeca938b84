/*
 * Implements the TCP reachability probe on Winsock, with the same contract as the POSIX one.
 * connectTcp first makes sure Winsock is started, once per process, through startWinsock, then
 * resolves the host. For each address it creates a socket, switches it to non-blocking with
 * ioctlsocket and starts connect; a connect that would block is waited for in awaitConnect with
 * select. Socket and AddressListDeleter release the handle and the address list on every exit
 * path. Error codes are Winsock codes, read through WSAGetLastError or SO_ERROR.
 */
#include "launcher/platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>

#include "launcher/platform/system.h"

namespace qm::os {
namespace {

// Winsock is started once for the whole process and never cleaned up: probes may still be
// running on detached threads while the process ends.
bool startWinsock() {
    // call_once keeps the start single even when several probes begin together; a failed
    // WSAStartup is remembered and never retried, so every later call reports the network stack
    // unavailable.
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        WSADATA data{};
        started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

// Owns one Winsock handle and closes it with closesocket; INVALID_SOCKET from a failed socket call
// is left alone, and copying is deleted so no handle is closed twice.
class Socket {
  public:
    explicit Socket(SOCKET handle) : handle_(handle) {}
    ~Socket() {
        if (handle_ != INVALID_SOCKET) {
            ::closesocket(handle_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET handle() const { return handle_; }

  private:
    SOCKET handle_;
};

struct AddressListDeleter {
    void operator()(ADDRINFOA* list) const { ::freeaddrinfo(list); }
};

// Reads the socket's pending error; when getsockopt itself fails the result is 0.
int socketErrorCode(SOCKET handle) {
    int code = 0;
    int length = sizeof code;
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length) != 0) {
        code = 0;
    }
    return code;
}

// Waits for a connect in progress. Returns 0 when connected, -1 on time-out, otherwise the
// Winsock error code.
int awaitConnect(SOCKET handle, std::int32_t timeoutMs) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    // The same handle is watched for writability, which means the connect succeeded, and in the
    // exception set, which means it failed.
    FD_SET(handle, &writable);
    FD_SET(handle, &failed);
    timeval timeout{};
    // Splits milliseconds into select's seconds and microseconds; e.g. 2500 ms gives tv_sec 2 and
    // tv_usec 500000.
    timeout.tv_sec = timeoutMs / 1000;
    timeout.tv_usec = (timeoutMs % 1000) * 1000;
    // Winsock ignores the first argument. Unlike the POSIX wait this select is not repeated, so
    // each address waits at most one time-out.
    const int n = ::select(0, nullptr, &writable, &failed, &timeout);
    if (n == 0) {
        return -1;
    }
    // Writable: SO_ERROR decides the outcome, 0 when connected.
    if (n > 0 && FD_ISSET(handle, &writable)) {
        return socketErrorCode(handle);
    }
    // Reached when the handle is in the failed set or select returned an error; SO_ERROR names the
    // connect failure, and when it is 0 the code from WSAGetLastError is returned instead.
    const int code = socketErrorCode(handle);
    return code != 0 ? code : ::WSAGetLastError();
}

}  // namespace

// Only four Winsock codes get words; any other becomes "connection failed (" + code + ")".
std::string connectErrorText(int code) {
    switch (code) {
        case WSAENETUNREACH:
            return "network unreachable";
        case WSAETIMEDOUT:
            return "timed out";
        case WSAECONNREFUSED:
            return "connection refused";
        case WSAEHOSTUNREACH:
            return "host unreachable";
        default:
            return "connection failed (" + std::to_string(code) + ")";
    }
}

// Groups the same codes connectErrorText names; everything else is Other.
ConnectFailure connectFailureOf(int code) {
    switch (code) {
        case WSAECONNREFUSED:
            return ConnectFailure::Refused;
        case WSAENETUNREACH:
        case WSAEHOSTUNREACH:
            return ConnectFailure::Unreachable;
        default:
            return ConnectFailure::Other;
    }
}

TcpConnectResult connectTcp(const std::string& host, std::int32_t port, std::int32_t timeoutMs) {
    TcpConnectResult result;
    // No socket call can work without Winsock, so the probe fails before resolving.
    if (!startWinsock()) {
        result.error = "network stack unavailable";
        return result;
    }
    ADDRINFOA hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOA* list = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    // The list is owned only when getaddrinfo returned 0; any other result is reported as host not
    // found.
    std::unique_ptr<ADDRINFOA, AddressListDeleter> addresses(resolved == 0 ? list : nullptr);
    if (!addresses) {
        result.error = "host not found";
        return result;
    }

    // A negative time-out counts as zero, so select only polls and an address that is not yet
    // connected reports timed out.
    const std::int32_t waitMs = std::max(timeoutMs, 0);
    for (const ADDRINFOA* address = addresses.get(); address != nullptr;
         address = address->ai_next) {
        Socket socket(::socket(address->ai_family, address->ai_socktype, address->ai_protocol));
        if (socket.handle() == INVALID_SOCKET) {
            // Keep a reason in case no other address gets further.
            result.error = connectErrorText(::WSAGetLastError());
            continue;
        }
        // Winsock sockets start out blocking; FIONBIO with 1 makes connect return WSAEWOULDBLOCK
        // at once. If the switch fails, the address is skipped with that error kept.
        u_long nonBlocking = 1;
        if (::ioctlsocket(socket.handle(), FIONBIO, &nonBlocking) != 0) {
            result.error = connectErrorText(::WSAGetLastError());
            continue;
        }
        const std::int64_t startNs = monotonicNs();
        int code = 0;
        if (::connect(socket.handle(), address->ai_addr, static_cast<int>(address->ai_addrlen)) !=
            0) {
            code = ::WSAGetLastError();
            // WSAEWOULDBLOCK is how Winsock reports a connect still in progress; any other code is
            // already the failure.
            if (code == WSAEWOULDBLOCK) {
                code = awaitConnect(socket.handle(), waitMs);
            }
        }
        if (code == 0) {
            // Latency runs from just before connect and is truncated to milliseconds, then raised
            // to at least 1.
            const std::int64_t elapsedMs = (monotonicNs() - startNs) / 1000000;
            result.connected = true;
            result.latencyMs = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(elapsedMs, 1, std::numeric_limits<std::int32_t>::max()));
            result.error.clear();
            return result;
        }
        // A negative code comes only from awaitConnect's time-out; a later address overwrites this
        // reason.
        result.error = code < 0 ? "timed out" : connectErrorText(code);
    }
    return result;
}

}  // namespace qm::os
