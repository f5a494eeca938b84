#pragma once
// One pass over a source file: its SHA-256, a plain copy, and an LZMA "alone" copy (13-byte
// header: properties byte, dictionary size LE32, uncompressed size LE64; then the stream) that is
// kept only when it saves at least a tenth of the size.

#include <atomic>
#include <cstdint>
#include <string>

namespace qm::publish {

struct EncodedFile {
    std::uint64_t size = 0;
    std::string sha256;
    std::uint64_t lzmaSize = 0;  // 0: no compressed copy was kept
    std::string lzmaSha256;
};

// True when a compressed copy of `lzmaSize` bytes is worth offering for a file of `size` bytes.
bool compressionSavesEnough(std::uint64_t size, std::uint64_t lzmaSize);

// Reads `source` once; writes `copyPath`, and `lzmaPath` when `tryCompress` and compression pays
// (otherwise `lzmaPath` does not exist afterwards). `bytesRead` grows as the source is read.
bool encodeFile(const std::string& source, const std::string& copyPath, const std::string& lzmaPath,
                bool tryCompress, std::atomic<std::uint64_t>& bytesRead, EncodedFile& out,
                std::string& error);

}  // namespace qm::publish
