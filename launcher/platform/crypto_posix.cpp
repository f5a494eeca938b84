/*
 * Implements the crypto.h functions with OpenSSL's EVP interface. Each OpenSSL object sits in a
 * unique_ptr whose deleter type calls that object's free function, so every early return releases
 * what was already made. Sha256 wraps one EVP_MD_CTX and an ok flag that turns false for good
 * after any failure or after finish. verifyEcdsaP256 builds the public key from X||Y through an
 * OSSL_PARAM list, re-encodes the raw r||s signature as DER, and checks it against the digest with
 * EVP_PKEY_verify. base64Decode is written by hand to follow the Windows decoder's rules.
 */
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "launcher/platform/crypto.h"

namespace qm::os {

namespace {

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct ParamBldDeleter {
    void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamDeleter {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
struct EcdsaSigDeleter {
    void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};
struct BnDeleter {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// The public key as an EVP_PKEY from its uncompressed point 04 || X || Y on P-256.
PkeyPtr importP256PublicKey(const std::array<std::uint8_t, 64>& xy) {
    // Byte 0 is 0x04, the uncompressed-point prefix; X fills bytes 1 to 32 and Y bytes 33 to 64.
    std::array<unsigned char, 65> point{};
    point[0] = 0x04;
    std::copy(xy.begin(), xy.end(), point.begin() + 1);

    std::unique_ptr<OSSL_PARAM_BLD, ParamBldDeleter> bld(OSSL_PARAM_BLD_new());
    // "prime256v1" is OpenSSL's name for the P-256 curve.
    if (!bld ||
        OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) !=
            1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                         point.size()) != 1) {
        return nullptr;
    }
    std::unique_ptr<OSSL_PARAM, ParamDeleter> params(OSSL_PARAM_BLD_to_param(bld.get()));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) {
        return nullptr;
    }
    EVP_PKEY* key = nullptr;
    // fromdata checks that the point lies on the curve.
    if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return nullptr;
    }
    // The caller owns the key; PkeyDeleter frees it.
    return PkeyPtr(key);
}

// OpenSSL verifies DER-encoded signatures; the wire form is the raw r || s pair.
bool rawSignatureToDer(const std::uint8_t* signature, std::vector<unsigned char>& der) {
    // Each half is read as a 32-byte big-endian integer: r from bytes 0 to 31, s from bytes 32 to
    // 63.
    std::unique_ptr<BIGNUM, BnDeleter> r(BN_bin2bn(signature, 32, nullptr));
    std::unique_ptr<BIGNUM, BnDeleter> s(BN_bin2bn(signature + 32, 32, nullptr));
    std::unique_ptr<ECDSA_SIG, EcdsaSigDeleter> sig(ECDSA_SIG_new());
    // When set0 fails, r and s are still owned by their unique_ptrs and freed on return.
    if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
        return false;
    }
    // The signature object owns r and s from here on.
    r.release();
    s.release();
    // The first call, with no output, only measures the DER length. The second call writes the
    // bytes and moves cursor. The length varies, because DER drops leading zero bytes and adds one
    // 0x00 byte before a value whose top bit is set.
    const int length = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (length <= 0) {
        return false;
    }
    der.resize(static_cast<std::size_t>(length));
    unsigned char* cursor = der.data();
    return i2d_ECDSA_SIG(sig.get(), &cursor) == length;
}

// Maps the standard alphabet to 0 to 63, so 'a' gives 26 and '9' gives 61. Every other character
// gives -1, including '=', '-' and '_'.
int base64Value(char ch) {
    if (ch >= 'A' && ch <= 'Z') {
        return ch - 'A';
    }
    if (ch >= 'a' && ch <= 'z') {
        return ch - 'a' + 26;
    }
    if (ch >= '0' && ch <= '9') {
        return ch - '0' + 52;
    }
    if (ch == '+') {
        return 62;
    }
    if (ch == '/') {
        return 63;
    }
    return -1;
}

}  // namespace

struct Sha256::State {
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx;
    // False after a failed construction or any failed call, and never set back to true.
    bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx.reset(EVP_MD_CTX_new());
    state_->ok = state_->ctx && EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

bool Sha256::ok() const {
    return state_->ok;
}

bool Sha256::update(const void* data, std::size_t size) {
    if (!state_->ok) {
        return false;
    }
    // A size of 0 succeeds without calling OpenSSL, so data is not used then.
    if (size > 0 && EVP_DigestUpdate(state_->ctx.get(), data, size) != 1) {
        state_->ok = false;
    }
    return state_->ok;
}

bool Sha256::finish(Sha256Digest& out) {
    if (!state_->ok) {
        return false;
    }
    unsigned int length = 0;
    // Success also needs exactly 32 digest bytes.
    state_->ok =
        EVP_DigestFinal_ex(state_->ctx.get(), out.data(), &length) == 1 && length == out.size();
    // A finished context cannot take more data.
    const bool result = state_->ok;
    // After finish, update and finish both return false; each digest needs a new Sha256.
    state_->ok = false;
    return result;
}

bool verifyEcdsaP256(const std::array<std::uint8_t, 64>& publicKey, const Sha256Digest& digest,
                     const std::uint8_t* signature, std::size_t signatureSize) {
    // Only the fixed 64-byte raw form is accepted. A DER signature of about 70 bytes is refused
    // before any key is imported.
    if (signature == nullptr || signatureSize != 64) {
        return false;
    }
    const PkeyPtr key = importP256PublicKey(publicKey);
    if (!key) {
        return false;
    }
    std::vector<unsigned char> der;
    if (!rawSignatureToDer(signature, der)) {
        return false;
    }
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) {
        return false;
    }
    // The digest is passed as the already-hashed message. EVP_PKEY_verify gives 1 for a match, 0
    // for a mismatch and a negative value for an error; only 1 counts.
    return EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
}

bool base64Decode(const std::string& text, std::vector<std::uint8_t>& out) {
    // The rules of CryptStringToBinaryA with CRYPT_STRING_BASE64, so that a signature file
    // is read alike on every platform: standard alphabet; blanks, tabs, CR and LF anywhere are
    // skipped; padding is optional, but when present it must complete the last group, and
    // once it starts only '=' and blanks may follow. A final group of one character carries no
    // whole byte and is refused.
    out.clear();
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t group = 0;
    int groupCount = 0;
    int padding = 0;
    for (const char ch : text) {
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
            continue;
        }
        if (ch == '=') {
            // An '=' is counted wherever it stands; any alphabet character after it fails at the
            // next check.
            ++padding;
            continue;
        }
        const int value = base64Value(ch);
        if (value < 0 || padding > 0) {
            out.clear();
            return false;
        }
        // Each character adds 6 bits, so four characters fill 24 bits and give three bytes.
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++groupCount == 4) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            groupCount = 0;
        }
    }
    // Padding that starts inside a group must complete it: "QQ=" has 2 + 1 < 4 and is refused,
    // while "QQ==" passes.
    if (groupCount != 0 && padding > 0 && groupCount + padding < 4) {
        out.clear();
        return false;
    }
    // A single character holds only 6 bits, less than one byte.
    if (groupCount == 1) {
        out.clear();
        return false;
    }
    if (groupCount == 2) {
        // Two characters give 12 bits, of which the top 8 are one byte. "QQ" gives a group of
        // 1040, and 1040 >> 4 = 65.
        out.push_back(static_cast<std::uint8_t>(group >> 4));
    } else if (groupCount == 3) {
        // Three characters give 18 bits, of which bits 17 to 10 and 9 to 2 are two bytes. "QUI"
        // gives a group of 66824, which yields 65 and 66.
        out.push_back(static_cast<std::uint8_t>(group >> 10));
        out.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    return true;
}

}  // namespace qm::os
