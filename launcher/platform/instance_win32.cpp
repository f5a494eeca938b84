#include "launcher/platform/instance.h"

#include <windows.h>

#include <string>

#include "launcher/platform/text.h"

namespace qm::os {

namespace {

class MutexInstanceLock final : public InstanceLock {
  public:
    explicit MutexInstanceLock(HANDLE mutex) : mutex_(mutex) {}
    ~MutexInstanceLock() override { ::CloseHandle(mutex_); }
    MutexInstanceLock(const MutexInstanceLock&) = delete;
    MutexInstanceLock& operator=(const MutexInstanceLock&) = delete;

    // A later start restores the window itself (FindWindowW), so nothing is ever queued here.
    bool takeActivationRequest() override { return false; }
    std::intptr_t activationHandle() const override { return -1; }
    // The closing launcher destroys its window, after which FindWindowW finds nothing.
    void stopAnswering() override {}

  private:
    HANDLE mutex_;
};

}  // namespace

InstanceLockAttempt acquireInstanceLock(const std::string& name) {
    InstanceLockAttempt attempt;
    const std::wstring fullName = L"Local\\" + utf8ToWide(name);
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, fullName.c_str());
    const DWORD error = ::GetLastError();
    if (mutex != nullptr && error == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        attempt.status = InstanceLockStatus::HeldElsewhere;
        return attempt;
    }
    if (mutex == nullptr) {
        // The mutex exists but this process may not open it: a launcher started with other
        // rights (elevated, say) holds it. Any other failure, such as another kind of object
        // under the name, is not another launcher and is reported.
        if (error == ERROR_ACCESS_DENIED) {
            attempt.status = InstanceLockStatus::HeldElsewhere;
        } else {
            attempt.error = "Cannot create the mutex Local\\" + name + " (Windows error " +
                            std::to_string(error) + ")";
        }
        return attempt;
    }
    attempt.status = InstanceLockStatus::Acquired;
    attempt.lock = std::make_unique<MutexInstanceLock>(mutex);
    return attempt;
}

bool activateFirstInstance(const std::string& /*name*/, const std::string& windowClass) {
    const std::wstring wideClass = utf8ToWide(windowClass);
    HWND window = ::FindWindowW(wideClass.c_str(), nullptr);
    // A hidden window is one still starting or already closing: restoring it would show a
    // window about to go, so the caller waits for the lock instead. (A minimised window counts
    // as visible.)
    if (window == nullptr || !::IsWindowVisible(window)) {
        return false;
    }
    ::ShowWindow(window, SW_RESTORE);
    ::SetForegroundWindow(window);
    return true;
}

}  // namespace qm::os
