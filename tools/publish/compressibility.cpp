/*
 * Guesses whether a buffer is worth compressing by compressing 16 slices of 64 KiB, spread evenly
 * over it, at zstd level 1. fileLooksCompressible maps a file and applies the same test. The
 * answer is true whenever it cannot tell: input up to 1 MiB, a compression error, or a file that
 * fails to open.
 */
#include "tools/publish/compressibility.h"

#include "launcher/platform/file_mapping.h"

#include <zstd.h>

#include <vector>

namespace qm::publish {

namespace {

constexpr std::uint64_t kSlice = 64 * 1024;
constexpr std::uint64_t kSlices = 16;

}  // namespace

bool looksCompressible(const std::uint8_t* data, std::uint64_t size) {
    if (size <= kSlice * kSlices) {
        return true;
    }
    std::vector<char> buffer(ZSTD_compressBound(kSlice));
    std::uint64_t compressed = 0;
    for (std::uint64_t i = 0; i < kSlices; ++i) {
        // Offsets run from 0 to size − kSlice, so the last slice ends exactly at the end; for a 2
        // MiB input, i = 15 gives 2,031,616.
        const std::uint64_t offset = i * (size - kSlice) / (kSlices - 1);
        const std::size_t made =
            ZSTD_compress(buffer.data(), buffer.size(), data + offset, kSlice, 1);
        if (ZSTD_isError(made)) {
            return true;
        }
        compressed += made;
    }
    // A fast level saves less than a thorough one, so the bar is low: 2 %.
    const std::uint64_t sampled = kSlice * kSlices;
    // Of the 1,048,576 sampled bytes, the output must be at most 1,027,605.
    return compressed <= sampled - sampled / 50;
}

bool fileLooksCompressible(const std::string& path) {
    os::ReadMapping file;
    return !file.open(path) || looksCompressible(file.data(), file.size());
}

}  // namespace qm::publish
