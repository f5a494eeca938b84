#include "tools/publish/zstd_encode.h"

#include "launcher/platform/file_mapping.h"
#include "tools/publish/compressibility.h"
#include "tools/publish/digest.h"

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace qm::publish {

namespace {

// A copy or patch is made once and fetched by every player, but level 19 costs up to a second
// per MiB of source and reference on a desktop core, some 20 times level 9, and often saves only
// a few percent more: the caller says when that is worth it.
constexpr int kThoroughLevel = 19;
constexpr int kQuickLevel = 9;
constexpr std::uint64_t kThoroughUpTo = 8ull << 20;
// The default window of `zstd --long` for copies; the launcher decodes into the mapped file, so a
// window costs it nothing, but other readers of a copy need no special option up to this size.
constexpr int kCopyWindowLogMax = 27;
constexpr int kPatchWindowLogMax = 31;
constexpr std::size_t kSlice = 1 << 20;

struct CCtxFree {
    void operator()(ZSTD_CCtx* cctx) const { ZSTD_freeCCtx(cctx); }
};
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The smallest window log (10 to `max`) that covers `bytes`.
int windowLogFor(std::uint64_t bytes, int max) {
    int log = 10;
    while (log < max && (1ull << log) < bytes) {
        ++log;
    }
    return log;
}

bool setParameters(ZSTD_CCtx* cctx, std::uint64_t sourceSize, std::uint64_t referenceSize,
                   bool patch, int level) {
    const int windowLog = patch ? windowLogFor(sourceSize + referenceSize, kPatchWindowLogMax)
                                : windowLogFor(sourceSize, kCopyWindowLogMax);
    return !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level)) &&
           !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, windowLog)) &&
           !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1)) &&
           !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1)) &&
           !ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(cctx, sourceSize));
}

// One frame of `input` (against `reference` for a patch) at `level` into `target`.
bool encodeFrame(const os::ReadMapping& input, const os::ReadMapping& reference, bool patch,
                 int level, const std::string& source, const std::string& target,
                 std::uint64_t outputLimit, std::atomic<std::uint64_t>& bytesRead, ZstdOutput& out,
                 std::string& error) {
    out = ZstdOutput{};
    std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
    if (!cctx || !setParameters(cctx.get(), input.size(), reference.size(), patch, level) ||
        (patch && reference.size() != 0 &&
         ZSTD_isError(ZSTD_CCtx_refPrefix(cctx.get(), reference.data(), reference.size())))) {
        error = "cannot set up the Zstandard encoder for " + source;
        return false;
    }
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(target.c_str(), "wb"));
    if (!file) {
        error = "cannot write " + target;
        return false;
    }
    std::vector<char> buffer(ZSTD_CStreamOutSize());
    Sha256Stream hash;
    std::uint64_t offset = 0;
    for (;;) {
        const std::size_t slice =
            static_cast<std::size_t>(std::min<std::uint64_t>(kSlice, input.size() - offset));
        const bool last = offset + slice == input.size();
        ZSTD_inBuffer in{input.data() != nullptr ? input.data() + offset : nullptr, slice, 0};
        const ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
        std::size_t remaining = 0;
        do {
            ZSTD_outBuffer outBuffer{buffer.data(), buffer.size(), 0};
            remaining = ZSTD_compressStream2(cctx.get(), &outBuffer, &in, mode);
            if (ZSTD_isError(remaining)) {
                error =
                    "Zstandard encoding failed for " + source + ": " + ZSTD_getErrorName(remaining);
                return false;
            }
            if (outBuffer.pos != 0 &&
                std::fwrite(buffer.data(), 1, outBuffer.pos, file.get()) != outBuffer.pos) {
                error = "cannot write " + target;
                return false;
            }
            hash.update(buffer.data(), outBuffer.pos);
            out.size += outBuffer.pos;
        } while (last ? remaining != 0 : in.pos < in.size);
        offset += slice;
        if (out.size > outputLimit) {
            bytesRead.fetch_add(input.size() - offset + slice, std::memory_order_relaxed);
            return true;
        }
        bytesRead.fetch_add(slice, std::memory_order_relaxed);
        if (last) {
            break;
        }
    }
    if (std::fclose(file.release()) != 0) {
        error = "cannot write " + target;
        return false;
    }
    out.sha256 = hash.finishHex();
    out.complete = true;
    return true;
}

}  // namespace

bool zstdEncodeFile(const std::string& source, const std::string& referencePath,
                    const std::string& target, const ZstdBudget& budget,
                    std::atomic<std::uint64_t>& bytesRead, ZstdOutput& out, std::string& error) {
    out = ZstdOutput{};
    os::ReadMapping input;
    if (!input.open(source)) {
        error = "cannot read " + source;
        return false;
    }
    const bool patch = !referencePath.empty();
    os::ReadMapping reference;
    if (patch && !reference.open(referencePath)) {
        error = "cannot read " + referencePath;
        return false;
    }
    if (patch && input.size() + reference.size() > kPatchSpanLimit) {
        error = "too large for a patch: " + source;
        return false;
    }
    // A patch of incompressible data can still be small: only copies are judged by a sample.
    if (!patch && !looksCompressible(input.data(), input.size())) {
        bytesRead.fetch_add(input.size(), std::memory_order_relaxed);
        return true;
    }
    // A small patch, or a small copy with no .lzma copy to measure it by, goes straight to the
    // thorough level. A copy beside a .lzma one starts quick at any size: on text-like data the
    // quick frame is already within a tenth of it at a ninth of the time, and a release is
    // mostly such files.
    const bool measured = !patch && budget.quickEnough != UINT64_MAX;
    if (input.size() + reference.size() <= kThoroughUpTo && !measured) {
        return encodeFrame(input, reference, patch, kThoroughLevel, source, target,
                           budget.outputLimit, bytesRead, out, error);
    }
    // The quick frame may run half as much again past the limit: the thorough one, about a fifth
    // smaller where it pays, can still come in under it.
    const std::uint64_t quickLimit = budget.outputLimit > UINT64_MAX / 2
                                         ? UINT64_MAX
                                         : budget.outputLimit + budget.outputLimit / 2;
    if (!encodeFrame(input, reference, patch, kQuickLevel, source, target, quickLimit, bytesRead,
                     out, error)) {
        return false;
    }
    if (!out.complete || (out.size <= budget.quickEnough && out.size <= budget.outputLimit)) {
        return true;
    }
    // The thorough frame replaces the quick one only when smaller (not always so on data that
    // does not compress). Its reading is not counted twice in the progress.
    const std::string better = target + ".part";
    std::atomic<std::uint64_t> readAgain{0};
    ZstdOutput second;
    if (!encodeFrame(input, reference, patch, kThoroughLevel, source, better,
                     std::min(out.size - 1, budget.outputLimit), readAgain, second, error)) {
        std::remove(better.c_str());
        return false;
    }
    if (!second.complete) {
        std::remove(better.c_str());
        out.complete = out.size <= budget.outputLimit;
        return true;
    }
    std::error_code ec;
    std::filesystem::remove(target, ec);
    std::filesystem::rename(better, target, ec);
    if (ec) {
        std::remove(better.c_str());
        error = "cannot write " + target + ": " + ec.message();
        return false;
    }
    out = second;
    return true;
}

}  // namespace qm::publish
