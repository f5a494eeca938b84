#pragma once
// Text as the operating system spells paths: UTF-16 on Windows, bytes on Linux. The updater never
// converts a path; only its fixed log messages are UTF-8.

#include <string>

namespace qm::updater {

#ifdef _WIN32
using NativeChar = wchar_t;
#define QM_NATIVE(text) L##text
#else
using NativeChar = char;
#define QM_NATIVE(text) text
#endif

using NativeString = std::basic_string<NativeChar>;

#ifdef _WIN32
// The separator used when the updater forms paths by concatenation.
inline constexpr NativeChar kSeparator = L'\\';
// Length of the shortest absolute folder ("C:\"), which keeps its separator.
inline constexpr std::size_t kRootLength = 3;
inline constexpr const NativeChar* kLauncherFileName = L"QuillmereLauncher.exe";
#else
inline constexpr NativeChar kSeparator = '/';
inline constexpr std::size_t kRootLength = 1;
inline constexpr const NativeChar* kLauncherFileName = "QuillmereLauncher";
#endif

// Windows accepts both slashes in a path; Linux only '/'.
inline bool isSeparator(NativeChar c) {
#ifdef _WIN32
    return c == L'\\' || c == L'/';
#else
    return c == '/';
#endif
}

}  // namespace qm::updater
