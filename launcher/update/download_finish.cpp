// Verification of finished downloads: the staged file against the manifest, with a ".lzma" copy
// decoded first.

#include "launcher/core/log.h"
#include "launcher/platform/files.h"
#include "launcher/update/download_engine.h"
#include "launcher/update/integrity.h"
#include "launcher/update/lzma_decode.h"

namespace qm {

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

std::string partPathOf(const InstallPlanItem& item) {
    return item.file.lzmaSize != 0 ? item.stagedPath + ".lzma" : item.stagedPath;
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

}  // namespace

bool stagedFileMatches(const InstallPlanItem& item) {
    return fileHasSizeAndHash(item.stagedPath, item.file.size, item.file.sha256, std::string());
}

bool finishDownloadedItem(const InstallPlanItem& item, const std::atomic<bool>& stopFlag,
                          const std::string& partHash) {
    if (item.file.lzmaSize == 0) {
        return verifyStaged(item, partHash);
    }
    const std::string compressedPath = partPathOf(item);
    if (!fileHasSizeAndHash(compressedPath, item.file.lzmaSize, item.file.lzmaSha256, partHash)) {
        return false;
    }
    std::string error;
    const bool decoded =
        decodeLzmaFile(compressedPath, item.stagedPath, item.file.size, &stopFlag, error);
    os::deleteFile(compressedPath);
    const bool ok = decoded && verifyStaged(item, std::string());
    if (!ok) {
        logWarn("Decompressed file rejected (" + (error.empty() ? "hash mismatch" : error) +
                "): " + item.file.path);
        os::deleteFile(item.stagedPath);
    }
    return ok;
}

}  // namespace qm
