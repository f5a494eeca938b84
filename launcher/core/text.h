#pragma once
// Text helpers shared by the whole launcher. Text is UTF-8 everywhere inside the launcher.

#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

// UTF-8 to the system's wide text and back (UTF-16 on Windows); invalid input becomes U+FFFD.
std::wstring utf8ToWide(const std::string& text);
std::string wideToUtf8(const std::wstring& text);

// Copy with only 'A'..'Z' changed to 'a'..'z'.
std::string asciiLower(const std::string& text);

// Text from the update service made safe for a terminal, the log and the window: tab, line
// feed and carriage return become a space; every other control character (C0, DEL, C1) and
// every bidirectional control (U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) is dropped;
// bytes that are not UTF-8 become U+FFFD, so no terminal can read them as a C1 control.
std::string sanitizedServiceText(std::string_view text);

// "%.2f GB" from 2^30 bytes, "%.1f MB" from 2^20, otherwise "%.0f KB".
std::string formatBytes(std::uint64_t bytes);

}  // namespace qm
