#pragma once
// `release`: makes the release staged by `build --upcoming` current. Its objects are already in
// the channel; the channel folder is assembled anew from them and from the entry texts the
// record keeps (files/ and patches/ unless it was built without them, the manifests and their
// signatures, changelog.json, delta/, releases.json, and version.json last) and swapped in whole,
// which also takes the upcoming manifest away. The result is the folder a direct build of the
// same release would have made.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace qm::publish {

// A staged manifest that expires within this many seconds of the release is not made current
// as it is: players would be refused it soon after.
inline constexpr std::int64_t kReleaseExpiryMargin = 24 * 60 * 60;

struct ReleaseOptions {
    std::string outRoot;
    std::string channel;
    std::int32_t build = 0;
    std::int64_t nowUtcSeconds = 0;
    // Given together: the manifests are signed again with a new generatedAt and an expiry this
    // many days later as they are made current.
    std::string keyPath;
    std::optional<std::int32_t> expiresInDays;
    std::string generatedAt;  // empty: SOURCE_DATE_EPOCH, else now
};

// False with a message; the channel then stays as it was, the staged release with it.
bool releaseChannel(const ReleaseOptions& options, std::ostream& out, std::string& error);

}  // namespace qm::publish
