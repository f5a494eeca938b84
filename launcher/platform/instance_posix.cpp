#include "launcher/platform/instance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

#include "launcher/platform/instance_folder_posix.h"
#include "launcher/platform/unique_fd_posix.h"

namespace qm::os {

namespace {

constexpr int kAnswerWaitMs = 1000;

// The lock is an flock() on "<name>.lock" in the user's lock folder: the kernel ends it with
// the process, so a crashed launcher never leaves a stale lock. "<name>.sock" beside it only
// carries come-forward requests; the holder replaces whatever socket file an earlier holder
// left. Both live in a folder no other user can have made or can write to, so no other user can
// take the name first.

bool makeAddress(const std::string& path, sockaddr_un& address, socklen_t& length) {
    if (path.size() + 1 > sizeof(address.sun_path)) {
        return false;
    }
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    length = static_cast<socklen_t>(sizeof(address));
    return true;
}

// The request socket, listening and non-blocking; -1 when it cannot be set up.
int listenAt(const std::string& path) {
    sockaddr_un address{};
    socklen_t length = 0;
    if (!makeAddress(path, address, length)) {
        return -1;
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        return -1;
    }
    // Only the lock holder gets here, so a file at the path is a crashed holder's leftover.
    ::unlink(path.c_str());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(fd.get(), 8) != 0) {
        return -1;
    }
    return fd.release();
}

class FileInstanceLock final : public InstanceLock {
  public:
    FileInstanceLock(int lockFd, int socketFd, std::string base)
        : lockFd_(lockFd), socketFd_(socketFd), base_(std::move(base)) {}

    ~FileInstanceLock() override {
        // Both files are removed while the lock is still held, so they can only be this
        // holder's; a start that opened the old lock file meanwhile sees it gone and tries again.
        stopAnswering();
        ::unlink((base_ + ".lock").c_str());
    }

    bool takeActivationRequest() override {
        if (socketFd_.get() < 0) {
            return false;
        }
        bool requested = false;
        for (;;) {
            const int client = ::accept4(socketFd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;  // EAGAIN: no more pending requests
            }
            // The answer tells the later start that a launcher took the request; one that meets
            // a closed socket instead waits for the lock.
            const char answer = 'A';
            (void)!::send(client, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(client);
            requested = true;
        }
        return requested;
    }

    std::intptr_t activationHandle() const override { return socketFd_.get(); }

    void stopAnswering() override {
        if (socketFd_.get() >= 0) {
            // Requests still queued are refused with the socket: their starts wait for the lock.
            socketFd_.reset();
            ::unlink((base_ + ".sock").c_str());
        }
    }

  private:
    UniqueFd lockFd_;
    UniqueFd socketFd_;
    std::string base_;  // the folder and name, without ".lock" / ".sock"
};

// Opens and flocks `path`. A holder removes the file when it lets go, so the lock is only ours
// when the locked file is still the one at `path`; otherwise the attempt is repeated on the new
// file, and a file that keeps changing means holders come and go: another start is under way.
InstanceLockStatus lockFile(const std::string& path, UniqueFd& held, std::string& error) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0) {
            error = "Cannot open the lock file " + path + ": " + std::strerror(errno);
            return InstanceLockStatus::Failed;
        }
        int rc = 0;
        do {
            rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            if (errno == EWOULDBLOCK) {
                return InstanceLockStatus::HeldElsewhere;
            }
            error = "Cannot lock " + path + ": " + std::strerror(errno);
            return InstanceLockStatus::Failed;
        }
        struct stat locked {};
        struct stat named {};
        if (::fstat(fd.get(), &locked) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
            held = std::move(fd);
            return InstanceLockStatus::Acquired;
        }
    }
    return InstanceLockStatus::HeldElsewhere;
}

bool isUsableName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

}  // namespace

InstanceLockAttempt acquireInstanceLock(const std::string& name) {
    InstanceLockAttempt attempt;
    if (!isUsableName(name)) {
        attempt.error = "\"" + name + "\" is not a usable lock name";
        return attempt;
    }
    const std::string folder = lockFolder(defaultLockFolderPlaces(), true, attempt.error);
    if (folder.empty()) {
        return attempt;
    }
    const std::string base = folder + "/" + name;
    UniqueFd lockFd;
    attempt.status = lockFile(base + ".lock", lockFd, attempt.error);
    if (attempt.status != InstanceLockStatus::Acquired) {
        return attempt;
    }
    // Without the socket the lock still holds; later starts just cannot call this one forward.
    const int socketFd = listenAt(base + ".sock");
    attempt.lock = std::make_unique<FileInstanceLock>(lockFd.release(), socketFd, base);
    return attempt;
}

bool activateFirstInstance(const std::string& name, const std::string& /*windowClass*/) {
    if (!isUsableName(name)) {
        return false;
    }
    std::string error;
    const std::string folder = lockFolder(defaultLockFolderPlaces(), false, error);
    sockaddr_un address{};
    socklen_t length = 0;
    if (folder.empty() || !makeAddress(folder + "/" + name + ".sock", address, length)) {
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
    // The connection itself is the request (nothing is sent: a holder closing a connection with
    // unread data would reset it and lose its answer). Delivered only when the holder answers:
    // one that is closing drops the socket unanswered, and one still starting has no window to
    // bring forward yet.
    pollfd answer{fd.get(), POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&answer, 1, kAnswerWaitMs);
    } while (ready < 0 && errno == EINTR);
    char reply = 0;
    return ready == 1 && ::recv(fd.get(), &reply, 1, 0) == 1;
}

}  // namespace qm::os
