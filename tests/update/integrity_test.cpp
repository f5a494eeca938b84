/*
 * Checks hashing of strings and files, the switches that permit unsigned manifests, and signature
 * verification over a fixed signed document. Hashing results are compared with fixed lowercase hex
 * strings, including the hash of an empty input. Every test that touches the unsigned-manifest
 * variable or the LAN flag does so through a scoped DevelopmentMode. Its destructor restores the
 * variable and clears the flag, so no case sees settings left over from another.
 */
#include "launcher/update/integrity.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "launcher/core/launcher_app.h"
#include "launcher/platform/crypto.h"
#include "launcher/platform/system.h"
#include "support/signing_fixture.h"
#include "support/test_support.h"

namespace qm {
namespace {

constexpr const char* kUnsignedVariable = "QUILLMERE_LAUNCHER_ALLOW_UNSIGNED";
constexpr const char* kAbcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kEmptyHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// sha256Hex fills the out-parameter with lowercase hex. isHashText accepts only the exact
// 64-character lowercase form, so the uppercase spelling and a 63-character tail are both refused.
TEST(Sha256Hex, WritesLowercaseHashText) {
    std::string text;
    ASSERT_TRUE(sha256Hex(std::string("abc"), text));
    EXPECT_EQ(text, kAbcHash);
    ASSERT_TRUE(sha256Hex(std::string(), text));
    EXPECT_EQ(text, kEmptyHash);
    EXPECT_TRUE(isHashText(kAbcHash));
    EXPECT_FALSE(isHashText("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
    EXPECT_FALSE(isHashText(std::string(kAbcHash).substr(1)));
}

TEST(Sha256FileHex, HashesFilesInMebibyteBlocksAndReportsEachBlock) {
    test::TempDir dir;
    const std::string empty = dir.file("empty.bin");
    test::writeText(empty, "");
    std::string text;
    std::vector<std::uint64_t> calls;
    // An empty file still gets the empty-input hash, but the callback is never called because no
    // block with bytes was read.
    ASSERT_TRUE(sha256FileHex(empty, text, [&](std::uint64_t n) {
        calls.push_back(n);
        return true;
    }));
    EXPECT_EQ(text, kEmptyHash);
    EXPECT_TRUE(calls.empty());

    // One full block and a short one; the callback gets deltas, not a running total.
    std::string content(1048576 + 10, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // The multiply and divide spread byte values across the content, so it is not one repeated
        // value and the 1 MiB boundary falls inside varied data.
        content[i] = static_cast<char>(i * 7 + i / 251);
    }
    const std::string big = dir.file("big.bin");
    test::writeText(big, content);
    std::string expected;
    ASSERT_TRUE(sha256Hex(content, expected));
    ASSERT_TRUE(sha256FileHex(big, text, [&](std::uint64_t n) {
        calls.push_back(n);
        return true;
    }));
    EXPECT_EQ(text, expected);
    // 1048576 + 10 bytes are read as one full 1 MiB block and then the 10-byte remainder, so there
    // are exactly two calls of 1048576 and 10.
    EXPECT_EQ(calls, (std::vector<std::uint64_t>{1048576, 10}));

    // Without a callback the result is the same.
    ASSERT_TRUE(sha256FileHex(big, text));
    EXPECT_EQ(text, expected);

    calls.clear();
    // When the callback returns false after the first block, hashing stops there. The call fails
    // with no second report, and text is emptied rather than left holding the previous hash.
    EXPECT_FALSE(sha256FileHex(big, text, [&](std::uint64_t n) {
        calls.push_back(n);
        return false;
    }));
    EXPECT_EQ(calls, (std::vector<std::uint64_t>{1048576}));
    EXPECT_TRUE(text.empty());

    EXPECT_FALSE(sha256FileHex(dir.file("missing.bin"), text));
}

// Sets the development switches for one test and restores them afterwards.
class DevelopmentMode {
  public:
    // saved_ records the variable as it was, or nullopt when it was absent, before the new value
    // is applied. The nullopt cases below therefore stand for an absent variable.
    DevelopmentMode(std::optional<std::string> variable, bool lan)
        : saved_(os::environmentVariable(kUnsignedVariable)) {
        EXPECT_TRUE(os::setEnvironmentVariable(kUnsignedVariable, variable));
        lanUnsignedAllowed.store(lan);
    }
    // The variable is restored to its saved value, but the LAN flag is always set back to false
    // whatever it held before the object was built.
    ~DevelopmentMode() {
        os::setEnvironmentVariable(kUnsignedVariable, saved_);
        lanUnsignedAllowed.store(false);
    }

  private:
    std::optional<std::string> saved_;
};

TEST(UnsignedManifestsAllowed, FollowsTheLanSwitchOrAVariableBeginningWithTheDigitOne) {
    struct Case {
        std::optional<std::string> variable;
        bool lan;
        bool expected;
    };
    // Only a leading '1' counts: "10" and "1yes" allow, while " 1", "true", "0" and an empty value
    // do not. The LAN flag alone allows unsigned manifests even when the variable is "0".
    const Case cases[] = {
        {std::nullopt, false, false}, {"", false, false},
        {"0", false, false},          {"true", false, false},
        {" 1", false, false},         {"1", false, true},
        {"10", false, true},          {"1yes", false, true},
        {std::nullopt, true, true},   {"0", true, true},
    };
    for (const Case& c : cases) {
        DevelopmentMode mode(c.variable, c.lan);
        EXPECT_EQ(unsignedManifestsAllowed(), c.expected)
            << (c.variable ? "\"" + *c.variable + "\"" : "absent") << " lan=" << c.lan;
    }
}

// The variable is changed directly between calls, so unsignedManifestsAllowed must read it each
// time rather than cache it.
TEST(UnsignedManifestsAllowed, ReadsTheVariableAtEveryCall) {
    DevelopmentMode mode(std::nullopt, false);
    EXPECT_FALSE(unsignedManifestsAllowed());
    ASSERT_TRUE(os::setEnvironmentVariable(kUnsignedVariable, std::string("1")));
    EXPECT_TRUE(unsignedManifestsAllowed());
    ASSERT_TRUE(os::setEnvironmentVariable(kUnsignedVariable, std::string("0")));
    EXPECT_FALSE(unsignedManifestsAllowed());
}

TEST(VerifyManifestSignature, AppliesTheSignaturePolicy) {
    const std::string document = test::kSignedDocument;
    const std::string signature = test::kSignedDocumentSignature;
    // The same signature with line breaks, as a text editor might leave it.
    const std::string wrapped = signature.substr(0, 40) + "\r\n" + signature.substr(40) + "\n";
    const std::string ownDigest = test::kSignedDocumentDigestBase64;
    const std::string otherDigest =
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";  // 32 zero bytes
    std::string oneByteChanged = document;
    // Flipping bit 0x20 of byte 10 changes exactly one byte of the signed document.
    oneByteChanged[10] ^= 0x20;
    const std::string thirtyThree = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

    struct Case {
        const char* name;
        std::string document;
        std::string signature;
        bool expectedNormal;
        bool expectedDevelopment;
    };
    // Development mode additionally accepts an empty or whitespace-only signature, and the base64
    // of the document's own digest, but only while that digest still matches the document. Any
    // other wrong value stays refused in both modes.
    const Case cases[] = {
        {"valid signature", document, signature, true, true},
        {"valid signature with line breaks", document, wrapped, true, true},
        {"document changed after signing", document + "\n", signature, false, false},
        {"document with one byte changed", oneByteChanged, signature, false, false},
        {"empty signature", document, "", false, true},
        {"only whitespace", document, "\r\n", false, true},
        {"own digest", document, ownDigest, false, true},
        {"another digest", document, otherDigest, false, false},
        {"own digest of a changed document", document + "x", ownDigest, false, false},
        {"33 bytes", document, thirtyThree, false, false},
        {"not base64", document, "this is not base64!", false, false},
    };
    for (const Case& c : cases) {
        {
            // Each mode lives in its own block, so the normal-mode switches are restored before
            // the development-mode ones are applied.
            DevelopmentMode off(std::nullopt, false);
            EXPECT_EQ(verifyManifestSignature(c.document, c.signature), c.expectedNormal)
                << c.name << " (normal)";
        }
        {
            DevelopmentMode on(std::string("1"), false);
            EXPECT_EQ(verifyManifestSignature(c.document, c.signature), c.expectedDevelopment)
                << c.name << " (development)";
        }
    }
}

TEST(VerifySignatureBytes, RejectsAWrongSignatureEvenInDevelopmentMode) {
    // Both switches are on here, yet a non-empty signature must still verify cryptographically.
    DevelopmentMode on(std::string("1"), true);
    std::vector<std::uint8_t> signature;
    ASSERT_TRUE(os::base64Decode(test::kSignedDocumentSignature, signature));
    EXPECT_TRUE(verifySignatureBytes(test::kSignedDocument, signature));
    // Flipping the low bit of the first byte breaks the signature. Cutting it to 32 bytes also
    // fails, while an empty byte vector is accepted with these switches on.
    signature[0] ^= 1;
    EXPECT_FALSE(verifySignatureBytes(test::kSignedDocument, signature));
    signature.resize(32);
    EXPECT_FALSE(verifySignatureBytes(test::kSignedDocument, signature));
    EXPECT_TRUE(verifySignatureBytes(test::kSignedDocument, {}));
}

}  // namespace
}  // namespace qm
