/*
 * Finds the patch whose base hash equals the installed file's SHA-256, taking the hash from the
 * cache when it may be trusted and otherwise hashing the file and recording the result.
 */
#include "launcher/install/patch_choice.h"

namespace qm {

std::optional<ManifestPatch> choosePatch(HashCache& cache, const ManifestFile& entry,
                                         const std::string& cacheKey, const std::string& targetPath,
                                         const os::FileAttributes* attributes, bool fullCheck,
                                         const std::function<void(std::uint64_t)>& beforeHashing,
                                         const HashProgress& hashProgress) {
    // A missing file or a folder has no hash to match, so no patch is chosen.
    if (entry.patches.empty() || attributes == nullptr || attributes->isDirectory) {
        return std::nullopt;
    }
    std::string installed;
    const auto cached = cache.entries.find(cacheKey);
    // In a full check, a file of 100 bytes against a manifest size of 120 was not hashed by the
    // comparison, so its cached hash is ignored.
    const bool trusted = !fullCheck || attributes->size == entry.size;
    if (trusted && cached != cache.entries.end() && cached->second.size == attributes->size &&
        cached->second.lastWriteTime == attributes->lastWriteTime) {
        installed = cached->second.sha256;
    } else {
        if (beforeHashing) {
            beforeHashing(attributes->size);
        }
        if (!sha256FileHex(targetPath, installed, hashProgress)) {
            return std::nullopt;
        }
        rememberHash(cache, entry.path, attributes->size, attributes->lastWriteTime, installed);
    }
    // The first patch in manifest order whose base matches is chosen.
    for (const ManifestPatch& patch : entry.patches) {
        if (patch.from == installed) {
            return patch;
        }
    }
    return std::nullopt;
}

}  // namespace qm
