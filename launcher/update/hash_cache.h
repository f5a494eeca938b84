#pragma once
// The hash cache: the last known SHA-256 of each installed file with the size and last-write
// time it had then, so that unchanged files are not read again. Stored as hashcache.txt.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace qm {

struct HashCacheEntry {
    std::uint64_t size = 0;
    std::uint64_t lastWriteTime = 0;  // 100 ns since 1601-01-01 UTC
    std::string sha256;               // hash text
};

struct HashCache {
    std::unordered_map<std::string, HashCacheEntry> entries;
    bool changed = false;
};

// asciiLower of the normalised relative path: Data\Map.pkx and ./data/map.pkx share a key.
std::string hashCacheKey(const std::string& relativePath);

// Replaces the content with the file's; a missing or damaged file gives fewer or no entries.
void loadHashCache(HashCache& cache, const std::string& path);
// Writes the file atomically; `changed` is neither read nor reset.
bool saveHashCache(const HashCache& cache, const std::string& path);

std::optional<HashCacheEntry> findHash(const HashCache& cache, const std::string& key);
// Creates or overwrites the entry of `relativePath` unless it already holds these values;
// sets `changed` when it writes.
void rememberHash(HashCache& cache, const std::string& relativePath, std::uint64_t size,
                  std::uint64_t lastWriteTime, const std::string& sha256);
// Removes the entry; true when there was one (the caller sets `changed`).
bool forgetHash(HashCache& cache, const std::string& key);

}  // namespace qm
