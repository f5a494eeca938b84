/*
 * Implements the crypto.h functions with Windows CNG for hashing and signature checks, and with
 * CryptStringToBinaryA for base64. AlgorithmProvider and KeyHandle each own one CNG handle and
 * close it in their destructor; a null handle stands for a failed open. Sha256::State holds a
 * provider and a hash object. The hash is destroyed in ~State's body, before the provider member
 * that made it. verifyEcdsaP256 packs the key into a BCRYPT_ECCKEY_BLOB, imports it and verifies
 * the raw r||s signature directly, with no DER conversion.
 */
#include <windows.h>
// windows.h first: the CNG and CryptoAPI headers rely on its types.
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstring>
#include <limits>

#include "launcher/platform/crypto.h"

namespace qm::os {

namespace {

bool succeeded(NTSTATUS status) {
    // NTSTATUS values of zero and above mean success or information; negative values are errors.
    return status >= 0;
}

class AlgorithmProvider {
  public:
    explicit AlgorithmProvider(LPCWSTR algorithm) {
        if (!succeeded(::BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0))) {
            // Reset to null so that get() and the destructor treat a failed open as no provider.
            handle_ = nullptr;
        }
    }
    ~AlgorithmProvider() {
        if (handle_ != nullptr) {
            ::BCryptCloseAlgorithmProvider(handle_, 0);
        }
    }
    AlgorithmProvider(const AlgorithmProvider&) = delete;
    AlgorithmProvider& operator=(const AlgorithmProvider&) = delete;

    BCRYPT_ALG_HANDLE get() const { return handle_; }

  private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

class KeyHandle {
  public:
    KeyHandle() = default;
    ~KeyHandle() {
        if (handle_ != nullptr) {
            ::BCryptDestroyKey(handle_);
        }
    }
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;

    // Gives CNG the address to store a new key handle into; the key is destroyed with this object.
    BCRYPT_KEY_HANDLE* out() { return &handle_; }
    BCRYPT_KEY_HANDLE get() const { return handle_; }

  private:
    BCRYPT_KEY_HANDLE handle_ = nullptr;
};

}  // namespace

struct Sha256::State {
    // Declared first among the members, so it is destroyed last, after ~State has released the
    // hash.
    AlgorithmProvider provider{BCRYPT_SHA256_ALGORITHM};
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = false;

    ~State() {
        if (hash != nullptr) {
            ::BCryptDestroyHash(hash);
        }
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (state_->provider.get() == nullptr) {
        return;
    }
    DWORD digestLength = 0;
    ULONG got = 0;
    // The provider must report a 32-byte digest before any hash object is made.
    if (!succeeded(::BCryptGetProperty(state_->provider.get(), BCRYPT_HASH_LENGTH,
                                       reinterpret_cast<PUCHAR>(&digestLength),
                                       sizeof(digestLength), &got, 0)) ||
        digestLength != sizeof(Sha256Digest)) {
        return;
    }
    // No hash object buffer and no secret: CNG allocates the object itself.
    if (!succeeded(
            ::BCryptCreateHash(state_->provider.get(), &state_->hash, nullptr, 0, nullptr, 0, 0))) {
        // Reset to null so that ~State does not destroy a handle that was never created.
        state_->hash = nullptr;
        return;
    }
    state_->ok = true;
}

Sha256::~Sha256() = default;

bool Sha256::ok() const {
    return state_->ok;
}

bool Sha256::update(const void* data, std::size_t size) {
    if (!state_->ok) {
        return false;
    }
    // BCryptHashData takes a 32-bit length; larger buffers go in slices.
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // Slices are 2^30 bytes, so a 3 GiB buffer takes three calls.
        const ULONG slice = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        // The const_cast is needed only because BCryptHashData's input parameter has a non-const
        // pointer type.
        if (!succeeded(::BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), slice, 0))) {
            state_->ok = false;
            return false;
        }
        bytes += slice;
        size -= slice;
    }
    return true;
}

bool Sha256::finish(Sha256Digest& out) {
    if (!state_->ok) {
        return false;
    }
    // A finished hash object cannot take more data.
    state_->ok = false;
    return succeeded(
        ::BCryptFinishHash(state_->hash, out.data(), static_cast<ULONG>(out.size()), 0));
}

bool verifyEcdsaP256(const std::array<std::uint8_t, 64>& publicKey, const Sha256Digest& digest,
                     const std::uint8_t* signature, std::size_t signatureSize) {
    if (signature == nullptr || signatureSize != 64) {
        return false;
    }
    // A provider is opened and closed for each verification.
    AlgorithmProvider provider(BCRYPT_ECDSA_P256_ALGORITHM);
    if (provider.get() == nullptr) {
        return false;
    }
    // BCRYPT_ECCKEY_BLOB header (magic, key length 32) followed by X and Y.
    std::array<std::uint8_t, sizeof(BCRYPT_ECCKEY_BLOB) + 64> blob{};
    BCRYPT_ECCKEY_BLOB header{};
    header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    // cbKey is the size of one coordinate in bytes; X and Y follow the header in that order.
    header.cbKey = 32;
    std::memcpy(blob.data(), &header, sizeof(header));
    std::memcpy(blob.data() + sizeof(header), publicKey.data(), publicKey.size());

    KeyHandle key;
    if (!succeeded(::BCryptImportKeyPair(provider.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, key.out(),
                                         blob.data(), static_cast<ULONG>(blob.size()), 0))) {
        return false;
    }
    // Copies are made because BCryptVerifySignature takes non-const pointers.
    Sha256Digest digestCopy = digest;
    std::array<std::uint8_t, 64> signatureCopy{};
    std::memcpy(signatureCopy.data(), signature, signatureCopy.size());
    // No padding info is passed, as ECDSA uses none. The digest is checked as given, and CNG takes
    // the signature in the raw 64-byte r||s form.
    return succeeded(::BCryptVerifySignature(
        key.get(), nullptr, digestCopy.data(), static_cast<ULONG>(digestCopy.size()),
        signatureCopy.data(), static_cast<ULONG>(signatureCopy.size()), 0));
}

bool base64Decode(const std::string& text, std::vector<std::uint8_t>& out) {
    out.clear();
    if (text.empty()) {
        // A length of 0 would make the decoder look for a terminating NUL instead.
        return true;
    }
    // Longer text cannot be passed to CryptStringToBinaryA's 32-bit length parameter.
    if (text.size() > std::numeric_limits<DWORD>::max()) {
        return false;
    }
    const auto length = static_cast<DWORD>(text.size());
    DWORD size = 0;
    // The first call, with no buffer, only reports the decoded size in size.
    if (!::CryptStringToBinaryA(text.data(), length, CRYPT_STRING_BASE64, nullptr, &size, nullptr,
                                nullptr)) {
        return false;
    }
    // Nothing to decode; out stays empty.
    if (size == 0) {
        return true;
    }
    out.resize(size);
    if (!::CryptStringToBinaryA(text.data(), length, CRYPT_STRING_BASE64, out.data(), &size,
                                nullptr, nullptr)) {
        out.clear();
        return false;
    }
    // The second call sets size to the bytes actually written, which may be fewer than reported.
    out.resize(size);
    return true;
}

}  // namespace qm::os
