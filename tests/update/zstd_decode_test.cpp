/*
 * Checks decodeZstdFile, which decompresses a Zstandard file into an output file and can use an
 * installed file as the reference a patch was made against. It checks the result against the
 * manifest size and returns its SHA-256 hex hash or an error text. A stop flag passed in can end
 * it early.
 */
#include "launcher/update/zstd_decode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "launcher/update/integrity.h"
#include "support/test_support.h"
#include "update/zstd_frames.h"

namespace qm {
namespace {

// Copies and patches decoded into a file that must have exactly the manifest's size; the hash
// of what was written comes back with it.
TEST(ZstdDecode, RebuildsExactlyTheManifestsBytesOrSaysWhy) {
    // The patch changes 20 bytes at offset 150000 of 300000 noise bytes, so old and changed have
    // equal size and the frame depends on old as its prefix.
    const std::string old = test::noise(300000);
    std::string changed = old;
    changed.replace(150000, 20, "twenty changed bytes");
    const std::string patch = test::zstdFrame(changed, old);
    const std::string copy = test::zstdFrame(test::patterned("copy", 100000));
    struct Case {
        const char* name;
        std::string input;
        std::uint64_t size;
        std::string reference;  // installed file's content; empty: none
        std::string expected;   // empty: the decoding fails
        std::string error;
    };
    // Cutting 8 bytes off the frame is reported as a size mismatch, not as corruption. 64 bytes of
    // 'x' count as corrupt, and an empty input is too short.
    const std::vector<Case> cases = {
        {"copy", copy, 100000, "", test::patterned("copy", 100000), ""},
        {"patch", patch, changed.size(), old, changed, ""},
        {"empty file", test::zstdFrame(""), 0, "", "", ""},
        {"copy longer than the manifest says", copy, 99999, "", "",
         "decompressed size does not match the manifest"},
        {"copy shorter than the manifest says", copy, 100001, "", "",
         "decompressed size does not match the manifest"},
        {"truncated", copy.substr(0, copy.size() - 8), 100000, "", "",
         "decompressed size does not match the manifest"},
        {"not Zstandard", std::string(64, 'x'), 100000, "", "", "corrupt compressed data"},
        {"no bytes at all", "", 100000, "", "", "compressed file too short"},
        {"patch against another file", patch, changed.size(), test::noise(290000) + "x", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::writeText(dir.file("in.zst"), c.input);
        std::string reference;
        if (!c.reference.empty()) {
            reference = dir.file("installed.bin");
            test::writeText(reference, c.reference);
        }
        std::string hash;
        std::string error;
        const bool ok = decodeZstdFile(dir.file("in.zst"), dir.file("out.bin"), c.size, reference,
                                       nullptr, hash, error);
        // Success is expected when bytes are expected, or for the size-0 row with no error. The
        // wrong-reference row expects neither a result nor a message.
        const bool expectOk = !c.expected.empty() || (c.size == 0 && c.error.empty());
        if (expectOk) {
            ASSERT_TRUE(ok) << error;
            EXPECT_TRUE(test::readText(dir.file("out.bin")) == c.expected);
            std::string expectedHash;
            ASSERT_TRUE(sha256Hex(c.expected, expectedHash));
            EXPECT_EQ(hash, expectedHash);
        } else if (ok) {
            // A wrong reference may decode into other bytes: the hash tells.
            std::string wrongHash;
            ASSERT_TRUE(sha256Hex(changed, wrongHash));
            EXPECT_NE(hash, wrongHash);
        } else if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
        }
        if (!c.reference.empty()) {
            EXPECT_TRUE(test::readText(reference) == c.reference);  // only read
        }
    }
}

// The stop flag is already set when decoding starts, so even a valid 1 MiB frame fails with
// cancelled.
TEST(ZstdDecode, AStopRequestEndsTheDecoding) {
    test::TempDir dir;
    test::writeText(dir.file("in.zst"), test::zstdFrame(test::noise(1 << 20)));
    std::atomic<bool> stop{true};
    std::string hash;
    std::string error;
    EXPECT_FALSE(
        decodeZstdFile(dir.file("in.zst"), dir.file("out.bin"), 1 << 20, "", &stop, hash, error));
    EXPECT_EQ(error, "cancelled");
}

}  // namespace
}  // namespace qm
