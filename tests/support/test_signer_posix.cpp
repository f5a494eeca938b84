#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "support/test_signer.h"

namespace qm::test {

namespace {

using Pkey = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "test signer: %s\n", what);
    std::abort();
}

std::string base64(const unsigned char* data, std::size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::string signWith(EVP_PKEY* key, const std::string& document) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t derSize = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &derSize,
                       reinterpret_cast<const unsigned char*>(document.data()),
                       document.size()) != 1) {
        fail("cannot start signing");
    }
    std::vector<unsigned char> der(derSize);
    if (EVP_DigestSign(context.get(), der.data(), &derSize,
                       reinterpret_cast<const unsigned char*>(document.data()),
                       document.size()) != 1) {
        fail("cannot sign");
    }
    const unsigned char* cursor = der.data();
    std::unique_ptr<ECDSA_SIG, void (*)(ECDSA_SIG*)> signature(
        d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derSize)), ECDSA_SIG_free);
    if (!signature) {
        fail("cannot decode the signature");
    }
    unsigned char raw[64];
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), raw, 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), raw + 32, 32) != 32) {
        fail("cannot convert the signature");
    }
    return base64(raw, sizeof raw);
}

}  // namespace

std::string signWithDevelopmentKey(const std::string& document) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(developmentKeyPath().c_str(), "rb"),
                                               std::fclose);
    if (!file) {
        fail("cannot open the development key");
    }
    Pkey key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key) {
        fail("cannot read the development key");
    }
    return signWith(key.get(), document);
}

struct GeneratedKey::State {
    Pkey key{nullptr, EVP_PKEY_free};
};

GeneratedKey::GeneratedKey() : state_(std::make_unique<State>()) {
    state_->key.reset(EVP_EC_gen("P-256"));
    if (!state_->key) {
        fail("cannot make a P-256 key");
    }
}

GeneratedKey::~GeneratedKey() = default;

std::string GeneratedKey::sign(const std::string& document) const {
    return signWith(state_->key.get(), document);
}

std::array<std::uint8_t, 64> GeneratedKey::publicKey() const {
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    std::array<std::uint8_t, 64> point{};
    const bool ok = EVP_PKEY_get_bn_param(state_->key.get(), OSSL_PKEY_PARAM_EC_PUB_X, &x) == 1 &&
                    EVP_PKEY_get_bn_param(state_->key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, &y) == 1 &&
                    BN_bn2binpad(x, point.data(), 32) == 32 &&
                    BN_bn2binpad(y, point.data() + 32, 32) == 32;
    BN_free(x);
    BN_free(y);
    if (!ok) {
        fail("cannot read the public key");
    }
    return point;
}

}  // namespace qm::test
