#include "launcher/platform/instance.h"

#include <windows.h>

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

  private:
    HANDLE mutex_;
};

}  // namespace

std::unique_ptr<InstanceLock> acquireInstanceLock(const std::string& name) {
    const std::wstring fullName = L"Local\\" + utf8ToWide(name);
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, fullName.c_str());
    const DWORD error = ::GetLastError();
    if (mutex == nullptr) {
        return nullptr;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return nullptr;
    }
    return std::make_unique<MutexInstanceLock>(mutex);
}

bool activateFirstInstance(const std::string& /*name*/, const std::string& windowClass) {
    const std::wstring wideClass = utf8ToWide(windowClass);
    HWND window = ::FindWindowW(wideClass.c_str(), nullptr);
    if (window == nullptr) {
        return false;
    }
    ::ShowWindow(window, SW_RESTORE);
    ::SetForegroundWindow(window);
    return true;
}

}  // namespace qm::os
