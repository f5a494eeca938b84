#pragma once
// Rebuilds a file from its ".lzma" copy (LZMA alone format) in constant memory.

#include <atomic>
#include <cstdint>
#include <string>

namespace qm {

// Decodes `compressedPath` into `outputPath`, producing exactly `expectedSize` bytes (the
// manifest's size rules, not the header's): data beyond it is never decoded, a stream that ends
// earlier fails. On true the output is complete and flushed to disk. On false `error` holds the
// reason and the output may hold partial content (the caller deletes it). `stopFlag` may be
// null; it is checked once per block. The compressed file is never changed.
bool decodeLzmaFile(const std::string& compressedPath, const std::string& outputPath,
                    std::uint64_t expectedSize, const std::atomic<bool>* stopFlag,
                    std::string& error);

}  // namespace qm
