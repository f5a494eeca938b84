/*
 * Tests what parseManifest reads from a file entry's optional zstd copy and patch list. It also
 * checks that preferredPayload, downloadSize and payloadSize agree on which payload is fetched and
 * how many bytes it costs. Each case adds JSON members to one fixed entry and checks the kept copy
 * size, the kept patch bases and the chosen payload kind.
 */
#include "launcher/update/manifest_payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

// Three distinct lower-case SHA-256 hex strings: the file's own hash, a patch base, and the hash
// given for every compressed copy or patch.
const std::string kFile = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kBase = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kPatch = "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592";

// Builds one "patches" element; size is spliced in as raw JSON so a case can pass a negative
// number.
std::string patch(const std::string& from, const std::string& size, const std::string& sha) {
    return "{\"from\":\"" + from + "\",\"size\":" + size + ",\"sha256\":\"" + sha + "\"}";
}

// What a file entry's "zstd" and "patches" keys give; anything not valid is left out (the file
// is then fetched as before), and never fails the manifest.
TEST(ManifestPayloads, NewKeysAreReadAndInvalidOnesLeftOut) {
    struct Case {
        const char* name;
        std::string extra;
        std::uint64_t zstdSize;
        std::vector<std::string> patchBases;
        PayloadKind preferred;
    };
    const std::string zstd = ",\"zstd\":{\"size\":300,\"sha256\":\"" + kPatch + "\"}";
    const std::string lzma = ",\"lzma\":{\"size\":400,\"sha256\":\"" + kPatch + "\"}";
    // A zstd copy wins over lzma only when it has a hash and a size above zero. Of the patches,
    // the following are dropped: the number 7, the non-hex base, the size -1, the base equal to
    // the file's own hash, and one of the two patches from kBase as a repeat. That leaves one.
    const std::vector<Case> cases = {
        {"neither", "", 0, {}, PayloadKind::Plain},
        {".zst preferred over .lzma", zstd + lzma, 300, {}, PayloadKind::Zstd},
        {".lzma alone", lzma, 0, {}, PayloadKind::Lzma},
        {".zst without a hash", ",\"zstd\":{\"size\":300}" + lzma, 0, {}, PayloadKind::Lzma},
        {".zst of no bytes",
         ",\"zstd\":{\"size\":0,\"sha256\":\"" + kPatch + "\"}",
         0,
         {},
         PayloadKind::Plain},
        {"a valid patch",
         ",\"patches\":[" + patch(kBase, "12", kPatch) + "]",
         0,
         {kBase},
         PayloadKind::Plain},
        {"upper-case base",
         ",\"patches\":[" + patch("E3B0" + kBase.substr(4), "12", kPatch) + "]",
         0,
         {kBase},
         PayloadKind::Plain},
        {"invalid patches dropped, valid kept",
         ",\"patches\":[7," + patch("nothex", "12", kPatch) + "," + patch(kBase, "-1", kPatch) +
             "," + patch(kFile, "12", kPatch) + "," + patch(kBase, "12", kPatch) + "," +
             patch(kBase, "13", kPatch) + "]",
         0,
         {kBase},
         PayloadKind::Plain},
        {"patches not a list", ",\"patches\":{}", 0, {}, PayloadKind::Plain},
        {"unknown keys", ",\"delta\":{\"x\":1},\"zstdLevel\":19", 0, {}, PayloadKind::Plain},
    };
    for (const Case& c : cases) {
        const std::string text = "{\"files\":[{\"path\":\"a.bin\",\"sha256\":\"" + kFile +
                                 "\",\"size\":1000" + c.extra + "}]}";
        Manifest manifest;
        std::string error;
        ASSERT_TRUE(parseManifest(text, manifest, error)) << c.name << ": " << error;
        const ManifestFile& file = manifest.files.at(0);
        EXPECT_EQ(file.zstdSize, c.zstdSize) << c.name;
        std::vector<std::string> bases;
        for (const ManifestPatch& p : file.patches) {
            bases.push_back(p.from);
        }
        EXPECT_EQ(bases, c.patchBases) << c.name;
        EXPECT_EQ(preferredPayload(file), c.preferred) << c.name;
        // Whatever kind is chosen, the download size is that kind's payload size, for example 300
        // for the zstd case.
        EXPECT_EQ(downloadSize(file), payloadSize(file, c.preferred)) << c.name;
    }
}

TEST(ManifestPayloads, PatchesLieInAFolderPerFileNamedByTheirBase) {
    EXPECT_EQ(patchPath("data/a.pak", kBase), "patches/data/a.pak/" + kBase + ".zst");
}

}  // namespace
}  // namespace qm
