// hashcache.txt. Whatever the file holds, every loaded entry has a lowercased key, a hash text of
// 64 lowercase hex digits and no other leftovers; memory follows the entries read, not the lines
// of the file; and what saveHashCache writes loads back to the same entries.

#include <cstdint>
#include <string>

#include "fuzz/support/check.h"
#include "fuzz/support/scratch.h"
#include "launcher/core/text.h"
#include "launcher/update/hash_cache.h"
#include "launcher/update/integrity.h"

namespace {

using qm::fuzz::printable;

// A key that ends in a carriage return cannot survive a line of its own: the reader takes that
// byte for half of a Windows line end. No file path ends so (paths hold no control bytes), so
// only a damaged file can hold such a key, and losing its last byte costs only a re-hash (the
// same goes for the key it then lands on).
bool survivesALine(const std::string& key) {
    return key.back() != '\r';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const qm::fuzz::ScratchFolder stateFolder("hash-cache");
    const std::string path =
        stateFolder.write("hashcache.txt", std::string(reinterpret_cast<const char*>(data), size));

    qm::HashCache cache;
    cache.changed = true;
    qm::loadHashCache(cache, path);
    FUZZ_CHECK(!cache.changed, "loading left the cache marked as changed");
    // The table grows with what it holds; a rough bound, far below one bucket per line.
    FUZZ_CHECK(cache.entries.bucket_count() <= 4 * cache.entries.size() + 64,
               std::to_string(cache.entries.bucket_count()) + " buckets for " +
                   std::to_string(cache.entries.size()) + " entries");
    for (const auto& [key, entry] : cache.entries) {
        FUZZ_CHECK(!key.empty() && key == qm::asciiLower(key), "key " + printable(key));
        FUZZ_CHECK(qm::isHashText(entry.sha256) && entry.sha256 == qm::asciiLower(entry.sha256),
                   "hash " + printable(entry.sha256) + " of " + printable(key));
    }

    const std::string copy = stateFolder.pathOf("saved.txt");
    FUZZ_CHECK(qm::saveHashCache(cache, copy), "cannot save to " + copy);
    qm::HashCache reloaded;
    qm::loadHashCache(reloaded, copy);
    std::size_t comparable = 0;
    for (const auto& [key, entry] : cache.entries) {
        if (!survivesALine(key) || cache.entries.count(key + '\r') != 0) {
            continue;
        }
        ++comparable;
        const auto found = reloaded.entries.find(key);
        FUZZ_CHECK(found != reloaded.entries.end(), "entry " + printable(key) + " lost on saving");
        FUZZ_CHECK(found->second.size == entry.size &&
                       found->second.lastWriteTime == entry.lastWriteTime &&
                       found->second.sha256 == entry.sha256,
                   "entry " + printable(key) + " changed on saving");
    }
    FUZZ_CHECK(
        reloaded.entries.size() <= cache.entries.size() && reloaded.entries.size() >= comparable,
        "saving added entries");
    return 0;
}
