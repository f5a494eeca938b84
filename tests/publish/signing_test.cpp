/*
 * Checks the publish tool's signing. keygen writes a private key file with owner-only permissions,
 * refuses to overwrite it, and prints the public key as 128 hex characters. The development key
 * must match the launcher's first built-in key. Document signatures are 64 raw bytes, r then s, in
 * base64, and fail when the document or the signature changes by a single byte. The last test
 * turns a published manifest signature into DER and verifies it with the openssl command line.
 */
#include "publish/publish_fixture.h"

#include "launcher/build_settings.h"
#include "tools/publish/digest.h"
#include "tools/publish/signing.h"

#include <cstdlib>
#include <filesystem>

namespace qm::test {
namespace {

namespace fs = std::filesystem;

// DER INTEGER of a 32-byte big-endian value.
std::string derInteger(const std::string& raw) {
    // Leading zero bytes are dropped, since DER integers are minimal. The loop stops before the
    // last byte, so an all-zero value keeps one byte.
    std::size_t start = 0;
    while (start + 1 < raw.size() && raw[start] == '\0') {
        ++start;
    }
    std::string value = raw.substr(start);
    // A set top bit would make DER read the value as negative, so a zero byte is put in front: 32
    // bytes starting with 0x80 become 33 bytes starting 00 80.
    if (static_cast<unsigned char>(value[0]) & 0x80) {
        value.insert(value.begin(), '\0');
    }
    // Tag 0x02, then one length byte. The short length form is enough because the value is at most
    // 33 bytes.
    return std::string{'\x02', static_cast<char>(value.size())} + value;
}

TEST_F(PublishTest, KeygenWritesAPrivateFileOnceAndPrintsThePublicKey) {
    const std::string key = dir.file("new.pem");
    const ToolRun made = run({"keygen", "--out", key});
    ASSERT_EQ(made.code, 0) << made.err;
    const std::string printed = made.out.substr(0, made.out.find('\n'));
    // 128 hex characters are 64 bytes; the first line of output is the public key as publicKeyHex
    // prints it.
    EXPECT_EQ(printed.size(), 128u);
    EXPECT_EQ(made.out.find("PRIVATE"), std::string::npos);
    // Only the owner read and write bits may be set, which is mode 0600.
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    publish::SigningKey loaded;
    std::string error;
    ASSERT_TRUE(publish::loadSigningKey(key, loaded, error)) << error;
    EXPECT_EQ(loaded.publicKeyHex(), printed);

    const std::string before = readText(key);
    // A second keygen to the same path must exit 1 and leave the file exactly as it was.
    const ToolRun again = run({"keygen", "--out", key});
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find("not replaced"), std::string::npos);
    EXPECT_EQ(readText(key), before);
}

TEST_F(PublishTest, DevelopmentKeyMatchesTheLaunchersBuiltInPublicKey) {
    publish::SigningKey key;
    std::string error;
    ASSERT_TRUE(publish::loadSigningKey(developmentKeyPath(), key, error)) << error;
    EXPECT_EQ(key.publicKeyHex(), publish::hexText(build::kUpdateSigningKeys.front().data(),
                                                   build::kUpdateSigningKeys.front().size()));
}

TEST_F(PublishTest, SignatureIsRawRAndSOverTheExactBytes) {
    publish::SigningKey key;
    std::string error;
    ASSERT_TRUE(publish::loadSigningKey(developmentKeyPath(), key, error)) << error;
    const std::string document = "{\"files\":[]}";
    std::string signature;
    ASSERT_TRUE(key.signDocument(document, signature, error)) << error;
    EXPECT_EQ(signature.size(), 88u);  // base64 of 64 bytes
    EXPECT_TRUE(
        publish::verifyDocumentSignature(build::kUpdateSigningKeys.front(), document, signature));
    // One appended newline is enough to fail verification, since the signature covers the exact
    // bytes.
    EXPECT_FALSE(publish::verifyDocumentSignature(build::kUpdateSigningKeys.front(),
                                                  document + "\n", signature));
    std::string other = signature;
    // Changing one base64 character changes the decoded bytes. Index 10 decodes into the first 32
    // bytes, the r half.
    other[10] = other[10] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(
        publish::verifyDocumentSignature(build::kUpdateSigningKeys.front(), document, other));
}

TEST_F(PublishTest, ManifestSignatureVerifiesWithTheOpensslCommandLine) {
    writeGame(game());
    ASSERT_EQ(run(buildArgs(game(), root())).code, 0);
    const std::string der = dir.file("manifest.der");
    const std::string pub = dir.file("public.pem");
    // base64 -d, then the 64 raw bytes become a DER SEQUENCE of two INTEGERs.
    const std::string raw = dir.file("manifest.raw");
    ASSERT_EQ(
        std::system(("base64 -d '" + channel() + "/manifest.json.sig' > '" + raw + "'").c_str()),
        0);
    const std::string bytes = readText(raw);
    ASSERT_EQ(bytes.size(), 64u);
    // The first 32 bytes are r and the last 32 are s, each made a DER INTEGER. A SEQUENCE (tag
    // 0x30) wraps them with one length byte, which is enough because two such INTEGERs take at
    // most 70 bytes.
    const std::string body = derInteger(bytes.substr(0, 32)) + derInteger(bytes.substr(32));
    writeText(der, std::string{'\x30', static_cast<char>(body.size())} + body);
    ASSERT_EQ(
        std::system(
            ("openssl pkey -in '" + developmentKeyPath() + "' -pubout -out '" + pub + "'").c_str()),
        0);
    // openssl hashes manifest.json with SHA-256 and checks the DER signature against the public
    // key taken from the development key; exit status 0 means it matched.
    const std::string verify = "openssl dgst -sha256 -verify '" + pub + "' -signature '" + der +
                               "' '" + channel() + "/manifest.json' > /dev/null";
    EXPECT_EQ(std::system(verify.c_str()), 0);
}

}  // namespace
}  // namespace qm::test
