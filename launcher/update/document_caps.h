#pragma once
// How large each document of the update service may be. The small ones are unsigned or are
// signatures, so whoever answers for the service chooses their size: a cap that fits what the
// document carries keeps a hostile answer from costing more than a few kilobytes of memory.

#include <cstddef>
#include <string>

namespace qm {

struct DocumentCap {
    std::size_t bytes = 0;
    std::string name;  // the document's file name, or empty for the general cap
};

// The cap for the document at `url`, chosen by the last segment of its path: version.json
// 64 KiB, a .sig 16 KiB, changelog.json 4 MiB, anything else (manifests) 32 MiB.
DocumentCap documentCapFor(const std::string& url);

// "response too large", naming the document and its cap when it has its own.
std::string tooLargeMessage(const DocumentCap& cap);

}  // namespace qm
