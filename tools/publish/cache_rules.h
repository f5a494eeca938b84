#pragma once
// How long caches may keep what a channel serves: an object (objects/<h0h1>/<sha256>) never
// stands for other bytes, so it is kept for a year without asking again; everything else (the
// entry documents, and the legacy files/ and patches/ names, which change in place) is asked
// for again each time.

#include <string>

namespace qm::publish {

inline constexpr const char* kObjectCacheControl = "public, max-age=31536000, immutable";
inline constexpr const char* kEntryCacheControl = "no-cache";

// `path`: a URL path or store key, ending in ".../objects/<h0h1>/<sha256>" for an object.
bool isObjectPath(const std::string& path);
const char* cacheControlFor(const std::string& path);

}  // namespace qm::publish
