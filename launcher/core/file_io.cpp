/*
 * Reads whole files in bounded pieces and replaces files by writing a temporary copy beside them
 * and moving it over the target. Both loops pass at most kChunk bytes to a single system call.
 */
#include "launcher/core/file_io.h"

#include "launcher/core/paths.h"
#include "launcher/platform/files.h"

namespace qm {

namespace {

// No single system read or write handles more than this.
constexpr std::size_t kChunk = 1u << 20;

}  // namespace

bool readFile(const std::string& path, std::string& out, std::uint64_t sizeCap) {
    out.clear();
    os::File file;
    if (!file.open(path, os::FileMode::ReadShared)) {
        return false;
    }
    std::uint64_t size = 0;
    // The size is read and checked against both the caller's cap and what a string can hold before
    // anything is allocated.
    if (!file.size(size) || size > sizeCap || size > out.max_size()) {
        return false;
    }
    out.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < out.size()) {
        const std::size_t want = out.size() - done < kChunk ? out.size() - done : kChunk;
        std::size_t got = 0;
        // A read that returns nothing before the expected size is reached counts as failure, so
        // the loop cannot spin on a file that shrank. A 2.5 MiB file takes three reads: 1 MiB, 1
        // MiB, then 0.5 MiB.
        if (!file.read(out.data() + done, want, got) || got == 0) {
            out.clear();
            return false;
        }
        done += got;
    }
    return true;
}

bool writeFileAtomic(const std::string& path, const std::string& bytes) {
    if (!ensureParentDirectory(path)) {
        return false;
    }
    const std::string temporary = path + ".tmp";
    os::File file;
    if (!file.open(temporary, os::FileMode::CreateExclusive)) {
        return false;
    }
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size(); done += kChunk) {
        const std::size_t chunk = bytes.size() - done < kChunk ? bytes.size() - done : kChunk;
        ok = file.write(bytes.data() + done, chunk);
    }
    // Flushed and closed before the move, so the target only receives data that was written
    // completely.
    ok = ok && file.flush();
    file.close();
    ok = ok && os::moveFile(temporary, path, os::MoveReplaceExisting | os::MoveWriteThrough);
    if (!ok) {
        os::deleteFile(temporary);
    }
    return ok;
}

}  // namespace qm
