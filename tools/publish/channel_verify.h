#pragma once
// `verify`: checks a published channel the way a launcher would see it — signatures, the
// manifests' channel and expiry, every file's size and SHA-256, compressed copies decoded and
// compared, bundles cut at their member sizes.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tools/publish/signing.h"

namespace qm::publish {

struct VerifyOptions {
    std::string outRoot;
    std::string channel;
    // A signature passes when any of these verifies it, as with a launcher that trusts them all.
    std::vector<PublicKey> publicKeys;
    bool allowUnsigned = false;
    std::int64_t nowUtcSeconds = 0;  // a manifest past its "expires" at this moment is a problem
};

// Prints every problem found; true only when there is none.
bool verifyChannel(const VerifyOptions& options, std::ostream& out);

}  // namespace qm::publish
