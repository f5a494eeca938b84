/*
 * Implements the TCP reachability probe for POSIX. connectTcp resolves the host with getaddrinfo.
 * For each address it opens a non-blocking socket and starts connect; a connect still in progress
 * goes to awaitConnect, which polls for writability until a deadline measured with monotonicNs.
 * Socket and AddressListDeleter tie the descriptor and the address list to scope, so every early
 * return and every loop iteration releases them. The two error helpers map errno codes to fixed
 * text and to a coarse failure kind, and the result's error is overwritten per address, so the
 * last failing address decides it.
 */
#include "launcher/platform/net.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

#include "launcher/platform/system.h"

namespace qm::os {
namespace {

// Owns one descriptor and closes it when destroyed; a negative descriptor from a failed socket
// call is left alone, and copying is deleted so no descriptor is closed twice.
class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Lets unique_ptr free a getaddrinfo list with freeaddrinfo.
struct AddressListDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// Waits for a connect in progress until it finishes or the deadline passes. Returns 0 when
// connected, -1 on time-out, otherwise the error code.
int awaitConnect(int fd, std::int64_t deadlineNs) {
    for (;;) {
        // The deadline is absolute, so a wake-up by EINTR or an early poll return only shortens
        // what is left of the wait instead of restarting the full time-out.
        const std::int64_t remainingNs = deadlineNs - monotonicNs();
        if (remainingNs <= 0) {
            return -1;
        }
        // Round up so that a wait never ends just short of the deadline and spins.
        const std::int64_t waitMs =
            std::min<std::int64_t>((remainingNs + 999999) / 1000000, 1 << 30);
        pollfd entry{fd, POLLOUT, 0};
        // The cap of 1 << 30 ms keeps the cast to int in range; e.g. remainingNs = 1 500 001 gives
        // (1 500 001 + 999 999) / 1 000 000 = 2 ms.
        const int n = ::poll(&entry, 1, static_cast<int>(waitMs));
        // Zero means poll's own wait ran out; the loop checks the clock again and returns -1 only
        // once the deadline has really passed.
        if (n == 0) {
            continue;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        int code = 0;
        socklen_t length = sizeof code;
        // The socket was signalled, so SO_ERROR holds the outcome of the connect, 0 on success.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length) != 0) {
            code = errno;
        }
        if (code == 0 && (entry.revents & POLLOUT) == 0) {
            // Signalled without being writable and without an error code: not connected.
            code = EIO;
        }
        return code;
    }
}

}  // namespace

// Only four codes get words; any other, e.g. 5, gives "connection failed (5)".
std::string connectErrorText(int code) {
    switch (code) {
        case ENETUNREACH:
            return "network unreachable";
        case ETIMEDOUT:
            return "timed out";
        case ECONNREFUSED:
            return "connection refused";
        case EHOSTUNREACH:
            return "host unreachable";
        default:
            return "connection failed (" + std::to_string(code) + ")";
    }
}

// Groups the same codes connectErrorText names; everything outside these three is Other.
ConnectFailure connectFailureOf(int code) {
    switch (code) {
        case ECONNREFUSED:
            return ConnectFailure::Refused;
        case ENETUNREACH:
        case EHOSTUNREACH:
            return ConnectFailure::Unreachable;
        default:
            return ConnectFailure::Other;
    }
}

TcpConnectResult connectTcp(const std::string& host, std::int32_t port, std::int32_t timeoutMs) {
    TcpConnectResult result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    // AF_UNSPEC with SOCK_STREAM yields IPv4 and IPv6 addresses in the resolver's order; the port
    // goes in as a decimal service string.
    const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    // The list is owned only when getaddrinfo succeeded; any non-zero return leaves `addresses`
    // null and is reported as host not found, whatever the resolver error was.
    std::unique_ptr<addrinfo, AddressListDeleter> addresses(resolved == 0 ? list : nullptr);
    if (!addresses) {
        result.error = "host not found";
        return result;
    }

    // A negative time-out counts as zero, so awaitConnect reports a time-out at once. Each address
    // gets its own full time-out, e.g. 1500 ms becomes 1 500 000 000 ns from that address's
    // connect.
    const std::int64_t timeoutNs = static_cast<std::int64_t>(std::max(timeoutMs, 0)) * 1000000;
    for (const addrinfo* address = addresses.get(); address != nullptr;
         address = address->ai_next) {
        // SOCK_NONBLOCK makes connect return at once with EINPROGRESS instead of blocking past the
        // time-out; SOCK_CLOEXEC keeps the descriptor from being inherited across exec.
        Socket socket(::socket(address->ai_family,
                               address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                               address->ai_protocol));
        if (socket.fd() < 0) {
            // Keep a reason in case no other address gets further.
            result.error = connectErrorText(errno);
            continue;
        }
        const std::int64_t startNs = monotonicNs();
        int code = 0;
        if (::connect(socket.fd(), address->ai_addr, address->ai_addrlen) != 0) {
            code = errno;
            // An interrupted non-blocking connect goes on in the background like one in progress.
            if (code == EINPROGRESS || code == EINTR) {
                code = awaitConnect(socket.fd(), startNs + timeoutNs);
            }
        }
        if (code == 0) {
            // Latency is measured from just before connect and truncated; e.g. a connect done in
            // 0.4 ms gives 0 and is raised to 1, so a success never reports 0 or -1.
            const std::int64_t elapsedMs = (monotonicNs() - startNs) / 1000000;
            result.connected = true;
            result.latencyMs = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(elapsedMs, 1, std::numeric_limits<std::int32_t>::max()));
            // Clears a reason left by an earlier address that failed.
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
