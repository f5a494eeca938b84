#include "support/loopback_listener.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

namespace qm::test {
namespace {

// How long a filler connect may stay unanswered before the queue counts as full. Generous:
// on loopback an accepted connect completes at once, so only a full queue waits this long.
constexpr long kStallProofMs = 2000;
// Bounds the filler loop; if every filler completes, the listener never reports ready.
constexpr int kMaxFillers = 64;

// WSAStartup runs once per process under call_once and its result is kept, so a failed start is
// not retried on later calls.
bool startWinsock() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        WSADATA data{};
        started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

// Called with port 0 for binding, which lets the system choose the port.
sockaddr_in loopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    return address;
}

// Returns INVALID_SOCKET when Winsock, socket, bind or getsockname fails; port is written only on
// success.
SOCKET boundLoopbackSocket(int& port) {
    if (!startWinsock()) {
        return INVALID_SOCKET;
    }
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        return s;
    }
    sockaddr_in address = loopbackAddress(0);
    int length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    port = ntohs(address.sin_port);
    return s;
}

// Starts a connect to the port; returns the socket and whether it completed within the wait.
SOCKET connectFiller(int port, bool& completed) {
    completed = false;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        return s;
    }
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    const sockaddr_in address = loopbackAddress(port);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        completed = true;
        return s;
    }
    if (::WSAGetLastError() != WSAEWOULDBLOCK) {
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(s, &writable);
    // select takes seconds and microseconds, so 2000 ms becomes {2, 0}; Winsock ignores select's
    // first argument, hence the 0.
    timeval timeout{kStallProofMs / 1000, (kStallProofMs % 1000) * 1000};
    // Writable within the wait counts as completed; otherwise the socket is returned still
    // connecting, where it keeps its place in the queue.
    completed = ::select(0, nullptr, &writable, nullptr, &timeout) > 0;
    return s;
}

}  // namespace

struct LoopbackListener::Impl {
    SOCKET listener = INVALID_SOCKET;
    int port = 0;
    bool ready = false;
    std::vector<SOCKET> fillers;

    // Empties the list and marks the listener closed, so close() followed by the destructor does
    // not close any socket twice.
    void closeAll() {
        for (SOCKET s : fillers) {
            ::closesocket(s);
        }
        fillers.clear();
        if (listener != INVALID_SOCKET) {
            ::closesocket(listener);
            listener = INVALID_SOCKET;
        }
    }
};

LoopbackListener::LoopbackListener(Mode mode) : impl_(std::make_unique<Impl>()) {
    impl_->listener = boundLoopbackSocket(impl_->port);
    if (impl_->listener == INVALID_SOCKET) {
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
        const SOCKET s = connectFiller(impl_->port, completed);
        if (s == INVALID_SOCKET) {
            return;
        }
        // Kept even when still connecting, because closing it would free its place and the queue
        // would no longer be full.
        impl_->fillers.push_back(s);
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
    if (impl_->listener == INVALID_SOCKET) {
        return false;
    }
    // The filler ports are read before accepting because an accepted filler appears with its local
    // port as the peer port.
    std::vector<int> fillerPorts;
    for (SOCKET s : impl_->fillers) {
        sockaddr_in local{};
        int length = sizeof local;
        if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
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
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(impl_->listener, &readable);
        // The remaining time is split for select; for example, 1500 ms gives 1 s and 500000 µs.
        timeval timeout{static_cast<long>(remaining.count() / 1000),
                        static_cast<long>(remaining.count() % 1000) * 1000};
        // A timeout or an error goes back to the top of the loop, where the deadline check ends
        // it.
        if (::select(0, &readable, nullptr, nullptr, &timeout) <= 0) {
            continue;
        }
        sockaddr_in peer{};
        int length = sizeof peer;
        // Each accept frees a queue slot so that a waiting connect can retry into it; the accepted
        // socket is closed at once.
        const SOCKET s = ::accept(impl_->listener, reinterpret_cast<sockaddr*>(&peer), &length);
        if (s == INVALID_SOCKET) {
            continue;
        }
        ::closesocket(s);
        const int port = ntohs(peer.sin_port);
        if (std::find(fillerPorts.begin(), fillerPorts.end(), port) == fillerPorts.end()) {
            return true;
        }
    }
}

// Binds, reads the chosen port and releases the socket; returns 0 when Winsock or the socket could
// not be set up.
int unusedLoopbackPort() {
    int port = 0;
    const SOCKET s = boundLoopbackSocket(port);
    if (s == INVALID_SOCKET) {
        return 0;
    }
    ::closesocket(s);
    return port;
}

}  // namespace qm::test
