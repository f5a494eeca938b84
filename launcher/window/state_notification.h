#pragma once
// The path from the workers to the window: the native window that state-change requests go to,
// and the flag that keeps at most one request queued. notifyStateChanged (run_launcher_window.h)
// posts through it.

#include "launcher/platform/native_window.h"

namespace qm {

// Makes `window` the target of notifyStateChanged (null: no target, requests are dropped). The
// window must stay alive until every worker that may notify has stopped.
void publishStateTarget(os::NativeWindow* window);
void unpublishStateTarget();
// Called by the window when a queued request arrives, before it copies any state: a change
// published from now on queues a fresh request.
void clearStateChangedPending();

}  // namespace qm
