/*
 * Loads, creates and uses ECDSA P-256 keys through OpenSSL to sign documents and check their
 * signatures, with a signature carried as base64 text of the 64-byte r||s pair and a public key as
 * 128 hex characters of its X||Y coordinates. SigningKey keeps the OpenSSL key behind a Handle
 * that only loadSigningKey fills; signDocument signs through signDeterministic and base64-encodes
 * the result. verifyDocumentSignature rebuilds a public key from the raw coordinates, turns r||s
 * into DER and lets EVP_DigestVerify hash and check the document. The deleter types let unique_ptr
 * release each OpenSSL object on every early return.
 */
#include "tools/publish/signing.h"

#include "tools/publish/digest.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <vector>

namespace qm::publish {

namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct SigDeleter {
    void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};
struct BnDeleter {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The curve name may come back under several aliases; the length written is used, so a shorter
// name is compared exactly.
bool isP256(EVP_PKEY* key) {
    if (EVP_PKEY_is_a(key, "EC") != 1) {
        return false;
    }
    char group[64] = {};
    std::size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                       &length) != 1) {
        return false;
    }
    const std::string name(group, length);
    return name == "prime256v1" || name == "P-256" || name == "secp256r1";
}

// Each coordinate is left-padded to 32 bytes, so one with leading zero bytes still fills its half;
// the result is 128 hex characters, the form parsePublicKeyHex reads, or empty on failure.
std::string publicHexOf(EVP_PKEY* key) {
    BIGNUM* rawX = nullptr;
    BIGNUM* rawY = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &rawX);
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &rawY);
    std::unique_ptr<BIGNUM, BnDeleter> x(rawX);
    std::unique_ptr<BIGNUM, BnDeleter> y(rawY);
    if (!x || !y) {
        return {};
    }
    std::uint8_t bytes[64];
    if (BN_bn2binpad(x.get(), bytes, 32) != 32 || BN_bn2binpad(y.get(), bytes + 32, 32) != 32) {
        return {};
    }
    return hexText(bytes, sizeof bytes);
}

std::string base64Encode(const std::uint8_t* data, std::size_t size) {
    // Four characters per three input bytes rounded up, plus one for the terminator
    // EVP_EncodeBlock writes and the resize then drops. Example: 64 bytes give 4 * 22 + 1 = 89,
    // and 88 are kept.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return out;
}

// Whitespace is removed first so wrapped text is accepted; the rest must come in whole groups of
// 4. Example: a signature's 88 characters fill a 66-byte buffer, and its trailing "==" brings the
// size to 64.
bool base64Decode(const std::string& text, std::vector<std::uint8_t>& out) {
    std::string compact;
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            compact.push_back(c);
        }
    }
    if (compact.empty() || compact.size() % 4 != 0) {
        return false;
    }
    out.assign(compact.size() / 4 * 3, 0);
    const int got =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(compact.data()),
                        static_cast<int>(compact.size()));
    if (got < 0) {
        return false;
    }
    std::size_t size = static_cast<std::size_t>(got);
    // EVP_DecodeBlock keeps the bytes that padding stands for; drop them.
    if (compact.back() == '=') {
        --size;
        if (compact[compact.size() - 2] == '=') {
            --size;
        }
    }
    out.resize(size);
    return true;
}

// ECDSA with the nonce derived from the key and the message (RFC 6979, HMAC-SHA256), so that
// the same manifest signed twice gives the same .sig and channel builds stay byte-identical.
// OpenSSL 3.0 offers no deterministic nonce, so the signature is computed here with its BIGNUM
// and EC_POINT arithmetic. Output: raw r||s, the form the launcher verifies.
bool signDeterministic(EVP_PKEY* key, const std::string& document, std::uint8_t out[64]) {
    struct CtxDeleter {
        void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
    };
    struct GroupDeleter {
        void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
    };
    struct PointDeleter {
        void operator()(EC_POINT* point) const { EC_POINT_free(point); }
    };
    using Bn = std::unique_ptr<BIGNUM, BnDeleter>;
    BIGNUM* rawPrivate = nullptr;
    // d, the private scalar, owned by `d` below.
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &rawPrivate) != 1) {
        return false;
    }
    Bn d(rawPrivate);
    // Marks d so OpenSSL takes its constant-time paths for arithmetic on it.
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    std::unique_ptr<EC_GROUP, GroupDeleter> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    std::unique_ptr<BN_CTX, CtxDeleter> ctx(BN_CTX_new());
    if (!group || !ctx) {
        return false;
    }
    // The curve order n, borrowed from `group` and valid while it lives.
    const BIGNUM* n = EC_GROUP_get0_order(group.get());

    std::uint8_t h1[32];
    unsigned int digestLength = 0;
    if (EVP_Digest(document.data(), document.size(), h1, &digestLength, EVP_sha256(), nullptr) !=
        1) {
        return false;
    }
    // The hash read as an integer and reduced mod n; the reduced value feeds both the nonce
    // derivation (as h1Octets) and the z term of s.
    Bn z(BN_bin2bn(h1, 32, nullptr));
    Bn zReduced(BN_new());
    std::uint8_t x[32];
    std::uint8_t h1Octets[32];
    if (!z || !zReduced || BN_nnmod(zReduced.get(), z.get(), n, ctx.get()) != 1 ||
        BN_bn2binpad(d.get(), x, 32) != 32 || BN_bn2binpad(zReduced.get(), h1Octets, 32) != 32) {
        return false;
    }

    // The derivation state: V starts as 32 bytes of 0x01, K as 32 bytes of 0x00.
    std::uint8_t v[32];
    std::uint8_t k[32];
    std::fill(std::begin(v), std::end(v), 0x01);
    std::fill(std::begin(k), std::end(k), 0x00);
    // Concatenates the parts and HMACs them with the current K, captured by reference so updates
    // to k take effect in later calls.
    auto hmac = [&k](std::initializer_list<std::pair<const std::uint8_t*, std::size_t>> parts,
                     std::uint8_t* result) {
        std::vector<std::uint8_t> message;
        for (const auto& [data, size] : parts) {
            message.insert(message.end(), data, data + size);
        }
        unsigned int length = 0;
        return HMAC(EVP_sha256(), k, 32, message.data(), message.size(), result, &length) !=
               nullptr;
    };
    const std::uint8_t zero = 0x00;
    const std::uint8_t one = 0x01;
    // K = HMAC(V||0x00||x||h1), V = HMAC(V), K = HMAC(V||0x01||x||h1), V = HMAC(V); && stops at
    // the first failure.
    bool ok = hmac({{v, 32}, {&zero, 1}, {x, 32}, {h1Octets, 32}}, k) && hmac({{v, 32}}, v) &&
              hmac({{v, 32}, {&one, 1}, {x, 32}, {h1Octets, 32}}, k) && hmac({{v, 32}}, v);
    // The private key's bytes are wiped once the seeding no longer needs them.
    OPENSSL_cleanse(x, sizeof x);
    std::unique_ptr<EC_POINT, PointDeleter> point(EC_POINT_new(group.get()));
    Bn nonce(BN_new());
    Bn r(BN_new());
    Bn s(BN_new());
    Bn inverse(BN_new());
    Bn product(BN_new());
    if (!ok || !point || !nonce || !r || !s || !inverse || !product) {
        return false;
    }
    BN_set_flags(nonce.get(), BN_FLG_CONSTTIME);
    // Each try takes V = HMAC(V) as the candidate nonce k, which must lie in 1..n-1; then r =
    // x(kG) mod n and s = k^-1 (z + r d) mod n, both nonzero. A rejected candidate reseeds and
    // tries again, at most 64 times.
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (!hmac({{v, 32}}, v) || !BN_bin2bn(v, 32, nonce.get())) {
            return false;
        }
        const bool inRange = !BN_is_zero(nonce.get()) && BN_cmp(nonce.get(), n) < 0;
        if (inRange &&
            EC_POINT_mul(group.get(), point.get(), nonce.get(), nullptr, nullptr, ctx.get()) == 1 &&
            EC_POINT_get_affine_coordinates(group.get(), point.get(), r.get(), nullptr,
                                            ctx.get()) == 1 &&
            BN_nnmod(r.get(), r.get(), n, ctx.get()) == 1 && !BN_is_zero(r.get()) &&
            BN_mod_inverse(inverse.get(), nonce.get(), n, ctx.get()) != nullptr &&
            BN_mod_mul(product.get(), r.get(), d.get(), n, ctx.get()) == 1 &&
            BN_mod_add(product.get(), product.get(), zReduced.get(), n, ctx.get()) == 1 &&
            BN_mod_mul(s.get(), inverse.get(), product.get(), n, ctx.get()) == 1 &&
            !BN_is_zero(s.get())) {
            OPENSSL_cleanse(k, sizeof k);
            OPENSSL_cleanse(v, sizeof v);
            // Each half is padded to 32 bytes, filling the 64-byte output.
            return BN_bn2binpad(r.get(), out, 32) == 32 &&
                   BN_bn2binpad(s.get(), out + 32, 32) == 32;
        }
        // Reseed after a rejected candidate: K = HMAC(V||0x00), V = HMAC(V).
        if (!hmac({{v, 32}, {&zero, 1}}, k) || !hmac({{v, 32}}, v)) {
            return false;
        }
    }
    return false;
}

}  // namespace

struct SigningKey::Handle {
    PkeyPtr key;
};

SigningKey::SigningKey() = default;
SigningKey::~SigningKey() = default;
SigningKey::SigningKey(SigningKey&& other) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&& other) noexcept = default;

// A key counts as loaded only when a handle exists and holds a key; a default-constructed
// SigningKey has neither.
bool SigningKey::isLoaded() const {
    return handle_ && handle_->key;
}

std::string SigningKey::publicKeyHex() const {
    return isLoaded() ? publicHexOf(handle_->key.get()) : std::string();
}

// The same document and key always give the same 88-character base64 text.
bool SigningKey::signDocument(const std::string& document, std::string& signatureText,
                              std::string& error) const {
    if (!isLoaded()) {
        error = "no signing key loaded";
        return false;
    }
    std::uint8_t raw[64];
    if (!signDeterministic(handle_->key.get(), document, raw)) {
        error = "signing failed";
        return false;
    }
    signatureText = base64Encode(raw, sizeof raw);
    return true;
}

// `out` is changed only on success.
bool loadSigningKey(const std::string& pemPath, SigningKey& out, std::string& error) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(pemPath.c_str(), "rb"));
    if (!file) {
        error = "cannot read the key file " + pemPath;
        return false;
    }
    // No passphrase prompt: a protected key is refused rather than blocking a build script.
    PkeyPtr key(PEM_read_PrivateKey(
        file.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
    if (!key) {
        error = "the key file " + pemPath + " holds no readable PEM private key";
        return false;
    }
    // Other key types are refused, because signDeterministic always computes on the P-256 curve.
    if (!isP256(key.get())) {
        error = "the key file " + pemPath + " does not hold an ECDSA P-256 key";
        return false;
    }
    out.handle_ = std::make_unique<SigningKey::Handle>();
    out.handle_->key = std::move(key);
    return true;
}

bool generateSigningKey(const std::string& pemPath, std::string& publicKeyHex, std::string& error) {
    std::error_code ec;
    // symlink_status makes a dangling symlink count as existing too; if the check itself fails,
    // the "x" open below still refuses an existing file.
    if (std::filesystem::exists(std::filesystem::symlink_status(pemPath, ec))) {
        error = pemPath + " exists already; it is not replaced";
        return false;
    }
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) {
        error = "key generation failed";
        return false;
    }
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    // Written unencrypted: no cipher, no passphrase.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1) {
        error = "key encoding failed";
        return false;
    }
    char* data = nullptr;
    // `data` points into the BIO's memory and stays valid while `bio` lives.
    const long size = BIO_get_mem_data(bio.get(), &data);
    // "x": fail when the file appeared meanwhile; the mode is narrowed before any byte is written.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(pemPath.c_str(), "wbx"));
    if (!file) {
        error = "cannot create " + pemPath;
        return false;
    }
    // Replaces the mode with owner read and write only.
    std::filesystem::permissions(
        pemPath, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, ec);
    if (ec) {
        file.reset();
        // The file is closed before it is removed.
        std::filesystem::remove(pemPath, ec);
        error = "cannot restrict the permissions of " + pemPath;
        return false;
    }
    const bool written = std::fwrite(data, 1, static_cast<std::size_t>(size), file.get()) ==
                         static_cast<std::size_t>(size);
    // Released so FileCloser does not close it again; the close result is checked because buffered
    // write errors can first show there.
    const bool closed = std::fclose(file.release()) == 0;
    if (!written || !closed) {
        std::filesystem::remove(pemPath, ec);
        error = "cannot write " + pemPath;
        return false;
    }
    publicKeyHex = publicHexOf(key.get());
    return true;
}

bool parsePublicKeyHex(const std::string& hex, PublicKey& out) {
    std::vector<std::uint8_t> bytes;
    // 128 hex characters make the 64 bytes of X||Y; `out` is untouched on failure.
    if (hex.size() != 128 || !parseHexText(hex, bytes)) {
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

bool verifyDocumentSignature(const PublicKey& publicKey, const std::string& document,
                             const std::string& signatureText) {
    std::vector<std::uint8_t> raw;
    if (!base64Decode(signatureText, raw) || raw.size() != 64) {
        return false;
    }
    // An uncompressed point: the 0x04 prefix then X||Y, 65 bytes in all.
    std::uint8_t point[65];
    point[0] = 0x04;
    std::copy(publicKey.begin(), publicKey.end(), point + 1);
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    if (!builder) {
        return false;
    }
    OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    OSSL_PARAM_BLD_free(builder);
    EVP_PKEY_CTX* fromData = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* rawKey = nullptr;
    if (params && fromData && EVP_PKEY_fromdata_init(fromData) == 1) {
        // The result is not checked here; on failure rawKey stays null and the check below returns
        // false.
        EVP_PKEY_fromdata(fromData, &rawKey, EVP_PKEY_PUBLIC_KEY, params);
    }
    EVP_PKEY_CTX_free(fromData);
    OSSL_PARAM_free(params);
    PkeyPtr key(rawKey);
    if (!key) {
        return false;
    }
    std::unique_ptr<ECDSA_SIG, SigDeleter> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(raw.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + 32, 32, nullptr);
    // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds; otherwise they are freed
    // here.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char* der = nullptr;
    // i2d_ECDSA_SIG allocates `der`, released with OPENSSL_free below; EVP_DigestVerify takes the
    // signature in this DER form.
    const int derSize = i2d_ECDSA_SIG(sig.get(), &der);
    if (derSize <= 0) {
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    // EVP_DigestVerify hashes the document with SHA-256 itself, the same digest signDeterministic
    // signs.
    const bool ok =
        ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), der, static_cast<std::size_t>(derSize),
                         reinterpret_cast<const unsigned char*>(document.data()),
                         document.size()) == 1;
    OPENSSL_free(der);
    return ok;
}

// Tries the keys in order and stops at the first that verifies; an empty list gives false.
bool verifiedByAnyKey(const std::vector<PublicKey>& keys, const std::string& document,
                      const std::string& signatureText) {
    for (const PublicKey& key : keys) {
        if (verifyDocumentSignature(key, document, signatureText)) {
            return true;
        }
    }
    return false;
}

}  // namespace qm::publish
