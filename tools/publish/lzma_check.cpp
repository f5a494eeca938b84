/*
 * Streams an LZMA "alone" file through the SDK decoder in 1 MiB blocks and hashes the decoded
 * bytes into a SHA-256 while counting them. The 13-byte header supplies the properties, but
 * expectedSize drives decoding instead of the header's size field: each call asks for no more
 * output than remains, decoding stops at an end marker or when input runs out, and the call fails
 * unless exactly expectedSize bytes came out.
 */
#include "tools/publish/lzma_check.h"

#include "tools/publish/digest.h"

extern "C" {
#include <LzmaDec.h>
}

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace qm::publish {

namespace {

// Allocation callbacks the SDK calls through gAllocator; their first argument, the allocator
// itself, is not needed.
void* sdkAlloc(void*, size_t size) {
    return std::malloc(size);
}
void sdkFree(void*, void* address) {
    std::free(address);
}
ISzAlloc gAllocator = {sdkAlloc, sdkFree};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool decodedSha256(const std::string& lzmaPath, std::uint64_t expectedSize, std::string& hex,
                   std::string& error) {
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(lzmaPath.c_str(), "rb"));
    if (!in) {
        error = "cannot open compressed file";
        return false;
    }
    // Only the first LZMA_PROPS_SIZE bytes are passed on; the size field after them is read past
    // and ignored.
    unsigned char header[13];
    if (std::fread(header, 1, sizeof header, in.get()) != sizeof header) {
        error = "compressed file too short";
        return false;
    }
    CLzmaDec decoder;
    LzmaDec_Construct(&decoder);
    if (LzmaDec_Allocate(&decoder, header, LZMA_PROPS_SIZE, &gAllocator) != SZ_OK) {
        error = "bad compression header";
        return false;
    }
    LzmaDec_Init(&decoder);
    Sha256Stream hash;
    std::vector<unsigned char> input(1 << 20);
    std::vector<unsigned char> output(1 << 20);
    std::size_t inPos = 0;
    std::size_t inSize = 0;
    bool endOfFile = false;
    std::uint64_t produced = 0;
    bool ok = true;
    while (produced < expectedSize) {
        // Input is refilled only once all buffered input is consumed. A read of 0 marks end of
        // file, after which calls pass no input so the decoder can flush what it holds.
        if (inPos == inSize && !endOfFile) {
            inSize = std::fread(input.data(), 1, input.size(), in.get());
            inPos = 0;
            if (inSize == 0) {
                endOfFile = true;
            }
        }
        // Output per call is capped by what is still expected, so a longer stream cannot produce
        // extra bytes; with 3 MiB expected and 2.5 MiB produced, the cap is 0.5 MiB.
        SizeT outLength =
            static_cast<SizeT>(std::min<std::uint64_t>(output.size(), expectedSize - produced));
        SizeT inLength = inSize - inPos;
        ELzmaStatus status;
        if (LzmaDec_DecodeToBuf(&decoder, output.data(), &outLength, input.data() + inPos,
                                &inLength, LZMA_FINISH_ANY, &status) != SZ_OK) {
            error = "corrupt compressed data";
            ok = false;
            break;
        }
        inPos += inLength;
        hash.update(output.data(), outLength);
        produced += outLength;
        // Decoding stops when the stream ends with a marker, or when no progress is possible at
        // end of file; a short stream then fails the size check below.
        if (status == LZMA_STATUS_FINISHED_WITH_MARK ||
            (inLength == 0 && outLength == 0 && endOfFile)) {
            break;
        }
    }
    // The decoder is freed on every path after allocation, including corrupt data, before the
    // result is decided.
    LzmaDec_Free(&decoder, &gAllocator);
    if (!ok) {
        return false;
    }
    if (produced != expectedSize) {
        error = "decompressed size does not match the manifest";
        return false;
    }
    hex = hash.finishHex();
    return true;
}

}  // namespace qm::publish
