#pragma once
// Launcher builds in the updater's tests are the stand-in program with a build name appended
// ("old", "new"): the program still runs, and its file says which build it is.

#include <string>

namespace qm::test {

inline constexpr const char* kBuildTag = "QM-STAND-IN-BUILD:";

// The build name appended to a file's bytes; empty when there is none.
inline std::string buildNameOf(const std::string& bytes) {
    const std::string tag = kBuildTag;
    const std::size_t at = bytes.rfind(tag);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t start = at + tag.size();
    const std::size_t end = bytes.find('\n', start);
    return end == std::string::npos ? std::string() : bytes.substr(start, end - start);
}

inline std::string buildTail(const std::string& name) {
    return "\n" + std::string(kBuildTag) + name + "\n";
}

}  // namespace qm::test
