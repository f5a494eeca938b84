/*
 * Reads a source file once while producing its SHA-256, a plain copy and, optionally, an LZMA
 * "alone" copy. SourceStream is the SDK's input: each pull hashes, copies and counts the bytes and
 * advances the shared progress counter. CompressedStream is the SDK's output; it hashes and counts
 * what it writes and refuses writes past a budget of nine tenths of the source size, which makes
 * the encoder stop early on poor input. Afterwards, encodeFile drains whatever the encoder left
 * unread through the same pull, so the copy and hash cover the whole file. It keeps the compressed
 * copy only when compressionSavesEnough agrees.
 */
#include "tools/publish/lzma_encode.h"

#include "tools/publish/compressibility.h"
#include "tools/publish/digest.h"

extern "C" {
#include <LzmaEnc.h>
}

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace qm::publish {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

void* sdkAlloc(void*, size_t size) {
    return std::malloc(size);
}
void sdkFree(void*, void* address) {
    std::free(address);
}
ISzAlloc gAllocator = {sdkAlloc, sdkFree};

// The source side: every byte the encoder (or the final drain) reads is hashed and copied.
struct SourceStream;
struct CompressedStream;
// The SDK hands the interface pointer back; these keep the way to the owning object explicit.
struct SourceInterface {
    ISeqInStream vtable;
    SourceStream* owner;
};
struct CompressedInterface {
    ISeqOutStream vtable;
    CompressedStream* owner;
};

struct SourceStream {
    SourceInterface iface{};
    std::FILE* file = nullptr;
    std::FILE* copy = nullptr;
    Sha256Stream hash;
    std::uint64_t total = 0;
    std::atomic<std::uint64_t>* progress = nullptr;
    bool readFailed = false;
    bool copyFailed = false;

    // A short read without ferror means end of file. Bytes read before an error are still hashed
    // and counted. Progress uses relaxed ordering because it is only a running total for display.
    std::size_t pull(void* buffer, std::size_t size) {
        const std::size_t got = std::fread(buffer, 1, size, file);
        if (got < size && std::ferror(file)) {
            readFailed = true;
        }
        hash.update(buffer, got);
        if (got > 0 && std::fwrite(buffer, 1, got, copy) != got) {
            copyFailed = true;
        }
        total += got;
        progress->fetch_add(got, std::memory_order_relaxed);
        return got;
    }

    static SRes read(void* self, void* buffer, size_t* size) {
        auto* stream = static_cast<SourceInterface*>(self)->owner;
        *size = stream->pull(buffer, *size);
        // Returning an error makes the encoder stop; afterwards, the flags tell encodeFile whether
        // the source or the copy was at fault.
        return stream->readFailed || stream->copyFailed ? SZ_ERROR_READ : SZ_OK;
    }
};

// The compressed side: hashed as written; refuses to grow past the budget so that a file that
// does not compress well costs no more than the budget's worth of encoding output.
struct CompressedStream {
    CompressedInterface iface{};
    std::FILE* file = nullptr;
    Sha256Stream hash;
    std::uint64_t written = 0;
    std::uint64_t budget = 0;
    bool overBudget = false;
    bool writeFailed = false;

    bool put(const void* data, std::size_t size) {
        // A write over the budget writes nothing and sets overBudget; for a 1000-byte file the
        // budget is 900, so after 880 bytes a 30-byte write is refused.
        if (written + size > budget) {
            overBudget = true;
            return false;
        }
        if (std::fwrite(data, 1, size, file) != size) {
            writeFailed = true;
            return false;
        }
        hash.update(data, size);
        written += size;
        return true;
    }

    static size_t write(void* self, const void* data, size_t size) {
        // The SDK treats a short count as a failure, so the count is either all of size or 0.
        return static_cast<CompressedInterface*>(self)->owner->put(data, size) ? size : 0;
    }
};

}  // namespace

bool compressionSavesEnough(std::uint64_t size, std::uint64_t lzmaSize) {
    // The compressed size must be at most size minus a tenth, rounded down: for size 1000 the
    // limit is 900, and for size 15 it is 14. An empty file never qualifies.
    return size > 0 && lzmaSize <= size - size / 10;
}

bool encodeFile(const std::string& source, const std::string& copyPath, const std::string& lzmaPath,
                bool tryCompress, std::atomic<std::uint64_t>& bytesRead, EncodedFile& out,
                std::string& error) {
    std::error_code ec;
    // The size measured before reading sets the budget, the header's size field and the final
    // length check; a file whose length changes meanwhile is rejected further down.
    const std::uint64_t expected = std::filesystem::file_size(source, ec);
    FilePtr in(std::fopen(source.c_str(), "rb"));
    if (!in || ec) {
        error = "cannot read " + source;
        return false;
    }
    FilePtr copy(std::fopen(copyPath.c_str(), "wb"));
    if (!copy) {
        error = "cannot write " + copyPath;
        return false;
    }
    SourceStream src;
    src.iface = {{&SourceStream::read}, &src};
    src.file = in.get();
    src.copy = copy.get();
    src.progress = &bytesRead;

    CompressedStream dst;
    dst.iface = {{&CompressedStream::write}, &dst};
    bool compressed = false;
    // Files under 16 bytes and those that fileLooksCompressible rejects are only copied, and
    // because tryCompress is still true, their lzmaPath is removed at the end.
    if (tryCompress && expected >= 16 && fileLooksCompressible(source)) {
        FilePtr lz(std::fopen(lzmaPath.c_str(), "wb"));
        if (!lz) {
            error = "cannot write " + lzmaPath;
            return false;
        }
        dst.file = lz.get();
        // The budget uses the same limit as compressionSavesEnough and also counts the 13 header
        // bytes, so an encoding that finishes within the budget always passes the later check.
        dst.budget = expected - expected / 10;
        CLzmaEncHandle encoder = LzmaEnc_Create(&gAllocator);
        if (!encoder) {
            error = "out of memory compressing " + source;
            return false;
        }
        CLzmaEncProps props;
        LzmaEncProps_Init(&props);
        props.level = 5;
        props.dictSize = 1u << 23;
        // The input size is passed as a hint, clamped to the 32-bit range.
        props.reduceSize = expected < 0xFFFFFFFFu ? static_cast<UInt32>(expected) : 0xFFFFFFFFu;
        // No end marker is written; the size in header bytes 5 to 12 tells the decoder where the
        // stream ends.
        props.writeEndMark = 0;
        props.numThreads = 1;
        Byte header[13];
        SizeT propsSize = LZMA_PROPS_SIZE;
        SRes res = LzmaEnc_SetProps(encoder, &props);
        if (res == SZ_OK) {
            res = LzmaEnc_WriteProperties(encoder, header, &propsSize);
        }
        if (res == SZ_OK) {
            // Writes expected as 8 little-endian bytes after the 5 property bytes; for example,
            // 1000 gives E8 03 followed by six zero bytes.
            for (int i = 0; i < 8; ++i) {
                header[5 + i] = static_cast<Byte>(expected >> (8 * i));
            }
            if (!dst.put(header, sizeof header)) {
                res = SZ_ERROR_WRITE;
            }
        }
        if (res == SZ_OK) {
            res = LzmaEnc_Encode(encoder, &dst.iface.vtable, &src.iface.vtable, nullptr,
                                 &gAllocator, &gAllocator);
        }
        LzmaEnc_Destroy(encoder, &gAllocator, &gAllocator);
        const bool closed = std::fclose(lz.release()) == 0;
        if (dst.writeFailed || !closed) {
            error = "cannot write " + lzmaPath;
            return false;
        }
        // Stopping over budget is not a compression error, and source or copy failures are
        // reported after the drain; over budget simply leaves compressed false.
        if (res != SZ_OK && !dst.overBudget && !src.readFailed && !src.copyFailed) {
            error = "compression failed for " + source;
            return false;
        }
        compressed = res == SZ_OK;
    }
    // Whatever the encoder did not read (no compression, or it stopped over budget).
    std::vector<char> buffer(1 << 20);
    // The drain stops at end of file or at the first read or copy failure; without it, a file the
    // encoder skipped or abandoned would leave the copy and hash incomplete.
    while (!src.readFailed && !src.copyFailed && src.pull(buffer.data(), buffer.size()) > 0) {
    }
    const bool copyClosed = std::fclose(copy.release()) == 0;
    if (src.readFailed) {
        error = "cannot read " + source;
        return false;
    }
    if (src.copyFailed || !copyClosed) {
        error = "cannot write " + copyPath;
        return false;
    }
    // Catches a file that grew or shrank after file_size was taken.
    if (src.total != expected) {
        error = source + " changed while it was read";
        return false;
    }
    out = EncodedFile{};
    out.size = src.total;
    out.sha256 = src.hash.finishHex();
    // dst.hash is finished only when the copy is kept. Otherwise the partly written .lzma file is
    // removed, but only when tryCompress is set, since only then could this call have created it.
    if (compressed && compressionSavesEnough(out.size, dst.written)) {
        out.lzmaSize = dst.written;
        out.lzmaSha256 = dst.hash.finishHex();
    } else if (tryCompress) {
        std::filesystem::remove(lzmaPath, ec);
    }
    return true;
}

}  // namespace qm::publish
