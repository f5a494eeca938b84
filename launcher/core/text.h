#pragma once
// Text helpers shared by the whole launcher. Text is UTF-8 everywhere inside the launcher.

#include <cstdint>
#include <string>

namespace qm {

// UTF-8 to the system's wide text and back (UTF-16 on Windows); invalid input becomes U+FFFD.
std::wstring utf8ToWide(const std::string& text);
std::string wideToUtf8(const std::wstring& text);

// Copy with only 'A'..'Z' changed to 'a'..'z'.
std::string asciiLower(const std::string& text);

// "%.2f GB" from 2^30 bytes, "%.1f MB" from 2^20, otherwise "%.0f KB".
std::string formatBytes(std::uint64_t bytes);

}  // namespace qm
