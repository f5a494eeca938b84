#pragma once
// Runs the release tool's per-file work (hashing, copying, compressing, making patches) on every
// core, with progress.

#include "tools/publish/lzma_encode.h"

#include <atomic>
#include <cstdint>
#include <functional>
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

// One job by index: adds to `bytesRead` as it reads its input; false with `error`.
using PoolJob = std::function<bool(std::size_t index, std::atomic<std::uint64_t>& bytesRead,
                                   std::string& error)>;

// Runs `job` for every index of `sizes` (the bytes each reads), largest first. On failure the
// first error in index order is returned.
bool runOnAllCores(const std::vector<std::uint64_t>& sizes, const PoolJob& job, std::ostream& out,
                   bool terminal, std::string& error);

// Results in job order.
bool encodeAll(const std::vector<EncodeJob>& jobs, std::vector<EncodedFile>& results,
               std::ostream& out, bool terminal, std::string& error);

}  // namespace qm::publish
