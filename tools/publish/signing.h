#pragma once
// The service's ECDSA P-256 key: creation, loading, signing and checking of signature files.
// A signature file is the base64 text of the raw 64-byte r||s over the document's exact bytes.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qm::publish {

// X then Y of a P-256 public key.
using PublicKey = std::array<std::uint8_t, 64>;

class SigningKey {
  public:
    SigningKey();
    ~SigningKey();
    SigningKey(SigningKey&& other) noexcept;
    SigningKey& operator=(SigningKey&& other) noexcept;
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    bool isLoaded() const;
    // X then Y as 128 lowercase hex digits; empty when no key is loaded.
    std::string publicKeyHex() const;
    // Base64 of r||s over SHA-256 of `document`; false with a message on failure.
    bool signDocument(const std::string& document, std::string& signatureText,
                      std::string& error) const;

    struct Handle;

  private:
    friend bool loadSigningKey(const std::string&, SigningKey&, std::string&);
    friend bool generateSigningKey(const std::string&, std::string&, std::string&);
    std::unique_ptr<Handle> handle_;
};

// Reads a PEM private key and accepts only P-256. Messages never contain key material.
bool loadSigningKey(const std::string& pemPath, SigningKey& out, std::string& error);
// Writes a new key to `pemPath` (mode 0600; an existing file is never replaced).
bool generateSigningKey(const std::string& pemPath, std::string& publicKeyHex, std::string& error);

// 128 hex digits to the 64 key bytes.
bool parsePublicKeyHex(const std::string& hex, PublicKey& out);
// True when `signatureText` is the base64 of a valid raw r||s signature of `document`.
bool verifyDocumentSignature(const PublicKey& publicKey, const std::string& document,
                             const std::string& signatureText);
// The same with any of `keys`, as a launcher that trusts them all checks it.
bool verifiedByAnyKey(const std::vector<PublicKey>& keys, const std::string& document,
                      const std::string& signatureText);

}  // namespace qm::publish
