#pragma once
// What the benchmark programs time and measure themselves with: a steady clock and the process's
// peak resident memory.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

namespace qm::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Peak resident set in KiB, read from the kernel's status file (0 when it cannot be read).
inline std::uint64_t peakRssKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stoull(line.substr(6));
        }
    }
    return 0;
}

}  // namespace qm::bench
