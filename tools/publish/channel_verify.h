#pragma once
// `verify`: checks a published channel the way a launcher would see it — signatures, every file's
// size and SHA-256, compressed copies decoded and compared, bundles cut at their member sizes.

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

namespace qm::publish {

struct VerifyOptions {
    std::string outRoot;
    std::string channel;
    std::array<std::uint8_t, 64> publicKey{};
    bool allowUnsigned = false;
};

// Prints every problem found; true only when there is none.
bool verifyChannel(const VerifyOptions& options, std::ostream& out);

}  // namespace qm::publish
