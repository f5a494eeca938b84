#include "launcher/platform/first_frame.h"

#include <cmath>
#include <string>

#include "launcher/core/log.h"
#include "launcher/platform/process_clock.h"

namespace qm::os {

void logFirstFrame() {
    const double ms = millisecondsSinceProcessStart();
    if (ms >= 0) {
        logInfo("Window shown: first frame " + std::to_string(std::lround(ms)) +
                " ms after the process started");
    }
}

}  // namespace qm::os
