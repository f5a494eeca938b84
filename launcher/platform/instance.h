#pragma once
// One launcher per user: the first start holds a lock that later starts can see, and a later
// start can ask the first one to bring its window forward.

#include <cstdint>
#include <memory>
#include <string>

namespace qm::os {

class InstanceLock {
  public:
    virtual ~InstanceLock() = default;
    // True once for each request a later start made since the last call (POSIX backend; on
    // Windows the later start brings the window forward itself and this stays false).
    virtual bool takeActivationRequest() = 0;
    // A descriptor that becomes readable when a request waits, for an event loop to watch
    // (POSIX); -1 where there is none.
    virtual std::intptr_t activationHandle() const = 0;
    // A launcher that is closing still holds the lock until it ends but no longer answers
    // come-forward requests: a later start then waits for it to end instead of calling
    // forward a window that is gone (POSIX: the request socket closes; Windows: the window's
    // destruction does it, so nothing is left to do).
    virtual void stopAnswering() = 0;
};

enum class InstanceLockStatus {
    Acquired,       // this process holds the lock
    HeldElsewhere,  // another process holds it: this start is a second instance
    Failed,         // it could not be taken for another reason, given in `error`
};

struct InstanceLockAttempt {
    InstanceLockStatus status = InstanceLockStatus::Failed;
    std::unique_ptr<InstanceLock> lock;  // set exactly when Acquired
    std::string error;                   // set exactly when Failed
};

// Takes the lock called `name` ("QuillmereLauncher_Single" for the launcher; Windows makes it
// the named mutex "Local\\" + name, POSIX an flock on a file in a folder only this user can
// have made (instance_folder_posix.h), with a socket beside it for come-forward requests). A lock
// that cannot be taken for a reason other than another holder is Failed, never HeldElsewhere:
// a start that takes it for a second instance would end without a word.
InstanceLockAttempt acquireInstanceLock(const std::string& name);

// Asks the holder of `name` to come forward. Windows: finds the visible top-level window of
// class `windowClass` and restores it to the foreground. POSIX: connects with a request the holder
// sees through takeActivationRequest and waits up to a second for its answer. Returns whether a
// shown launcher took the request: false for a holder still starting or already closing.
bool activateFirstInstance(const std::string& name, const std::string& windowClass);

}  // namespace qm::os
