/*
 * Decides whether a path names a content-addressed object and picks the cache header from that. An
 * object path gets the long, immutable header, and any other path gets the no-cache one.
 */
#include "tools/publish/cache_rules.h"

#include "launcher/update/integrity.h"

namespace qm::publish {

bool isObjectPath(const std::string& path) {
    constexpr std::size_t kHashLength = 64;
    const std::string folder = "objects/";
    // folder + "ab/" + hash, at the start or after a '/'.
    const std::size_t tail = folder.size() + 3 + kHashLength;
    if (path.size() < tail) {
        return false;
    }
    // Example: with "objects/" at 8 characters, tail is 8 + 3 + 64 = 75. A 75-character path
    // starts at 0, and a longer one needs a '/' just before start; the two folder letters must
    // equal the hash's first two.
    const std::size_t start = path.size() - tail;
    const std::string hash = path.substr(path.size() - kHashLength);
    return (start == 0 || path[start - 1] == '/') &&
           path.compare(start, folder.size(), folder) == 0 && isHashText(hash) &&
           path.compare(start + folder.size(), 2, hash, 0, 2) == 0 &&
           path[start + folder.size() + 2] == '/';
}

const char* cacheControlFor(const std::string& path) {
    return isObjectPath(path) ? kObjectCacheControl : kEntryCacheControl;
}

}  // namespace qm::publish
