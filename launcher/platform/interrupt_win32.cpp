#include "launcher/platform/interrupt.h"

#include <windows.h>

#include <atomic>

namespace qm::os {

namespace {

std::atomic<bool> interrupted{false};

// Runs on a thread the system creates. Ctrl+C and Ctrl+Break are handled (the program then
// stops on its own); closing the console or ending the session is also recorded, but the
// system ends the process soon after whatever is returned.
BOOL WINAPI onConsoleControl(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            interrupted.store(true);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

bool watchInterrupts() {
    return SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;
}

bool interruptRequested() {
    return interrupted.load();
}

}  // namespace qm::os
