// Fresh signatures made with the development key through OpenSSL, beside the fixed one that both
// platforms check.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "launcher/update/integrity.h"

namespace qm {
namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

std::unique_ptr<EVP_PKEY, PkeyDeleter> loadDevelopmentKey() {
    const std::string path =
        std::string(QM_SOURCE_DIR) + "/keys/development-and-tests-only/update-signing-key.pem";
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return nullptr;
    }
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    return std::unique_ptr<EVP_PKEY, PkeyDeleter>(key);
}

// Signs SHA-256 of the document and returns r || s, each 32 bytes big-endian.
std::vector<std::uint8_t> signRaw(EVP_PKEY* key, const std::string& document, int& shortIntegers) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::vector<unsigned char> der(80);
    std::size_t derSize = der.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), der.data(), &derSize,
                       reinterpret_cast<const unsigned char*>(document.data()),
                       document.size()) != 1) {
        return {};
    }
    const unsigned char* cursor = der.data();
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
        d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derSize)), ECDSA_SIG_free);
    if (!sig) {
        return {};
    }
    std::vector<std::uint8_t> raw(64);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw.data() + 32, 32);
    shortIntegers += (raw[0] == 0 || raw[32] == 0) ? 1 : 0;
    return raw;
}

TEST(VerifySignatureBytesPosix, AcceptsFreshSignaturesIncludingShortIntegers) {
    const auto key = loadDevelopmentKey();
    ASSERT_TRUE(key) << "development key not readable";
    // r or s below 2^248 (a leading zero byte) turns up about once in 128 signatures; such
    // values must survive the raw-to-DER conversion.
    int shortIntegers = 0;
    int signatures = 0;
    while ((shortIntegers == 0 || signatures < 8) && signatures < 4000) {
        const std::string document = "{\"build\":" + std::to_string(signatures) + "}";
        const std::vector<std::uint8_t> raw = signRaw(key.get(), document, shortIntegers);
        ASSERT_EQ(raw.size(), 64u);
        ASSERT_TRUE(verifySignatureBytes(document, raw)) << document;
        ASSERT_FALSE(verifySignatureBytes(document + " ", raw)) << document;
        ++signatures;
    }
    EXPECT_GT(shortIntegers, 0);
}

}  // namespace
}  // namespace qm
