/*
 * Sets up loopback TCP sockets on a port the system chooses. In Listening mode the socket simply
 * listens. In Stalled mode it listens with the smallest backlog and opens non-blocking filler
 * connects until one is still unanswered after kStallProofMs, and Impl keeps every filler open so
 * the queue stays full. admitWaitingConnect later accepts from that queue, skipping fillers by
 * their port, until a connect from elsewhere arrives; close() and the destructor both end in
 * closeAll.
 */
#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

namespace qm::test {
namespace {

// How long a filler connect may stay unanswered before the queue counts as full. Generous:
// on loopback an accepted connect completes at once, so only a full queue waits this long.
constexpr int kStallProofMs = 2000;
// Bounds the filler loop; if every filler completes, the listener never reports ready.
constexpr int kMaxFillers = 64;

// Binding to port 0 lets the system pick a free port, which getsockname then reads back; on
// failure this returns -1 and leaves port unchanged. SOCK_CLOEXEC keeps the socket out of programs
// started with exec.
int boundLoopbackSocket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Starts a connect to the port; returns the socket and whether it completed within the wait.
int connectFiller(int port, bool& completed) {
    completed = false;
    // Non-blocking, so a connect that waits in a full queue returns EINPROGRESS instead of holding
    // up the constructor.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        completed = true;
        return fd;
    }
    if (errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    pollfd entry{fd, POLLOUT, 0};
    // Writability within the wait counts as completed; on timeout the socket is returned still
    // connecting, where it keeps its place in the queue.
    completed = ::poll(&entry, 1, kStallProofMs) > 0;
    return fd;
}

}  // namespace

struct LoopbackListener::Impl {
    int listener = -1;
    int port = 0;
    bool ready = false;
    std::vector<int> fillers;

    // Empties the list and marks the listener closed, so close() followed by the destructor does
    // not close any descriptor twice.
    void closeAll() {
        for (int fd : fillers) {
            ::close(fd);
        }
        fillers.clear();
        if (listener >= 0) {
            ::close(listener);
            listener = -1;
        }
    }
};

LoopbackListener::LoopbackListener(Mode mode) : impl_(std::make_unique<Impl>()) {
    impl_->listener = boundLoopbackSocket(impl_->port);
    if (impl_->listener < 0) {
        return;
    }
    if (mode == Mode::Listening) {
        impl_->ready = ::listen(impl_->listener, SOMAXCONN) == 0;
        return;
    }
    // The smallest queue, then connects until one is left waiting: that one proves the queue is
    // full, and every later connect waits behind it.
    if (::listen(impl_->listener, 0) != 0) {
        return;
    }
    for (int i = 0; i < kMaxFillers; ++i) {
        bool completed = false;
        const int fd = connectFiller(impl_->port, completed);
        if (fd < 0) {
            return;
        }
        // Kept even when still connecting, because closing it would free its place and the queue
        // would no longer be full.
        impl_->fillers.push_back(fd);
        if (!completed) {
            impl_->ready = true;
            return;
        }
    }
}

LoopbackListener::~LoopbackListener() {
    impl_->closeAll();
}

bool LoopbackListener::ready() const {
    return impl_->ready;
}

int LoopbackListener::port() const {
    return impl_->port;
}

void LoopbackListener::close() {
    impl_->closeAll();
}

bool LoopbackListener::admitWaitingConnect(int waitMs) {
    if (impl_->listener < 0) {
        return false;
    }
    // The ports are read before accepting because an accepted filler appears with its local port
    // as the peer port.
    std::vector<int> fillerPorts;
    for (int fd : impl_->fillers) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            fillerPorts.push_back(ntohs(local.sin_port));
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) {
            return false;
        }
        pollfd entry{impl_->listener, POLLIN, 0};
        // A timeout or an error goes back to the top of the loop, where the deadline check ends
        // it.
        if (::poll(&entry, 1, static_cast<int>(remaining.count())) <= 0) {
            continue;
        }
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        // Each accept frees one queue slot, which lets a waiting connect in when it next retries;
        // each accepted socket is closed at once.
        const int fd = ::accept(impl_->listener, reinterpret_cast<sockaddr*>(&peer), &length);
        if (fd < 0) {
            continue;
        }
        ::close(fd);
        const int port = ntohs(peer.sin_port);
        if (std::find(fillerPorts.begin(), fillerPorts.end(), port) == fillerPorts.end()) {
            return true;
        }
    }
}

// Binds, reads the chosen port and closes the socket, so nothing listens there afterwards; returns
// 0 when the socket could not be bound.
int unusedLoopbackPort() {
    int port = 0;
    const int fd = boundLoopbackSocket(port);
    if (fd < 0) {
        return 0;
    }
    ::close(fd);
    return port;
}

}  // namespace qm::test
