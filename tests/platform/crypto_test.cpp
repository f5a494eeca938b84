/*
 * Checks the hashing, Base64 and signature primitives that update verification builds on. Two
 * helpers hash a whole string with one update and one finish, and turn a digest into lowercase
 * hex, so each case compares against a fixed hex string. The signature case decodes a Base64
 * signature and hashes a signed text. It passes both, with the first built-in update key, to the
 * verifier, then changes one input at a time.
 */
#include "launcher/platform/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/build_settings.h"
#include "support/signing_fixture.h"

namespace qm::os {
namespace {

// Each byte gives two characters, high nibble first: 0xba becomes "ba", so a 32-byte digest yields
// 64 characters.
std::string hex(const Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

// EXPECT rather than ASSERT is used here because ASSERT macros can only return from functions that
// return void.
Sha256Digest digestOf(const std::string& bytes) {
    Sha256 hash;
    Sha256Digest digest{};
    EXPECT_TRUE(hash.update(bytes.data(), bytes.size()));
    EXPECT_TRUE(hash.finish(digest));
    return digest;
}

TEST(Sha256, MatchesTheStandardVectorsWhetherFedAtOnceOrInPieces) {
    EXPECT_EQ(hex(digestOf("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(digestOf("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // These 56 bytes are fed one at a time. With the 0x80 marker and the 8-byte length, the
    // padding no longer fits the first 64-byte block, so finish has to produce a second block.
    const std::string message = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    Sha256 pieces;
    for (const char ch : message) {
        ASSERT_TRUE(pieces.update(&ch, 1));
    }
    Sha256Digest digest{};
    ASSERT_TRUE(pieces.finish(digest));
    EXPECT_EQ(hex(digest), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(hex(digestOf(message)), hex(digest));
}

std::vector<std::uint8_t> decoded(const std::string& text) {
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(base64Decode(text, out)) << text;
    return out;
}

TEST(Base64Decode, ToleratesWhitespaceAndMissingPadding) {
    const std::vector<std::uint8_t> abcd = {'a', 'b', 'c', 'd'};
    for (const std::string text :
         {"YWJjZA==", "YWJjZA", "YWJj\r\nZA==\r\n", " YW Jj\tZA = = ", "YWJjZA==\n"}) {
        EXPECT_EQ(decoded(text), abcd) << text;
    }
    EXPECT_EQ(decoded("YWI="), (std::vector<std::uint8_t>{'a', 'b'}));
    EXPECT_EQ(decoded("YWI"), (std::vector<std::uint8_t>{'a', 'b'}));
    // '+' and '/' stand for 62 and 63: the bits 111110 111111 111110 111111 regroup into 0xfb 0xff
    // 0xbf.
    EXPECT_EQ(decoded("+/+/"), (std::vector<std::uint8_t>{0xfb, 0xff, 0xbf}));
    EXPECT_TRUE(decoded("").empty());
}

// All of these are refused: URL-safe '-' and '_', PEM armour, a control byte, and a single '='
// where the two-character tail needs two. A tail with no padding at all is accepted.
TEST(Base64Decode, RefusesTextOutsideTheAlphabet) {
    for (const std::string text :
         {"YWJj!A==", "YWJj-_==", "-----BEGIN SIGNATURE-----", "YW\x01Jj", "YWJjZA="}) {
        std::vector<std::uint8_t> out;
        EXPECT_FALSE(base64Decode(text, out)) << text;
    }
}

TEST(VerifyEcdsaP256, AcceptsOnlyTheSignatureOfTheExactDigest) {
    std::vector<std::uint8_t> signature = decoded(test::kSignedDocumentSignature);
    ASSERT_EQ(signature.size(), 64u);
    const Sha256Digest digest = digestOf(test::kSignedDocument);
    EXPECT_TRUE(verifyEcdsaP256(build::kUpdateSigningKeys.front(), digest, signature.data(), 64));

    Sha256Digest otherDigest = digest;
    otherDigest[31] ^= 1;
    EXPECT_FALSE(
        verifyEcdsaP256(build::kUpdateSigningKeys.front(), otherDigest, signature.data(), 64));

    std::vector<std::uint8_t> flipped = signature;
    // Byte 40 falls in the second 32-byte half of the signature, so a single flipped bit there
    // must fail just as a changed digest does.
    flipped[40] ^= 0x80;
    EXPECT_FALSE(verifyEcdsaP256(build::kUpdateSigningKeys.front(), digest, flipped.data(), 64));

    // A 63-byte length is refused even though those 63 bytes are genuine.
    EXPECT_FALSE(verifyEcdsaP256(build::kUpdateSigningKeys.front(), digest, signature.data(), 63));

    // Another key (Y changed, so not even a point of the curve) verifies nothing.
    std::array<std::uint8_t, 64> otherKey = build::kUpdateSigningKeys.front();
    otherKey[63] ^= 1;
    EXPECT_FALSE(verifyEcdsaP256(otherKey, digest, signature.data(), 64));

    // All-zero r and s are out of range, never a valid signature.
    const std::array<std::uint8_t, 64> zeros{};
    EXPECT_FALSE(verifyEcdsaP256(build::kUpdateSigningKeys.front(), digest, zeros.data(), 64));
}

}  // namespace
}  // namespace qm::os
