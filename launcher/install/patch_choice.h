#pragma once
// Which patch, if any, turns an installed file into the manifest's version: the one whose base is
// the installed file's SHA-256, known from the hash cache or else computed once here.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "launcher/platform/files.h"
#include "launcher/update/hash_cache.h"
#include "launcher/update/integrity.h"
#include "launcher/update/manifest.h"

namespace qm {

// `attributes` are those of `targetPath` (null: it does not exist). A cached hash counts only
// for the file's current size and write time, and in a full check only when this comparison
// already hashed the file (its size matched). `beforeHashing` is told how many bytes are about
// to be read when the file must be hashed; a hash computed here is remembered in the cache.
// Nothing is chosen when hashing fails or `hashProgress` stops it.
std::optional<ManifestPatch> choosePatch(HashCache& cache, const ManifestFile& entry,
                                         const std::string& cacheKey, const std::string& targetPath,
                                         const os::FileAttributes* attributes, bool fullCheck,
                                         const std::function<void(std::uint64_t)>& beforeHashing,
                                         const HashProgress& hashProgress);

}  // namespace qm
