#pragma once
// The start-up figure both window backends log when their first frame reaches the screen (the
// window benchmark and the screenshot tests read it).

namespace qm::os {

// Writes "Window shown: first frame N ms after the process started"; nothing when the system
// does not tell when the process started.
void logFirstFrame();

}  // namespace qm::os
