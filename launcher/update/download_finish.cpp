// Verification of finished downloads: the staged file against the manifest, with a compressed
// copy decoded first, or rebuilt from a patch and the installed file.

#include "launcher/core/log.h"
#include "launcher/platform/files.h"
#include "launcher/update/download_engine.h"
#include "launcher/update/integrity.h"
#include "launcher/update/lzma_decode.h"
#include "launcher/update/zstd_decode.h"

namespace qm {

// Checks the size before the hash. A non-empty `knownHash` (taken while the file was written)
// replaces reading the file back. A missing path, a directory or a wrong size fails without any
// hashing.
bool fileHasSizeAndHash(const std::string& path, std::uint64_t size, const std::string& sha256,
                        const std::string& knownHash) {
    os::FileAttributes attributes;
    if (!os::queryFileAttributes(path, attributes) || attributes.isDirectory ||
        attributes.size != size) {
        return false;
    }
    if (!knownHash.empty()) {
        return knownHash == sha256;
    }
    std::string hash;
    return sha256FileHex(path, hash) && hash == sha256;
}

std::string partPathOf(const InstallPlanItem& item, PayloadKind payload) {
    return item.stagedPath + payloadSuffix(payload);
}

std::string patchPartPathOf(const InstallPlanItem& item) {
    // The first 16 hash characters name the part, so a different patch for the same file gets its
    // own part file. Without a patch the id is empty and the name ends in "..patch".
    const std::string id = item.patch ? item.patch->sha256.substr(0, 16) : std::string();
    return item.stagedPath + "." + id + ".patch";
}

namespace {

// Executables keep their permission bit where the system has one; the mode is set before the
// file is verified so that a verified file is also a usable one.
bool verifyStaged(const InstallPlanItem& item, const std::string& knownHash) {
    if (os::isRegularFile(item.stagedPath)) {
        os::setExecutable(item.stagedPath, item.file.executable);
    }
    return fileHasSizeAndHash(item.stagedPath, item.file.size, item.file.sha256, knownHash);
}

// Decodes a verified compressed part into the staged file; `outputHash` is the result's hash
// when the decoder took it on the way.
bool decodePart(const InstallPlanItem& item, const std::string& partPath, PayloadKind payload,
                const std::atomic<bool>& stopFlag, std::string& outputHash, std::string& error) {
    // Only the Zstd decoder reports a hash of what it wrote; the empty fourth argument means no
    // installed file is used.
    if (payload == PayloadKind::Zstd) {
        return decodeZstdFile(partPath, item.stagedPath, item.file.size, std::string(), &stopFlag,
                              outputHash, error);
    }
    // LZMA reports no hash, so the empty `outputHash` makes `verifyStaged` hash the staged file
    // from disk.
    outputHash.clear();
    return decodeLzmaFile(partPath, item.stagedPath, item.file.size, &stopFlag, error);
}

}  // namespace

bool stagedFileMatches(const InstallPlanItem& item) {
    return fileHasSizeAndHash(item.stagedPath, item.file.size, item.file.sha256, std::string());
}

bool finishDownloadedItem(const InstallPlanItem& item, const std::atomic<bool>& stopFlag,
                          const std::string& partHash) {
    return finishDownloadedItem(item, stopFlag, partHash, preferredPayload(item.file));
}

bool finishDownloadedItem(const InstallPlanItem& item, const std::atomic<bool>& stopFlag,
                          const std::string& partHash, PayloadKind payload) {
    if (payload == PayloadKind::Plain) {
        return verifyStaged(item, partHash);
    }
    const std::string compressedPath = partPathOf(item, payload);
    // The compressed part is checked against the payload's own size and hash before any decoding.
    // When that check fails, the function returns at once and neither the part nor the staged file
    // is deleted.
    if (!fileHasSizeAndHash(compressedPath, payloadSize(item.file, payload),
                            payloadSha256(item.file, payload), partHash)) {
        return false;
    }
    std::string error;
    std::string outputHash;
    const bool decoded = decodePart(item, compressedPath, payload, stopFlag, outputHash, error);
    // The compressed part is removed whether decoding worked or not; a failed decode needs a fresh
    // download.
    os::deleteFile(compressedPath);
    const bool ok = decoded && verifyStaged(item, outputHash);
    if (!ok) {
        // An empty `error` means decoding succeeded but the decoded file failed verification.
        logWarn("Decompressed file rejected (" + (error.empty() ? "hash mismatch" : error) +
                "): " + item.file.path);
        os::deleteFile(item.stagedPath);
    }
    return ok;
}

bool finishPatchedItem(const InstallPlanItem& item, const std::atomic<bool>& stopFlag,
                       const std::string& partHash, std::string& reason) {
    reason.clear();
    const std::string partPath = patchPartPathOf(item);
    bool ok = false;
    // `item.patch` is tested before it is dereferenced for its size and hash.
    if (!item.patch ||
        !fileHasSizeAndHash(partPath, item.patch->size, item.patch->sha256, partHash)) {
        reason = "the patch does not match the manifest";
    } else {
        std::string outputHash;
        // The installed file at `targetPath` is the base the patch is applied to. A decoder error
        // message lands directly in `reason`.
        ok = decodeZstdFile(partPath, item.stagedPath, item.file.size, item.targetPath, &stopFlag,
                            outputHash, reason);
        if (ok && !verifyStaged(item, outputHash)) {
            reason = "the rebuilt file does not match the manifest";
            ok = false;
        }
    }
    // Unlike `finishDownloadedItem`, the patch part is deleted in every case, including a part
    // that did not match the manifest.
    os::deleteFile(partPath);
    if (!ok) {
        os::deleteFile(item.stagedPath);
    }
    return ok;
}

}  // namespace qm
