#pragma once
// Hashes, copies and compresses a list of files on every core.

#include "tools/publish/lzma_encode.h"

#include <ostream>
#include <string>
#include <vector>

namespace qm::publish {

struct EncodeJob {
    std::string source;
    std::string copyPath;
    std::string lzmaPath;
    bool tryCompress = true;
    std::uint64_t size = 0;
};

// Results in job order. On failure the first error (in job order) is returned.
bool encodeAll(const std::vector<EncodeJob>& jobs, std::vector<EncodedFile>& results,
               std::ostream& out, bool terminal, std::string& error);

}  // namespace qm::publish
