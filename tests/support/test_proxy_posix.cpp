/*
 * Implements TestProxy on POSIX sockets, with one accept thread and one thread for each client
 * connection. A connection reads a request head and records it with its admission result. Missing
 * or wrong credentials get a 407 answer, and the next head is read. Otherwise tunnel (CONNECT) or
 * forward (absolute URI) relays bytes both ways until one side closes, and the client socket is
 * then closed. Every blocking wait polls with a short timeout and checks the atomic stopping flag,
 * which is how stop() ends each thread before joining it. One mutex guards both the request log
 * and the list of connection threads.
 */
#include "support/test_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "launcher/core/text.h"
#include "launcher/platform/crypto.h"

namespace qm::test {

namespace {

// The poll timeout bounds how long any thread takes to notice stopping.
constexpr int kPollMs = 100;

// A Basic Proxy-Authorization header carrying exactly `credentials`.
bool carriesCredentials(const std::string& header, const std::string& credentials) {
    // The scheme prefix is matched case-sensitively, and the decoded text must equal credentials
    // exactly.
    const std::string scheme = "Basic ";
    std::vector<std::uint8_t> decoded;
    return header.rfind(scheme, 0) == 0 &&
           os::base64Decode(header.substr(scheme.size()), decoded) &&
           std::string(decoded.begin(), decoded.end()) == credentials;
}

bool sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail instead of raising SIGPIPE. Zero or a
        // negative count is treated as failure.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

int connectTo(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) {
        return -1;
    }
    int fd = -1;
    // Each resolved address is tried in turn until one connects; the loop ends as soon as fd holds
    // a connected socket.
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

struct RequestHead {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

    // A linear search where the first match wins. The name must be given in lower case, as the
    // stored names are.
    std::string header(const std::string& name) const {
        for (const auto& [key, value] : headers) {
            if (key == name) {
                return value;
            }
        }
        return "";
    }
};

bool parseHead(const std::string& text, RequestHead& head) {
    // The request line needs two spaces, method, target and a third field, or the head is
    // rejected.
    std::size_t lineEnd = text.find("\r\n");
    const std::string first = text.substr(0, lineEnd);
    const std::size_t space1 = first.find(' ');
    const std::size_t space2 = first.find(' ', space1 + 1);
    if (space1 == std::string::npos || space2 == std::string::npos) {
        return false;
    }
    head.method = first.substr(0, space1);
    head.target = first.substr(space1 + 1, space2 - space1 - 1);
    // The blank line at the end of the head parses as an empty line with no colon and is skipped.
    // After it, lineEnd + 2 equals the size and the loop stops.
    while (lineEnd != std::string::npos && lineEnd + 2 < text.size()) {
        const std::size_t start = lineEnd + 2;
        lineEnd = text.find("\r\n", start);
        const std::string line = text.substr(start, lineEnd - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string value = line.substr(colon + 1);
        // Only leading spaces are trimmed from the value.
        value.erase(0, value.find_first_not_of(' '));
        head.headers.emplace_back(asciiLower(line.substr(0, colon)), value);
    }
    return true;
}

// Splits "host:port" (the host possibly in brackets) at its last colon.
bool splitHostPort(const std::string& text, std::string& host, std::string& port) {
    // The last colon is used so that "[::1]:8443" splits into "[::1]" and "8443", and the brackets
    // are then removed. A colon at position 0, as in ":80", is rejected.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return true;
}

}  // namespace

struct TestProxy::Impl {
    std::string credentials;  // "user:password", or empty for none
    int listenFd = -1;
    int port = 0;
    // Atomic because every thread reads it without holding the mutex.
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::vector<ProxiedRequest> requests;
    // The accept thread appends to this list under the mutex, and stop() joins what it holds.
    std::vector<std::thread> connections;
    std::thread acceptThread;

    // Waits for `fd` to be readable; false when stopping or on an error.
    bool waitReadable(int fd) const {
        while (!stopping.load()) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, kPollMs);
            if (ready > 0) {
                return true;
            }
            if (ready < 0) {
                return false;
            }
        }
        return false;
    }

    // Reads up to the end of a request head; what follows it stays in `buffer`.
    bool readHead(int fd, std::string& buffer, std::string& head) const {
        while (true) {
            const std::size_t end = buffer.find("\r\n\r\n");
            if (end != std::string::npos) {
                // The head keeps its closing blank line. Bytes after it, such as a body or the
                // start of a TLS handshake, stay in buffer and are passed on as early bytes.
                head = buffer.substr(0, end + 4);
                buffer.erase(0, end + 4);
                return true;
            }
            if (!waitReadable(fd)) {
                return false;
            }
            char block[4096];
            const ssize_t n = ::recv(fd, block, sizeof block, 0);
            // Zero means the peer closed the connection.
            if (n <= 0) {
                return false;
            }
            buffer.append(block, static_cast<std::size_t>(n));
        }
    }

    // Copies bytes both ways until either side closes.
    void relay(int client, int upstream) const {
        char block[65536];
        while (!stopping.load()) {
            pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
            const int ready = ::poll(p, 2, kPollMs);
            if (ready < 0) {
                return;
            }
            for (int i = 0; i < 2; ++i) {
                // POLLHUP and POLLERR count as readable so that a closed side is noticed. recv
                // then returns 0 or less and the relay ends. p[1 - i] is the other side.
                if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                    continue;
                }
                const ssize_t n = ::recv(p[i].fd, block, sizeof block, 0);
                if (n <= 0 ||
                    !sendAll(p[1 - i].fd, std::string(block, static_cast<std::size_t>(n)))) {
                    return;
                }
            }
        }
    }

    void tunnel(int client, const RequestHead& head, const std::string& early) const {
        std::string host;
        std::string port;
        // A CONNECT target is "host:port", such as "localhost:8443". Any failure to split or
        // connect answers 502.
        const int upstream = splitHostPort(head.target, host, port) ? connectTo(host, port) : -1;
        if (upstream < 0) {
            sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        // Early bytes go upstream only after the 200 line, so nothing the client sent after its
        // head is lost.
        if (sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
            (early.empty() || sendAll(upstream, early))) {
            relay(client, upstream);
        }
        ::close(upstream);
    }

    void forward(int client, const RequestHead& head, const std::string& early) const {
        const std::string scheme = "http://";
        const std::size_t pathStart = head.target.find('/', scheme.size());
        std::string host;
        std::string port;
        std::string authority = head.target.substr(scheme.size(), pathStart - scheme.size());
        if (authority.find(':') == std::string::npos) {
            authority += ":80";
        }
        const int upstream = head.target.rfind(scheme, 0) == 0 && pathStart != std::string::npos &&
                                     splitHostPort(authority, host, port)
                                 ? connectTo(host, port)
                                 : -1;
        if (upstream < 0) {
            sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        // The request line is rewritten to origin form: the example above sends "GET /a/b
        // HTTP/1.1".
        std::string request = head.method + " " + head.target.substr(pathStart) + " HTTP/1.1\r\n";
        for (const auto& [name, value] : head.headers) {
            // Proxy headers, the credentials among them, and the connection header are dropped.
            // The other names are sent in lower case.
            if (name.rfind("proxy-", 0) != 0 && name != "connection") {
                request += name + ": " + value + "\r\n";
            }
        }
        // One request per upstream connection: its end is the answer's end.
        request += "connection: close\r\n\r\n" + early;
        if (sendAll(upstream, request)) {
            relay(client, upstream);
        }
        ::close(upstream);
    }

    void serve(int client) {
        std::string buffer;
        std::string text;
        while (readHead(client, buffer, text)) {
            RequestHead head;
            if (!parseHead(text, head)) {
                break;
            }
            // Each head is logged before it is answered, so rejected attempts appear too, with
            // admitted false.
            ProxiedRequest record{head.method, head.target, head.header("proxy-authorization")};
            record.admitted =
                credentials.empty() || carriesCredentials(record.proxyAuthorization, credentials);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                requests.push_back(record);
            }
            if (!record.admitted) {
                if (!sendAll(client,
                             "HTTP/1.1 407 Proxy Authentication Required\r\n"
                             "Proxy-Authenticate: Basic realm=\"test proxy\"\r\n"
                             "Content-Length: 0\r\n\r\n")) {
                    break;
                }
                // After a 407 the same connection stays open for a retry with credentials, and any
                // bytes already read stay in buffer.
                continue;
            }
            if (head.method == "CONNECT") {
                tunnel(client, head, buffer);
            } else {
                forward(client, head, buffer);
            }
            // After a tunnel or a forward the connection ends: each client connection carries one
            // proxied exchange.
            break;
        }
        ::close(client);
    }

    void acceptLoop() {
        while (waitReadable(listenFd)) {
            // A failed accept is simply skipped, and the loop waits again.
            const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            const std::lock_guard<std::mutex> lock(mutex);
            // Held under the mutex because stop() swaps this list out.
            connections.emplace_back([this, client] { serve(client); });
        }
    }
};

TestProxy::TestProxy(std::string credentials) : impl_(std::make_unique<Impl>()) {
    impl_->credentials = std::move(credentials);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays zero from the zero-initialised address, so the system picks one; getsockname
    // reads it back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        // On failure listenFd stays -1, so ready() is false, no accept thread starts, and stop()
        // has nothing to join.
        return;
    }
    impl_->listenFd = fd;
    impl_->port = ntohs(address.sin_port);
    // The raw Impl pointer outlives the thread because the destructor's stop() joins it first.
    impl_->acceptThread = std::thread([impl = impl_.get()] { impl->acceptLoop(); });
}

TestProxy::~TestProxy() {
    stop();
}

bool TestProxy::ready() const {
    return impl_->listenFd >= 0;
}

int TestProxy::port() const {
    return impl_->port;
}

std::vector<ProxiedRequest> TestProxy::requests() const {
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}

void TestProxy::stop() {
    impl_->stopping.store(true);
    // The accept thread is joined first so that no new connection thread is added after the list
    // is swapped out.
    if (impl_->acceptThread.joinable()) {
        impl_->acceptThread.join();
    }
    std::vector<std::thread> connections;
    {
        const std::lock_guard<std::mutex> lock(impl_->mutex);
        connections.swap(impl_->connections);
    }
    for (std::thread& connection : connections) {
        connection.join();
    }
    if (impl_->listenFd >= 0) {
        ::close(impl_->listenFd);
        // Reset to -1 so that a second stop() does not close the socket again, and ready() reports
        // false afterwards.
        impl_->listenFd = -1;
    }
}

}  // namespace qm::test
