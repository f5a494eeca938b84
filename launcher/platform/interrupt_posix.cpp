#include "launcher/platform/interrupt.h"

#include <signal.h>

#include <atomic>

namespace qm::os {

namespace {

// Lock-free, so the handler may store into it.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onInterrupt(int /*signal*/) {
    interrupted.store(true);
}

}  // namespace

bool watchInterrupts() {
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking wait should see the interrupt as early as it can.
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

bool interruptRequested() {
    return interrupted.load();
}

}  // namespace qm::os
