#pragma once
// How long the process has been running, measured from its creation by the kernel (so the
// loading of libraries counts too).

namespace qm::os {

// Milliseconds since the process started (10 ms steps, the kernel's clock tick); negative when
// the system does not say.
double millisecondsSinceProcessStart();

}  // namespace qm::os
