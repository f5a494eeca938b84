/*
 * Decodes Zstandard data, either a plain compressed copy or a patch made against a reference file,
 * straight into a write mapping of the output sized to the expected length. decodeZstdFile opens
 * the input, the reference and the output, and sets up a decompression context with a capped
 * window and a stable output buffer. It then hands everything to decodeFrames, which reads the
 * input in fixed blocks, attaches the reference again at each frame start and hashes the output as
 * it grows. The SHA-256 is therefore ready without reading the file again. Any error ends the run
 * at once with a short reason text.
 */
#include "launcher/update/zstd_decode.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_d_stableOutBuffer: decode straight into the mapping
#include <zstd.h>
#include <zstd_errors.h>

#include <memory>

#include "launcher/platform/crypto.h"
#include "launcher/platform/file_mapping.h"
#include "launcher/platform/files.h"
#include "launcher/update/integrity.h"

namespace qm {

namespace {

// Small slices of input keep the stop flag responsive: one slice of a patch may stand for
// hundreds of MiB of output.
constexpr std::size_t kInputBlock = 262144;

// Lets a unique_ptr own the decompression context, so every early return in decodeZstdFile frees
// it.
struct DCtxFree {
    void operator()(ZSTD_DCtx* dctx) const { ZSTD_freeDCtx(dctx); }
};
using DCtxPtr = std::unique_ptr<ZSTD_DCtx, DCtxFree>;

// A null flag means the decode cannot be stopped; relaxed loading is enough because nothing else
// is read on the strength of the flag.
bool stopRequested(const std::atomic<bool>* stopFlag) {
    return stopFlag != nullptr && stopFlag->load(std::memory_order_relaxed);
}

// dstSize_tooSmall arises when the frames would produce more bytes than the fixed-size mapping
// holds, that is, more than expectedSize.
std::string messageFor(std::size_t result) {
    switch (ZSTD_getErrorCode(result)) {
        case ZSTD_error_dstSize_tooSmall:
            return "decompressed size does not match the manifest";
        case ZSTD_error_memory_allocation:
            return "out of memory";
        case ZSTD_error_frameParameter_windowTooLarge:
            return "compression window too large";
        default:
            return "corrupt compressed data";
    }
}

// The decoding loop over every frame of the input; each frame sees the reference as the bytes
// before it, as `zstd -d --patch-from` reads them.
bool decodeFrames(ZSTD_DCtx* dctx, os::File& input, const os::ReadMapping& reference,
                  ZSTD_outBuffer& out, os::Sha256& hash, const std::atomic<bool>* stopFlag,
                  std::string& error) {
    const auto buffer = std::make_unique<std::uint8_t[]>(kInputBlock);
    // frameStart means the next input byte begins a frame; inFrame means the current frame still
    // expects bytes; anyFrame records that any input was decoded; hashed counts output bytes
    // already given to the hash.
    bool frameStart = true;
    bool inFrame = false;
    bool anyFrame = false;
    std::size_t hashed = 0;
    for (;;) {
        if (stopRequested(stopFlag)) {
            error = "cancelled";
            return false;
        }
        std::size_t got = 0;
        if (!input.read(buffer.get(), kInputBlock, got)) {
            error = "read error";
            return false;
        }
        if (got == 0) {
            break;
        }
        ZSTD_inBuffer in{buffer.get(), got, 0};
        while (in.pos < in.size) {
            // zstd drops a referenced prefix after one frame, so it is set again before each
            // frame's first byte; with an empty reference each frame decodes on its own.
            if (frameStart && reference.size() != 0 &&
                ZSTD_isError(ZSTD_DCtx_refPrefix(dctx, reference.data(), reference.size()))) {
                error = "corrupt compressed data";
                return false;
            }
            frameStart = false;
            inFrame = true;
            anyFrame = true;
            const std::size_t result = ZSTD_decompressStream(dctx, &out, &in);
            if (ZSTD_isError(result)) {
                error = messageFor(result);
                return false;
            }
            // With a stable output buffer out.pos only grows, so only the bytes between hashed and
            // out.pos are new; calls ending at 100 and then 250 hash bytes 0 to 99, then 100 to
            // 249.
            hash.update(static_cast<const std::uint8_t*>(out.dst) + hashed, out.pos - hashed);
            hashed = out.pos;
            // Zero means a frame was fully decoded and flushed; the loop goes on because the input
            // may hold further frames.
            if (result == 0) {
                frameStart = true;
                inFrame = false;
            }
        }
    }
    // An empty compressed file reaches this point with no frame ever started.
    if (!anyFrame) {
        error = "compressed file too short";
        return false;
    }
    // A full output means the frame needed more input than the file had; an output that is not
    // full means the frame stopped short of expectedSize.
    if (inFrame) {
        // The input ended inside a frame.
        error = out.pos == out.size ? "corrupt compressed data"
                                    : "decompressed size does not match the manifest";
        return false;
    }
    return true;
}

}  // namespace

bool decodeZstdFile(const std::string& compressedPath, const std::string& outputPath,
                    std::uint64_t expectedSize, const std::string& referencePath,
                    const std::atomic<bool>* stopFlag, std::string& outputHash,
                    std::string& error) {
    error.clear();
    outputHash.clear();
    os::File input;
    if (!input.open(compressedPath, os::FileMode::ReadShared)) {
        error = "cannot open compressed file";
        return false;
    }
    os::ReadMapping reference;
    // An empty referencePath means a plain compressed copy, with no reference file to open.
    if (!referencePath.empty() && !reference.open(referencePath)) {
        error = "cannot read the installed file";
        return false;
    }
    os::WriteMapping output;
    // The output is created at its final size up front, so the decoder writes into it directly and
    // can never grow it.
    if (!output.create(outputPath, expectedSize)) {
        error = "cannot write decompressed file";
        return false;
    }
    DCtxPtr dctx(ZSTD_createDCtx());
    // windowLogMax rejects frames asking for more than kZstdMaxWindowLog; stableOutBuffer lets
    // zstd use the mapping as its window instead of allocating one. Any failure at this step is
    // reported as out of memory.
    if (!dctx ||
        ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, kZstdMaxWindowLog)) ||
        ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_stableOutBuffer, 1))) {
        error = "out of memory";
        return false;
    }
    // An empty file still needs a place for its (absent) bytes.
    std::uint8_t none = 0;
    // For an expectedSize of 0 the mapping may have no address; a one-byte dummy with size 0 gives
    // zstd a non-null pointer that it never writes to.
    ZSTD_outBuffer out{output.data() != nullptr ? output.data() : &none,
                       static_cast<std::size_t>(expectedSize), 0};
    os::Sha256 hash;
    if (!decodeFrames(dctx.get(), input, reference, out, hash, stopFlag, error)) {
        return false;
    }
    // decodeFrames only checks that the last frame ended, so complete frames yielding fewer bytes
    // than expectedSize are caught here.
    if (out.pos != expectedSize) {
        error = "decompressed size does not match the manifest";
        return false;
    }
    if (!output.flush()) {
        error = "flush failed";
        return false;
    }
    os::Sha256Digest digest{};
    // A failing hash does not fail the decode: the result is still true, with outputHash left
    // empty.
    if (hash.ok() && hash.finish(digest)) {
        outputHash = hashText(digest);
    }
    return true;
}

}  // namespace qm
