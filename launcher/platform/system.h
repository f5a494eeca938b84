#pragma once
// Process-level facts of the operating system: where the program lives, the environment,
// clocks and naming conventions.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace qm::os {

// ".exe" on Windows, "" elsewhere: executable file names keep their stems on every platform.
extern const char* const kExecutableSuffix;
// True where the file system ignores letter case (Windows): path containment folds case there.
extern const bool kPathsIgnoreCase;
// '\\' on Windows, '/' elsewhere.
extern const char kPathSeparator;
// Line end of text files the launcher writes for people (logs): "\r\n" on Windows, "\n" elsewhere.
extern const char* const kLineEnd;

// Full path of the running executable (GetModuleFileNameW / /proc/self/exe); empty on failure.
std::string executablePath();
std::uint32_t currentProcessId();

// The environment variable, or nothing when it is absent or unreadable (_dupenv_s / getenv).
std::optional<std::string> environmentVariable(const std::string& name);
// Sets the variable for this process and the programs it starts; no value removes it.
bool setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);

// Milliseconds since system start; wraps like GetTickCount.
std::uint32_t tickCountMs();
// A monotonic clock in nanoseconds.
std::int64_t monotonicNs();
void sleepMs(std::uint32_t milliseconds);

// The local calendar time of a moment given in whole seconds since 1970-01-01 UTC
// (localtime_r / localtime_s: safe on any thread). False when it cannot be converted.
bool toLocalTime(std::int64_t unixSeconds, std::tm& out);

}  // namespace qm::os
