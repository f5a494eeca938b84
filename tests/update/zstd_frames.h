#pragma once
// Zstandard frames for the decoder's tests: a copy of some bytes, or a patch against a reference.

#include <zstd.h>

#include <string>

namespace qm::test {

inline std::string zstdFrame(const std::string& data, const std::string& reference = "") {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
    if (!reference.empty()) {
        ZSTD_CCtx_refPrefix(cctx, reference.data(), reference.size());
    }
    std::string out(ZSTD_compressBound(data.size()), '\0');
    const std::size_t size = ZSTD_compress2(cctx, out.data(), out.size(), data.data(), data.size());
    ZSTD_freeCCtx(cctx);
    out.resize(ZSTD_isError(size) ? 0 : size);
    return out;
}

}  // namespace qm::test
