#pragma once
// Rebuilds a file from Zstandard data: a ".zst" copy of the file, or a patch whose frames were
// made with the installed file as their reference (what `zstd --patch-from=OLD` makes and reads).
//
// Memory stays bounded whatever the file's size: the output is written through a shared mapping
// of the new file, which serves the decoder as its window, and the reference is mapped read-only;
// neither is the program's private memory. Only the compressed input is read in 1 MiB blocks.

#include <atomic>
#include <cstdint>
#include <string>

namespace qm {

// The largest window a frame may ask for: 2 GiB, the format's own limit on 64-bit systems and
// so the largest file a patch can rebuild.
inline constexpr int kZstdMaxWindowLog = 31;

// Decodes `compressedPath` into `outputPath`, which must end up exactly `expectedSize` bytes
// long (the manifest's size rules). `referencePath`, when not empty, is the file the frames were
// made against; it is only read. On true the output is complete and flushed to disk and
// `outputHash` holds its SHA-256 hash text, taken while it was written (empty when the crypto
// library failed). On false `error` holds the reason and the output may hold partial content
// (the caller deletes it). `stopFlag` may be null; it is checked once per block.
bool decodeZstdFile(const std::string& compressedPath, const std::string& outputPath,
                    std::uint64_t expectedSize, const std::string& referencePath,
                    const std::atomic<bool>* stopFlag, std::string& outputHash, std::string& error);

}  // namespace qm
