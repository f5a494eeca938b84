#include <openssl/bn.h>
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

}  // namespace

std::string signWithDevelopmentKey(const std::string& document) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(developmentKeyPath().c_str(), "rb"),
                                               std::fclose);
    if (!file) {
        fail("cannot open the development key");
    }
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
        PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key) {
        fail("cannot read the development key");
    }
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t derSize = 0;
    if (!context ||
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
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

}  // namespace qm::test
