#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launcher/platform/crypto.h"
#include "support/test_signer.h"
#include "support/test_support.h"

namespace qm::test {

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "test signer: %s\n", what);
    std::abort();
}

std::string base64(const unsigned char* data, std::size_t size) {
    static const char* const alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < size; i += 3) {
        const unsigned value = (data[i] << 16) | ((i + 1 < size ? data[i + 1] : 0) << 8) |
                               (i + 2 < size ? data[i + 2] : 0);
        out += alphabet[(value >> 18) & 63];
        out += alphabet[(value >> 12) & 63];
        out += i + 1 < size ? alphabet[(value >> 6) & 63] : '=';
        out += i + 2 < size ? alphabet[value & 63] : '=';
    }
    return out;
}

// An ECDSA P-256 provider and one key of it, both released at the end of their scope.
class CngKey {
  public:
    CngKey() {
        if (BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) !=
            0) {
            fail("no ECDSA P-256 provider");
        }
    }
    ~CngKey() {
        if (key_ != nullptr) {
            BCryptDestroyKey(key_);
        }
        BCryptCloseAlgorithmProvider(algorithm_, 0);
    }
    CngKey(const CngKey&) = delete;
    CngKey& operator=(const CngKey&) = delete;

    void import(std::vector<std::uint8_t>& privateBlob) {
        if (BCryptImportKeyPair(algorithm_, nullptr, BCRYPT_ECCPRIVATE_BLOB, &key_,
                                privateBlob.data(), static_cast<ULONG>(privateBlob.size()),
                                0) != 0) {
            fail("cannot import the key");
        }
    }
    void generate() {
        if (BCryptGenerateKeyPair(algorithm_, &key_, 256, 0) != 0 ||
            BCryptFinalizeKeyPair(key_, 0) != 0) {
            fail("cannot make a P-256 key");
        }
    }

    std::string sign(const std::string& document) const {
        os::Sha256 hasher;
        os::Sha256Digest digest;
        if (!hasher.update(document.data(), document.size()) || !hasher.finish(digest)) {
            fail("cannot hash");
        }
        unsigned char raw[64];
        ULONG written = 0;
        if (BCryptSignHash(key_, nullptr, digest.data(), static_cast<ULONG>(digest.size()), raw,
                           sizeof raw, &written, 0) != 0 ||
            written != sizeof raw) {
            fail("cannot sign");
        }
        return base64(raw, sizeof raw);
    }

    std::array<std::uint8_t, 64> publicKey() const {
        unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
        ULONG written = 0;
        if (BCryptExportKey(key_, nullptr, BCRYPT_ECCPUBLIC_BLOB, blob, sizeof blob, &written, 0) !=
                0 ||
            written != sizeof blob) {
            fail("cannot export the public key");
        }
        std::array<std::uint8_t, 64> point{};
        std::memcpy(point.data(), blob + sizeof(BCRYPT_ECCKEY_BLOB), point.size());
        return point;
    }

  private:
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_KEY_HANDLE key_ = nullptr;
};

// The SEC1 "EC PRIVATE KEY" of a P-256 key with its curve and public key has one fixed layout:
// the private scalar at offset 7, the uncompressed point (0x04, X, Y) at offset 56.
void readKey(std::vector<std::uint8_t>& blob) {
    const std::string pem = readText(developmentKeyPath());
    const std::string begin = "-----BEGIN EC PRIVATE KEY-----";
    const std::string end = "-----END EC PRIVATE KEY-----";
    const std::size_t from = pem.find(begin);
    const std::size_t to = pem.find(end);
    if (from == std::string::npos || to == std::string::npos) {
        fail("the development key is not an EC PRIVATE KEY");
    }
    std::vector<std::uint8_t> der;
    if (!os::base64Decode(pem.substr(from + begin.size(), to - from - begin.size()), der) ||
        der.size() != 121 || der[5] != 0x04 || der[6] != 32 || der[56] != 0x04) {
        fail("the development key has an unexpected layout");
    }
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 32};
    blob.resize(sizeof header + 96);
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, der.data() + 57, 64);      // X, Y
    std::memcpy(blob.data() + sizeof header + 64, der.data() + 7, 32);  // d
}

}  // namespace

std::string signWithDevelopmentKey(const std::string& document) {
    std::vector<std::uint8_t> blob;
    readKey(blob);
    CngKey key;
    key.import(blob);
    return key.sign(document);
}

struct GeneratedKey::State {
    CngKey key;
};

GeneratedKey::GeneratedKey() : state_(std::make_unique<State>()) {
    state_->key.generate();
}

GeneratedKey::~GeneratedKey() = default;

std::string GeneratedKey::sign(const std::string& document) const {
    return state_->key.sign(document);
}

std::array<std::uint8_t, 64> GeneratedKey::publicKey() const {
    return state_->key.publicKey();
}

}  // namespace qm::test
