#pragma once
// Texts the window composes from values.

#include <cstdint>
#include <string>

namespace qm {

// "1.4.2 (build 57)": the version, then the build number in decimal.
std::string formatVersion(const std::string& version, std::int64_t build);

}  // namespace qm
