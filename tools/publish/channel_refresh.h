#pragma once
// `refresh`: signs a channel's manifests again with a new generatedAt and "expires", keeping
// every other byte of the channel, so that a scheduled job keeps a channel from expiring. The
// refreshed channel is swapped in whole, as `build` does.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tools/publish/signing.h"

namespace qm::publish {

struct RefreshOptions {
    std::string outRoot;
    std::string channel;
    std::string keyPath;
    std::int32_t expiresInDays = 0;
    std::string generatedAt;  // empty: SOURCE_DATE_EPOCH, else now
    // Keys the current signatures may verify with besides the signing key's own (the previous
    // key while a service moves to a new one).
    std::vector<PublicKey> previousKeys;
};

// False with a message; the channel stays as it was. Manifests whose current signature no
// trusted key verifies are refused: a refresh must never sign what the service did not.
bool refreshChannel(const RefreshOptions& options, std::ostream& out, std::string& error);

}  // namespace qm::publish
