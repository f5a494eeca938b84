#include "launcher/platform/instance.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace qm::os {

namespace {

// An abstract-namespace address (leading NUL): nothing on disk, and the kernel drops the name
// when the last descriptor closes, so a crashed launcher never leaves a stale lock behind. The
// user id keeps the lock per user, as a per-logon mutex is on Windows.
bool makeAddress(const std::string& name, sockaddr_un& address, socklen_t& length) {
    const std::string key = name + "." + std::to_string(::getuid());
    if (key.size() + 1 > sizeof(address.sun_path)) {
        return false;
    }
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, key.data(), key.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + key.size());
    return true;
}

class UniqueFd {
  public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

class SocketInstanceLock final : public InstanceLock {
  public:
    explicit SocketInstanceLock(int fd) : fd_(fd) {}

    bool takeActivationRequest() override {
        bool requested = false;
        for (;;) {
            const int client = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;  // EAGAIN: no more pending requests
            }
            ::close(client);
            requested = true;
        }
        return requested;
    }

    std::intptr_t activationHandle() const override { return fd_.get(); }

  private:
    UniqueFd fd_;
};

}  // namespace

std::unique_ptr<InstanceLock> acquireInstanceLock(const std::string& name) {
    sockaddr_un address{};
    socklen_t length = 0;
    if (!makeAddress(name, address, length)) {
        return nullptr;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    auto lock = std::make_unique<SocketInstanceLock>(fd);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(fd, 8) != 0) {
        return nullptr;  // EADDRINUSE: another launcher of this user holds the name
    }
    return lock;
}

bool activateFirstInstance(const std::string& name, const std::string& /*windowClass*/) {
    sockaddr_un address{};
    socklen_t length = 0;
    if (!makeAddress(name, address, length)) {
        return false;
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        return false;
    }
    int rc = 0;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        return false;
    }
    const char request = 'A';
    ssize_t sent = 0;
    do {
        sent = ::send(fd.get(), &request, 1, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == 1;
}

}  // namespace qm::os
