#pragma once
// Whole-file reads with a size cap and atomic whole-file replacement.

#include <cstdint>
#include <string>

namespace qm {

// Reads the whole file when it is at most `sizeCap` bytes. On failure `out` is empty.
bool readFile(const std::string& path, std::string& out, std::uint64_t sizeCap);
// Writes `bytes` to path + ".tmp", flushes it and moves it over `path` (write-through).
// Either the old or the complete new content is in place afterwards; the temporary file never
// remains. Creates missing parent folders.
bool writeFileAtomic(const std::string& path, const std::string& bytes);

}  // namespace qm
