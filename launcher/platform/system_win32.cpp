/*
 * Windows side of the qm::os system layer: platform constants, the program's own path, environment
 * variables, clocks, sleeping and local time, each a thin wrapper over one Win32 or CRT call. Text
 * passes through utf8ToWide and wideToUtf8, so callers see only UTF-8.
 */
#include "launcher/platform/system.h"

#include <windows.h>

#include <vector>

#include "launcher/platform/text.h"

namespace qm::os {

const char* const kExecutableSuffix = ".exe";
const bool kPathsIgnoreCase = true;
const char kPathSeparator = '\\';
const char* const kLineEnd = "\r\n";

std::string executablePath() {
    // The buffer doubles while the name fills it completely; six calls at most.
    std::vector<wchar_t> buffer(260);
    for (int attempt = 0; attempt < 6; ++attempt) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return {};
        }
        // A result equal to the buffer size means the name was cut short, so the buffer doubles:
        // 260, 520, 1040 and so on.
        if (n < buffer.size()) {
            return wideToUtf8(std::wstring(buffer.data(), n));
        }
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

std::uint32_t currentProcessId() {
    return ::GetCurrentProcessId();
}

std::optional<std::string> environmentVariable(const std::string& name) {
    // mingw-w64's msvcrt import library has no _dupenv_s; the process environment block holds
    // the same variables.
    const std::wstring wideName = utf8ToWide(name);
    std::vector<wchar_t> buffer(256);
    for (int attempt = 0; attempt < 4; ++attempt) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wideName.c_str(), buffer.data(),
                                                  static_cast<DWORD>(buffer.size()));
        // Zero means either a missing variable or one set to the empty string; the last error,
        // cleared before the call, tells them apart.
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();
        }
        // A buffer that is too small makes the call return the size it needs, terminator included,
        // so a value that fits is always shorter than the buffer; the value can change between
        // calls, hence the loop.
        if (n < buffer.size()) {
            return wideToUtf8(std::wstring(buffer.data(), n));
        }
        buffer.resize(n + 1);
    }
    return std::nullopt;
}

bool setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
    const std::wstring wideName = utf8ToWide(name);
    // An absent value removes the variable.
    if (!value.has_value()) {
        return ::SetEnvironmentVariableW(wideName.c_str(), nullptr) != 0;
    }
    const std::wstring wideValue = utf8ToWide(*value);
    return ::SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str()) != 0;
}

std::uint32_t tickCountMs() {
    // Wraps back to zero after 2^32 ms, about 49.7 days.
    return ::GetTickCount();
}

std::int64_t monotonicNs() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    // Splitting whole seconds from the remainder keeps the multiplication by 10^9 from
    // overflowing: at 10 MHz a count of 25,000,000 gives 2 s plus 5,000,000 * 10^9 / 10^7 ns, so
    // 2,500,000,000 ns.
    const LONGLONG seconds = now.QuadPart / frequency;
    const LONGLONG rest = now.QuadPart % frequency;
    return static_cast<std::int64_t>(seconds * 1000000000LL + rest * 1000000000LL / frequency);
}

void sleepMs(std::uint32_t milliseconds) {
    ::Sleep(milliseconds);
}

bool toLocalTime(std::int64_t unixSeconds, std::tm& out) {
    const __time64_t t = static_cast<__time64_t>(unixSeconds);
    return ::_localtime64_s(&out, &t) == 0;
}

}  // namespace qm::os
