#include "launcher/window/state_notification.h"

#include <atomic>

#include "launcher/window/run_launcher_window.h"

namespace qm {

namespace {

std::atomic<os::NativeWindow*> stateTarget{nullptr};
// Set while a request is queued and not yet taken by the window.
std::atomic<bool> snapshotPending{false};

}  // namespace

void publishStateTarget(os::NativeWindow* window) {
    // A new target has nothing queued yet.
    snapshotPending.store(false);
    stateTarget.store(window);
}

void unpublishStateTarget() {
    stateTarget.store(nullptr);
}

void clearStateChangedPending() {
    snapshotPending.exchange(false);
}

void notifyStateChanged() {
    os::NativeWindow* window = stateTarget.load();
    if (window == nullptr || snapshotPending.exchange(true)) {
        return;
    }
    window->postStateChanged();
}

}  // namespace qm
