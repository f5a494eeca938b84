#pragma once
// Texts the window composes from values.

#include <cstdint>
#include <string>

namespace qm {

// Joins the parts of one line: two spaces, a middle dot, two spaces.
inline constexpr const char* kSeparator = "  \xC2\xB7  ";
// Stands for a value that is not known.
inline constexpr const char* kEmDash = "\xE2\x80\x94";

// "1.4.2 (build 57)": the version, then the build number in decimal.
std::string formatVersion(const std::string& version, std::int64_t build);

}  // namespace qm
