/*
 * Reports this process's age and its CPU time from GetProcessTimes: the age is the precise system
 * time minus the creation time, and the CPU figure is kernel plus user time.
 */
#include "launcher/platform/process_clock.h"

#include <windows.h>

#include <cstdint>

namespace qm::os {

namespace {

// Joins the two 32-bit halves into one count of 100 ns steps.
std::uint64_t ticksOf(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

double millisecondsSinceProcessStart() {
    FILETIME creation{};
    FILETIME exit{};
    FILETIME kernel{};
    FILETIME user{};
    if (!::GetProcessTimes(::GetCurrentProcess(), &creation, &exit, &kernel, &user)) {
        return -1;
    }
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    const std::uint64_t started = ticksOf(creation);
    const std::uint64_t current = ticksOf(now);
    // A zero creation time, or a clock set back below it, gives no usable age, so the result is -1
    // as when the query fails.
    if (started == 0 || current < started) {
        return -1;
    }
    // File times count 100 ns steps.
    return static_cast<double>(current - started) / 10000.0;
}

double processCpuSeconds() {
    FILETIME creation{};
    FILETIME exit{};
    FILETIME kernel{};
    FILETIME user{};
    if (!::GetProcessTimes(::GetCurrentProcess(), &creation, &exit, &kernel, &user)) {
        return 0;
    }
    // Kernel plus user time in 100 ns steps: 25,000,000 steps gives 2.5 s.
    return static_cast<double>(ticksOf(kernel) + ticksOf(user)) / 1e7;
}

}  // namespace qm::os
