/*
 * Runs a thread that sleeps in poll on the lock's request descriptor and on the read end of a
 * private pipe. When requests arrive, the thread drains them through the lock and calls the
 * callback once. A byte that the destructor writes into the pipe ends the loop; the thread is then
 * joined and both pipe ends closed.
 */
#include "launcher/platform/activation_watch_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "launcher/platform/instance.h"

namespace qm::os {

// Returns null before making the pipe when the lock has no request descriptor, so a failed start
// leaks no descriptors.
std::unique_ptr<ActivationWatch> ActivationWatch::start(InstanceLock& lock,
                                                        std::function<void()> requested) {
    // A negative descriptor means the lock has nothing to watch.
    const auto requestFd = static_cast<int>(lock.activationHandle());
    if (requestFd < 0) {
        return nullptr;
    }
    int stop[2] = {-1, -1};
    // O_CLOEXEC keeps both pipe ends out of any process the launcher starts.
    if (::pipe2(stop, O_CLOEXEC) != 0) {
        return nullptr;
    }
    std::unique_ptr<ActivationWatch> watch(
        new ActivationWatch(lock, requestFd, stop[0], stop[1], std::move(requested)));
    try {
        // If the thread cannot start, the unique_ptr's destructor finds no joinable thread and
        // only closes the pipe.
        watch->thread_ = std::thread([w = watch.get()] { w->watch(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return watch;
}

ActivationWatch::ActivationWatch(InstanceLock& lock, int requestFd, int stopRead, int stopWrite,
                                 std::function<void()> requested)
    : lock_(lock),
      requestFd_(requestFd),
      stopRead_(stopRead),
      stopWrite_(stopWrite),
      requested_(std::move(requested)) {}

ActivationWatch::~ActivationWatch() {
    if (thread_.joinable()) {
        const char stop = 's';
        // A write cut short by a signal is retried; without the byte the thread would never wake
        // and the join would block.
        while (::write(stopWrite_, &stop, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    ::close(stopRead_);
    ::close(stopWrite_);
}

void ActivationWatch::watch() {
    for (;;) {
        pollfd fds[2] = {{requestFd_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
            return;  // the request socket broke; later starts just exit
        }
        // Taking the requests empties the socket's queue, so the next poll sleeps again.
        if (lock_.takeActivationRequest()) {
            requested_();
        }
    }
}

}  // namespace qm::os
