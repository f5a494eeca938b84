#pragma once
// Conversion between UTF-8 and the system's wide text (UTF-16 on Windows, UTF-32 elsewhere).

#include <string>

namespace qm::os {

// Invalid input becomes U+FFFD; conversion stops at the first NUL byte.
std::wstring utf8ToWide(const std::string& text);
// Unpaired surrogates become U+FFFD.
std::string wideToUtf8(const std::wstring& text);

}  // namespace qm::os
