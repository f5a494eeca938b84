#pragma once
// How long the process has been running, measured from its creation by the kernel (so the
// loading of libraries counts too), and how much processor time it has used.

namespace qm::os {

// Milliseconds since the process started; negative when the system does not say. Linux counts
// in the kernel's clock ticks (10 ms steps), Windows from the process's creation time.
double millisecondsSinceProcessStart();

// Processor time the process has used so far, user and kernel together, in seconds.
double processCpuSeconds();

}  // namespace qm::os
