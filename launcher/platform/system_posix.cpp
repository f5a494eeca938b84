/*
 * Linux forms of the process-level facts. The executable path comes from the /proc/self/exe link,
 * the environment from the C library, and both clocks from CLOCK_MONOTONIC; tickCountMs keeps only
 * 32 bits, so it wraps.
 */
#include "launcher/platform/system.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace qm::os {

const char* const kExecutableSuffix = "";
const bool kPathsIgnoreCase = false;
const char kPathSeparator = '/';
const char* const kLineEnd = "\n";

std::string executablePath() {
    std::vector<char> buffer(4096);
    // readlink does not report truncation, so a result that fills the whole buffer is retried at
    // double the size: 4096, 8192 and on up to 131072 bytes, after which the path is empty.
    for (int attempt = 0; attempt < 6; ++attempt) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        // An empty link counts as a failure too.
        if (n <= 0) {
            return {};
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        }
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

std::uint32_t currentProcessId() {
    return static_cast<std::uint32_t>(::getpid());
}

std::optional<std::string> environmentVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

bool setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
    if (!value.has_value()) {
        return ::unsetenv(name.c_str()) == 0;
    }
    // The 1 replaces a value that is already set.
    return ::setenv(name.c_str(), value->c_str(), 1) == 0;
}

std::uint32_t tickCountMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    // Only the low 32 bits are kept, so the count wraps to 0 about every 49.7 days of uptime, like
    // GetTickCount.
    return static_cast<std::uint32_t>(ms);
}

std::int64_t monotonicNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void sleepMs(std::uint32_t milliseconds) {
    timespec ts{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the time still left into ts when a signal interrupts it, so the loop sleeps
    // only the remainder; 1500 ms starts as 1 s plus 500,000,000 ns.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool toLocalTime(std::int64_t unixSeconds, std::tm& out) {
    const time_t t = static_cast<time_t>(unixSeconds);
    return ::localtime_r(&t, &out) != nullptr;
}

}  // namespace qm::os
