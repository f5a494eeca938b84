#pragma once
// SHA-256, ECDSA P-256 verification and base64 decoding of the operating system's crypto library
// (CNG and CryptStringToBinaryA on Windows, OpenSSL libcrypto elsewhere).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qm::os {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256. A failure of the crypto library makes ok() false and finish() fail.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    bool ok() const;
    bool update(const void* data, std::size_t size);
    bool finish(Sha256Digest& out);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Verifies a raw r||s signature (64 bytes) over a SHA-256 digest with the public key X||Y
// (64 bytes, big-endian coordinates). False on any failure.
bool verifyEcdsaP256(const std::array<std::uint8_t, 64>& publicKey, const Sha256Digest& digest,
                     const std::uint8_t* signature, std::size_t signatureSize);

// Standard base64 with the whitespace tolerance of CryptStringToBinaryA (CRYPT_STRING_BASE64).
bool base64Decode(const std::string& text, std::vector<std::uint8_t>& out);

}  // namespace qm::os
