#include "launcher/update/hash_cache.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/core/file_io.h"
#include "launcher/core/paths.h"
#include "launcher/core/text.h"
#include "launcher/update/integrity.h"

namespace qm {

namespace {

constexpr std::string_view kHeader = "QMHASHCACHE 1";
constexpr std::uint64_t kReadCap = 67108864;

// 1 to 20 decimal digits, no sign or blanks. Twenty digits can exceed 64 bits; such a value
// cannot be a real size or time, so it is refused instead of wrapping.
bool parseDecimal(std::string_view text, std::uint64_t& out) {
    if (text.empty() || text.size() > 20) {
        return false;
    }
    std::uint64_t value = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') {
            return false;
        }
        const auto digit = static_cast<std::uint64_t>(ch - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

using LoadedEntry = std::pair<std::string, HashCacheEntry>;

// The entry of one line; false for a line that is not one.
bool parseLine(std::string_view line, LoadedEntry& out) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        return false;
    }
    const std::size_t first = line.find('\t');
    if (first == std::string_view::npos) {
        return false;
    }
    const std::size_t second = line.find('\t', first + 1);
    if (second == std::string_view::npos) {
        return false;
    }
    const std::size_t third = line.find('\t', second + 1);
    if (third == std::string_view::npos) {
        return false;
    }
    // The key runs to the end of the line, tabs included.
    const std::string_view key = line.substr(third + 1);
    HashCacheEntry& entry = out.second;
    entry.sha256 = std::string(line.substr(second + 1, third - second - 1));
    if (key.empty() || !parseDecimal(line.substr(0, first), entry.size) ||
        !parseDecimal(line.substr(first + 1, second - first - 1), entry.lastWriteTime) ||
        !isHashText(entry.sha256)) {
        return false;
    }
    out.first = asciiLower(std::string(key));
    return true;
}

}  // namespace

std::string hashCacheKey(const std::string& relativePath) {
    return asciiLower(normalizeRelativePath(relativePath));
}

void loadHashCache(HashCache& cache, const std::string& path) {
    // A fresh table: clearing would keep the buckets of what the cache held before.
    cache.entries = {};
    cache.changed = false;
    std::string content;
    if (!readFile(path, content, kReadCap)) {
        return;
    }
    const std::string_view text(content);
    std::size_t lineEnd = text.find('\n');
    const std::string_view header = text.substr(0, lineEnd);
    if (header.size() < kHeader.size() || header.substr(0, kHeader.size()) != kHeader) {
        return;
    }
    // The table grows with the entries read. Sized up front by the line count instead, a file
    // of blank or broken lines would cost memory for entries it does not hold.
    LoadedEntry entry;
    while (lineEnd != std::string_view::npos) {
        const std::size_t start = lineEnd + 1;
        lineEnd = text.find('\n', start);
        if (parseLine(text.substr(start, lineEnd == std::string_view::npos ? std::string_view::npos
                                                                           : lineEnd - start),
                      entry)) {
            // Later lines win over earlier ones.
            cache.entries.insert_or_assign(std::move(entry.first), std::move(entry.second));
        }
    }
}

bool saveHashCache(const HashCache& cache, const std::string& path) {
    std::string text;
    text.reserve(kHeader.size() + 1 + cache.entries.size() * 120);
    text.append(kHeader);
    text.push_back('\n');
    // In key order, which is mostly the manifest's: loaded back, the entries then lie in memory
    // in the order a verification looks them up.
    std::vector<const std::pair<const std::string, HashCacheEntry>*> sorted;
    sorted.reserve(cache.entries.size());
    for (const auto& item : cache.entries) {
        sorted.push_back(&item);
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* item : sorted) {
        const std::string& key = item->first;
        const HashCacheEntry& entry = item->second;
        text.append(std::to_string(entry.size));
        text.push_back('\t');
        text.append(std::to_string(entry.lastWriteTime));
        text.push_back('\t');
        text.append(entry.sha256);
        text.push_back('\t');
        text.append(key);
        text.push_back('\n');
    }
    return writeFileAtomic(path, text);
}

std::optional<HashCacheEntry> findHash(const HashCache& cache, const std::string& key) {
    const auto found = cache.entries.find(key);
    if (found == cache.entries.end()) {
        return std::nullopt;
    }
    return found->second;
}

void rememberHash(HashCache& cache, const std::string& relativePath, std::uint64_t size,
                  std::uint64_t lastWriteTime, const std::string& sha256) {
    const std::string key = hashCacheKey(relativePath);
    const auto found = cache.entries.find(key);
    if (found != cache.entries.end() && found->second.size == size &&
        found->second.lastWriteTime == lastWriteTime && found->second.sha256 == sha256) {
        return;
    }
    cache.entries[key] = HashCacheEntry{size, lastWriteTime, sha256};
    cache.changed = true;
}

bool forgetHash(HashCache& cache, const std::string& key) {
    return cache.entries.erase(key) > 0;
}

}  // namespace qm
