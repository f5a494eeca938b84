/*
 * Rebuilds a file from an LZMA-alone stream in fixed memory. decodeLzmaFile reads the 13-byte
 * header, opens the output, and sizes a Decoder from the header's properties, with the dictionary
 * capped by boundedLzmaDictionary. decodeStream then alternates between reading up to 1 MiB of
 * input and running LzmaDec_DecodeToDic into the dictionary ring, copying each new stretch into a
 * 1 MiB output block that is written once per pass. It stops at the end mark, at expectedSize
 * bytes, or when no progress is possible. The Decoder is released before decodeLzmaFile demands
 * exactly expectedSize bytes and flushes.
 */
#include "launcher/update/lzma_decode.h"

#include <LzmaDec.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "launcher/platform/files.h"

namespace qm {

namespace {

constexpr std::size_t kBlockSize = 1048576;
// Only the five property bytes are used; the 8-byte size is read past and ignored.
constexpr std::size_t kHeaderSize = 13;  // properties (5) + uncompressed size (8)

// Adapts malloc and free to the ISzAlloc interface the decoder allocates through; the self pointer
// is unused.
void* heapAlloc(void* /*self*/, size_t size) {
    return std::malloc(size);
}
void heapFree(void* /*self*/, void* address) {
    std::free(address);
}
ISzAlloc kHeapAllocator = {heapAlloc, heapFree};

// Owns the decoder's tables and dictionary after a successful LzmaDec_Allocate.
class Decoder {
  public:
    Decoder() { LzmaDec_Construct(&state_); }
    // The tables are freed only after a successful allocate, because nothing was obtained
    // otherwise.
    ~Decoder() {
        if (allocated_) {
            LzmaDec_Free(&state_, &kHeapAllocator);
        }
    }
    // Copies are deleted because two copies would free the same tables twice.
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    bool allocate(const std::uint8_t* header, std::uint64_t expectedSize) {
        std::uint8_t properties[LZMA_PROPS_SIZE];
        std::memcpy(properties, header, LZMA_PROPS_SIZE);
        std::uint32_t dictionary = 0;
        // Bytes 1 to 4 hold the dictionary size, little-endian: bytes 00 00 80 00 give 0x00800000,
        // or 8 MiB.
        for (int i = 4; i >= 1; --i) {
            dictionary = (dictionary << 8) | properties[i];
        }
        // With an 8 MiB header and expectedSize 100000 this gives 100000; with expectedSize 10 it
        // gives 4096.
        dictionary = boundedLzmaDictionary(dictionary, expectedSize);
        // The bounded size is written back in the same byte order so that LzmaDec_Allocate sizes
        // the ring from it.
        for (int i = 1; i <= 4; ++i) {
            properties[i] = static_cast<std::uint8_t>(dictionary >> (8 * (i - 1)));
        }
        allocated_ =
            LzmaDec_Allocate(&state_, properties, LZMA_PROPS_SIZE, &kHeapAllocator) == SZ_OK;
        if (allocated_) {
            LzmaDec_Init(&state_);
        }
        return allocated_;
    }
    CLzmaDec& state() { return state_; }

  private:
    CLzmaDec state_{};
    bool allocated_ = false;
};

// Reads until `size` bytes arrived or the file ended.
bool readExactly(os::File& file, std::uint8_t* buffer, std::size_t size) {
    std::size_t total = 0;
    while (total < size) {
        std::size_t got = 0;
        // A zero-byte read counts as failure, so a file shorter than 13 bytes fails here.
        if (!file.read(buffer + total, size - total, got) || got == 0) {
            return false;
        }
        total += got;
    }
    return true;
}

bool stopRequested(const std::atomic<bool>* stopFlag) {
    // A null flag never stops the decoding.
    return stopFlag != nullptr && stopFlag->load(std::memory_order_relaxed);
}

// The decoding loop; `written` counts the bytes placed in the output.
bool decodeStream(Decoder& decoder, os::File& input, os::File& output, std::uint64_t expectedSize,
                  const std::atomic<bool>* stopFlag, std::uint64_t& written, std::string& error) {
    const auto inBuffer = std::make_unique<std::uint8_t[]>(kBlockSize);
    const auto outBuffer = std::make_unique<std::uint8_t[]>(kBlockSize);
    CLzmaDec& dec = decoder.state();
    std::size_t inPos = 0;
    std::size_t inSize = 0;
    bool endOfInput = false;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;

    for (;;) {
        if (stopRequested(stopFlag)) {
            error = "cancelled";
            return false;
        }
        // Input is refilled only when the previous block is used up; after a zero-byte read,
        // endOfInput stays set and inSize stays 0.
        if (inPos == inSize && !endOfInput) {
            std::size_t got = 0;
            if (!input.read(inBuffer.get(), kBlockSize, got)) {
                error = "read error";
                return false;
            }
            inPos = 0;
            inSize = got;
            endOfInput = got == 0;
        }

        bool consumed = false;
        std::size_t produced = 0;
        for (;;) {
            // Never more than the output buffer takes, nor past the expected size.
            const std::uint64_t missing = expectedSize - written - produced;
            const std::size_t limit =
                static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize - produced, missing));
            if (limit == 0) {
                break;
            }
            // The dictionary is a ring: start again at its beginning once it is full.
            if (dec.dicPos == dec.dicBufSize) {
                dec.dicPos = 0;
            }
            const SizeT start = dec.dicPos;
            // At the ring's end one call may yield fewer than `limit` bytes; the next pass of this
            // loop wraps dicPos and goes on.
            const SizeT dicLimit = std::min<SizeT>(dec.dicBufSize, start + limit);
            SizeT srcLen = inSize - inPos;
            // srcLen goes in as the bytes on hand and comes back as the bytes consumed.
            // LZMA_FINISH_ANY lets decoding pause at dicLimit without requiring an end mark.
            const SRes result = LzmaDec_DecodeToDic(&dec, dicLimit, inBuffer.get() + inPos, &srcLen,
                                                    LZMA_FINISH_ANY, &status);
            inPos += srcLen;
            consumed = consumed || srcLen > 0;
            if (result != SZ_OK) {
                error = "corrupt compressed data";
                return false;
            }
            // The new bytes lie between `start` and the new dicPos, and are copied out before a
            // wrap can overwrite them.
            const std::size_t newBytes = dec.dicPos - start;
            std::memcpy(outBuffer.get() + produced, dec.dic + start, newBytes);
            produced += newBytes;
            // Zero new bytes means the decoder needs more input or has nothing left to give.
            if (newBytes == 0 || status == LZMA_STATUS_FINISHED_WITH_MARK) {
                break;
            }
        }

        if (produced > 0) {
            if (!output.write(outBuffer.get(), produced)) {
                error = "write error (disk full?)";
                return false;
            }
            written += produced;
        }
        if (status == LZMA_STATUS_FINISHED_WITH_MARK) {
            return true;
        }
        // No progress and no fresh input to read: the stream has ended. (Looping on would
        // never end; the size check that follows reports the shortfall.)
        if (!consumed && produced == 0 && (endOfInput || inPos < inSize)) {
            return true;
        }
        // Reaching the expected size ends decoding, so neither an end mark nor any data after it
        // is needed.
        if (written == expectedSize) {
            return true;
        }
    }
}

}  // namespace

std::uint32_t boundedLzmaDictionary(std::uint32_t headerDictionary, std::uint64_t expectedSize) {
    constexpr std::uint64_t kMinimum = 4096;
    // Nothing is copied from further back than the output reaches.
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(headerDictionary, std::max(expectedSize, kMinimum)));
}

bool decodeLzmaFile(const std::string& compressedPath, const std::string& outputPath,
                    std::uint64_t expectedSize, const std::atomic<bool>* stopFlag,
                    std::string& error) {
    error.clear();
    os::File input;
    if (!input.open(compressedPath, os::FileMode::ReadShared)) {
        error = "cannot open compressed file";
        return false;
    }
    std::uint8_t header[kHeaderSize];
    if (!readExactly(input, header, kHeaderSize)) {
        error = "compressed file too short";
        return false;
    }
    os::File output;
    if (!output.open(outputPath, os::FileMode::CreateExclusive)) {
        error = "cannot write decompressed file";
        return false;
    }
    // The header's own size field is ignored: the manifest's size rules.
    std::uint64_t written = 0;
    {
        Decoder decoder;
        if (!decoder.allocate(header, expectedSize)) {
            error = "bad compression header";
            return false;
        }
        // For expectedSize 0 nothing is decoded: `written` stays 0 and the check below passes with
        // only a valid header.
        if (expectedSize > 0 &&
            !decodeStream(decoder, input, output, expectedSize, stopFlag, written, error)) {
            return false;
        }
    }
    // A stream that ends early, for example after 900 of 1000 expected bytes, fails here even
    // though decodeStream returned true.
    if (written != expectedSize) {
        error = "decompressed size does not match the manifest";
        return false;
    }
    // A failed flush is reported as failure, so true means the bytes have reached the disk.
    if (!output.flush()) {
        error = "flush failed";
        return false;
    }
    output.close();
    input.close();
    return true;
}

}  // namespace qm
