#pragma once
// SHA-256 hash text of buffers and files, and the signature policy for manifests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/platform/crypto.h"

namespace qm {

// Called after each hashed block with that block's byte count (a delta); false stops hashing.
using HashProgress = std::function<bool(std::uint64_t bytes)>;

// True for hash text: exactly 64 characters, each 0-9 or a-f (upper case does not count).
bool isHashText(const std::string& text);

// The hash text of a digest (from an incremental os::Sha256).
std::string hashText(const os::Sha256Digest& digest);

// Hash text: 64 lowercase hex digits. False only when the crypto library fails.
bool sha256Hex(const void* data, std::size_t size, std::string& out);
bool sha256Hex(const std::string& bytes, std::string& out);

// Hash text of a file's contents, read in 1 MiB blocks. False when the file cannot be opened or
// read, the crypto library fails, or `hashProgress` asks to stop.
bool sha256FileHex(const std::string& path, std::string& out,
                   const HashProgress& hashProgress = {});

// An update service public key: X then Y of its P-256 point.
using SigningPublicKey = std::array<std::uint8_t, 64>;

// The keys a manifest signature may verify with: the build setting's list, unless
// trustSigningKeys replaced it.
std::vector<SigningPublicKey> trustedSigningKeys();
// Replaces the trusted keys for the rest of the process (the key-rotation tests trust keys they
// make at run time); an empty list restores the build setting's.
void trustSigningKeys(std::vector<SigningPublicKey> keys);

// The signature policy for a document and the text of its ".sig": a valid ECDSA P-256 signature
// by any trusted key always passes; an empty signature, or one that is the document's
// own SHA-256, passes only in development mode; text that is not base64 never passes.
// `fromLanHost` false: the document did not come from the configured LAN host itself (a redirect
// took it elsewhere), so the LAN switch does not count for it.
bool verifyManifestSignature(const std::string& document, const std::string& signatureText,
                             bool fromLanHost = true);
// The same decision on already decoded signature bytes.
bool verifySignatureBytes(const std::string& document, const std::vector<std::uint8_t>& signature,
                          bool fromLanHost = true);

// Development mode: the LAN switch (unless `fromLanHost` is false), or
// QUILLMERE_LAUNCHER_ALLOW_UNSIGNED beginning with the digit 1 (read at every call, so a change
// while the launcher runs counts at the next check).
bool unsignedManifestsAllowed(bool fromLanHost = true);

}  // namespace qm
