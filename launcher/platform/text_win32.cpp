/*
 * Windows UTF-8 and UTF-16 conversion, each direction calling the system converter twice: once
 * with no buffer to learn the length, then to fill a string of exactly that length. Empty input
 * and a failed length query both give an empty string.
 */
#include "launcher/platform/text.h"

#include <windows.h>

#include <cstring>

namespace qm::os {

std::wstring utf8ToWide(const std::string& text) {
    // Up to the first NUL byte, as the C string the system call sees.
    const int length = static_cast<int>(std::strlen(text.c_str()));
    if (length == 0) {
        return {};
    }
    const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), length, nullptr, 0);
    if (needed <= 0) {
        return {};
    }
    std::wstring out(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), length, out.data(), needed);
    return out;
}

std::string wideToUtf8(const std::wstring& text) {
    const int length = static_cast<int>(std::wcslen(text.c_str()));
    if (length == 0) {
        return {};
    }
    const int needed =
        ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return {};
    }
    std::string out(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), length, out.data(), needed, nullptr, nullptr);
    return out;
}

}  // namespace qm::os
