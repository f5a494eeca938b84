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
// The dictionary a stream of `expectedSize` bytes is decoded with: the header's, but never more
// than the output can reach back into (a 13-byte copy may name a 4 GiB dictionary), and at
// least the decoder's minimum of 4 KiB.
std::uint32_t boundedLzmaDictionary(std::uint32_t headerDictionary, std::uint64_t expectedSize);

bool decodeLzmaFile(const std::string& compressedPath, const std::string& outputPath,
                    std::uint64_t expectedSize, const std::atomic<bool>* stopFlag,
                    std::string& error);

}  // namespace qm
