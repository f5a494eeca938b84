// The decoder of ".lzma" copies. The input is the expected size (three bytes, little-endian, at
// most 2 MiB) followed by the compressed file. The decoder never writes more than the expected
// size, succeeds only with exactly that many bytes, and fails only with one of its messages; and
// what it writes agrees, byte for byte, with what liblzma (an independent decoder of the same
// format) makes of the same stream, as far as both got.
//
// Headers that ask for a dictionary above 8 MiB (the release tool's largest) are left out: the
// decoder allocates what the header asks for by design, and a copy is only decoded after its
// SHA-256 matched the signed manifest.

#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "fuzz/support/check.h"
#include "fuzz/support/scratch.h"
#include "launcher/core/file_io.h"
#include "launcher/update/lzma_decode.h"

namespace {

using qm::fuzz::printable;

constexpr std::size_t kSizeBytes = 3;
constexpr std::size_t kHeaderBytes = 13;
constexpr std::uint32_t kLargestDictionary = 8u << 20;

std::uint32_t littleEndian(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    }
    return value;
}

// liblzma's reading of the stream, at most `limit` bytes; nothing when it refuses the header.
std::optional<std::string> referenceDecode(const std::uint8_t* file, std::size_t size,
                                           std::size_t limit) {
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, file, 5) != LZMA_OK) {
        return std::nullopt;
    }
    // No match reaches further back than the bytes produced, so a dictionary of the limit's size
    // decodes the same as a larger one, and liblzma does not clear megabytes it never uses.
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    options->dict_size = std::min<std::uint32_t>(
        options->dict_size,
        std::max<std::uint32_t>(static_cast<std::uint32_t>(limit), LZMA_DICT_SIZE_MIN));
    lzma_stream stream = LZMA_STREAM_INIT;
    const lzma_ret started = lzma_raw_decoder(&stream, filters);
    std::free(filters[0].options);
    if (started != LZMA_OK) {
        return std::nullopt;
    }
    // Grown as it is produced: most streams end long before the limit.
    std::string out;
    std::uint8_t block[65536];
    stream.next_in = file + kHeaderBytes;
    stream.avail_in = size - kHeaderBytes;
    lzma_ret result = LZMA_OK;
    while (result == LZMA_OK && out.size() < limit) {
        stream.next_out = block;
        stream.avail_out = std::min(sizeof block, limit - out.size());
        result = lzma_code(&stream, LZMA_FINISH);
        out.append(reinterpret_cast<const char*>(block), stream.next_out - block);
    }
    lzma_end(&stream);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const qm::fuzz::ScratchFolder staging("lzma");
    static const std::set<std::string> kMessages = {
        "compressed file too short", "bad compression header",
        "corrupt compressed data",   "decompressed size does not match the manifest",
        "write error (disk full?)",  "read error",
    };
    if (size < kSizeBytes) {
        return -1;
    }
    const std::uint32_t expected = littleEndian(data, kSizeBytes) & 0x1FFFFF;
    const std::uint8_t* file = data + kSizeBytes;
    const std::size_t fileSize = size - kSizeBytes;
    if (fileSize >= 5 && littleEndian(file + 1, 4) > kLargestDictionary) {
        return -1;
    }

    const std::string compressed =
        staging.write("file.bin.lzma", std::string(reinterpret_cast<const char*>(file), fileSize));
    const std::string output = staging.pathOf("file.bin.qmtmp");
    std::error_code ec;
    std::filesystem::remove(output, ec);
    std::string error;
    const bool decoded = qm::decodeLzmaFile(compressed, output, expected, nullptr, error);

    std::string written;
    FUZZ_CHECK(qm::readFile(output, written, 8u << 20) || !decoded, "no output after success");
    FUZZ_CHECK(written.size() <= expected, "wrote " + std::to_string(written.size()) +
                                               " bytes, more than the expected " +
                                               std::to_string(expected));
    if (decoded) {
        FUZZ_CHECK(written.size() == expected && error.empty(),
                   "success with " + std::to_string(written.size()) + " of " +
                       std::to_string(expected) + " bytes");
    } else {
        FUZZ_CHECK(kMessages.count(error) == 1, "unknown message " + printable(error));
    }
    if (fileSize < kHeaderBytes) {
        return 0;
    }
    const std::optional<std::string> reference = referenceDecode(file, fileSize, expected);
    if (!reference) {
        return 0;
    }
    const std::size_t common = std::min(reference->size(), written.size());
    FUZZ_CHECK(
        reference->compare(0, common, written, 0, common) == 0,
        "the output differs from liblzma's within the first " + std::to_string(common) + " bytes");
    return 0;
}
