/*
 * Computes SHA-256 hash text for buffers and files, and decides whether a manifest signature
 * passes. Both sha256Hex overloads and sha256FileHex feed an os::Sha256 and turn its digest into
 * text with hashText; the file variant streams blocks through one buffer and reports each block to
 * the progress callback. The trusted key list is shared state behind a mutex: trustSigningKeys
 * replaces it, and trustedSigningKeys returns a copy, falling back to the build setting's keys
 * while the replacement is empty. verifyManifestSignature base64-decodes the text and hands the
 * bytes to verifySignatureBytes, which chooses the check by the signature's length.
 */
#include "launcher/update/integrity.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "launcher/build_settings.h"
#include "launcher/core/launcher_app.h"
#include "launcher/platform/crypto.h"
#include "launcher/platform/files.h"
#include "launcher/platform/system.h"

namespace qm {

namespace {

// The size of the single buffer sha256FileHex reads into, and so the largest byte count one
// HashProgress call reports.
constexpr std::size_t kHashBlockSize = 1048576;
constexpr const char* kUnsignedVariable = "QUILLMERE_LAUNCHER_ALLOW_UNSIGNED";

std::mutex trustedKeysMutex;
std::vector<SigningPublicKey> replacedKeys;  // empty: the build setting's list

// Succeeds only if both steps succeed; the && skips finish after a failed update.
bool digestOf(const void* data, std::size_t size, os::Sha256Digest& out) {
    os::Sha256 hash;
    return hash.update(data, size) && hash.finish(out);
}

}  // namespace

std::string hashText(const os::Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        // The high nibble comes first, so byte 0xA7 becomes "a7"; a 32-byte digest gives 64
        // lowercase digits, the form isHashText accepts.
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

bool isHashText(const std::string& text) {
    // Upper case is refused, so text from outside must be lowered first, as the manifest parser
    // does with asciiLower.
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char ch) {
               return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
           });
}

bool sha256Hex(const void* data, std::size_t size, std::string& out) {
    // Cleared first so that a failure leaves `out` empty rather than holding an earlier result.
    out.clear();
    os::Sha256Digest digest{};
    if (!digestOf(data, size, digest)) {
        return false;
    }
    out = hashText(digest);
    return true;
}

bool sha256Hex(const std::string& bytes, std::string& out) {
    return sha256Hex(bytes.data(), bytes.size(), out);
}

bool sha256FileHex(const std::string& path, std::string& out, const HashProgress& hashProgress) {
    out.clear();
    os::File file;
    if (!file.open(path, os::FileMode::ReadShared)) {
        return false;
    }
    os::Sha256 hash;
    if (!hash.ok()) {
        return false;
    }
    // One reused buffer keeps memory flat for files of any size.
    const auto buffer = std::make_unique<std::uint8_t[]>(kHashBlockSize);
    for (;;) {
        std::size_t got = 0;
        // A read error fails the digest: a hash of part of the file must not pass for the file's.
        if (!file.read(buffer.get(), kHashBlockSize, got)) {
            return false;
        }
        // A zero-byte read marks the end of the file; an empty file never enters the hashing and
        // yields the digest of zero bytes.
        if (got == 0) {
            break;
        }
        if (!hash.update(buffer.get(), got)) {
            return false;
        }
        // The callback sees each block only after it is hashed; its false abandons the digest and
        // leaves `out` empty.
        if (hashProgress && !hashProgress(got)) {
            return false;
        }
    }
    os::Sha256Digest digest{};
    if (!hash.finish(digest)) {
        return false;
    }
    out = hashText(digest);
    return true;
}

std::vector<SigningPublicKey> trustedSigningKeys() {
    std::lock_guard<std::mutex> lock(trustedKeysMutex);
    // trustSigningKeys({}) stores an empty vector, which is how the build setting's list is
    // restored.
    if (!replacedKeys.empty()) {
        return replacedKeys;
    }
    return {build::kUpdateSigningKeys.begin(), build::kUpdateSigningKeys.end()};
}

void trustSigningKeys(std::vector<SigningPublicKey> keys) {
    std::lock_guard<std::mutex> lock(trustedKeysMutex);
    replacedKeys = std::move(keys);
}

bool unsignedManifestsAllowed(bool fromLanHost) {
    // The LAN switch counts only for documents from the LAN host; otherwise the environment
    // decides, so "1" or "10" pass while "", "0" or "true" do not.
    if (fromLanHost && lanUnsignedAllowed.load(std::memory_order_relaxed)) {
        return true;
    }
    const std::optional<std::string> value = os::environmentVariable(kUnsignedVariable);
    return value.has_value() && !value->empty() && value->front() == '1';
}

bool verifySignatureBytes(const std::string& document, const std::vector<std::uint8_t>& signature,
                          bool fromLanHost) {
    if (signature.empty()) {
        return unsignedManifestsAllowed(fromLanHost);
    }
    if (signature.size() == 64) {
        os::Sha256Digest digest{};
        if (!digestOf(document.data(), document.size(), digest)) {
            return false;
        }
        // The copy is taken under the lock and then released, so the verifications below run
        // without holding the mutex.
        const std::vector<SigningPublicKey> keys = trustedSigningKeys();
        // The document is hashed once, and the same digest is tried against each key until one
        // verifies.
        return std::any_of(keys.begin(), keys.end(), [&](const SigningPublicKey& key) {
            return os::verifyEcdsaP256(key, digest, signature.data(), signature.size());
        });
    }
    // Any other length, such as 48 bytes, fails, and a 32-byte value is never even compared
    // outside development mode.
    if (signature.size() == 32 && unsignedManifestsAllowed(fromLanHost)) {
        // A development signature is the document's own digest.
        os::Sha256Digest digest{};
        if (!digestOf(document.data(), document.size(), digest)) {
            return false;
        }
        return std::equal(digest.begin(), digest.end(), signature.begin());
    }
    return false;
}

bool verifyManifestSignature(const std::string& document, const std::string& signatureText,
                             bool fromLanHost) {
    // Empty text is checked before decoding, so it follows the same policy as empty signature
    // bytes.
    if (signatureText.empty()) {
        return unsignedManifestsAllowed(fromLanHost);
    }
    std::vector<std::uint8_t> signature;
    // Text that is not base64 fails even in development mode.
    if (!os::base64Decode(signatureText, signature)) {
        return false;
    }
    return verifySignatureBytes(document, signature, fromLanHost);
}

}  // namespace qm
