// Zstandard copies and patches as the release tool makes them, checked with the zstd tool.

#include "publish/publish_fixture.h"

#include "launcher/core/json.h"
#include "launcher/update/integrity.h"

#include <cstdlib>
#include <filesystem>

namespace qm::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kArchiveSize = 400000;

// Release `n` of a game: an incompressible archive with a few bytes rewritten in each release,
// a file rewritten whole each release, a text file that only changes once, and one that never
// changes.
void writeRelease(const std::string& folder, int n) {
    std::string archive = noise(kArchiveSize);
    for (int i = 1; i <= n; ++i) {
        std::string mark = "release " + std::to_string(i);
        mark.resize(12, '!');
        archive.replace(static_cast<std::size_t>(i) * 37000, mark.size(), mark);
    }
    writeText(folder + "/data/archive.bin", archive);
    writeText(
        folder + "/data/rewritten.bin",
        noise(kArchiveSize / 4 * static_cast<std::size_t>(n + 1)).substr(kArchiveSize / 4 * n));
    writeText(folder + "/data/text.txt", patterned(n == 1 ? "first text" : "second text", 90000));
    writeText(folder + "/data/same.txt", patterned("same", 50000));
}

class DeltaBuildTest : public PublishTest {
  protected:
    // Builds releases 1..last of the game into `outRoot`, each over the one before.
    void buildReleases(const std::string& outRoot, int last,
                       const std::vector<std::string>& extra = {}) {
        for (int n = 1; n <= last; ++n) {
            writeRelease(game(), n);
            auto args = buildArgs(game(), outRoot, std::to_string(n) + ".0", std::to_string(n));
            args.insert(args.end(), extra.begin(), extra.end());
            const ToolRun built = run(args);
            ASSERT_EQ(built.code, 0) << built.err;
        }
    }

    static JsonValue entryOf(const std::string& channelFolder, const std::string& path) {
        JsonValue manifest;
        EXPECT_TRUE(parseJson(readText(channelFolder + "/manifest.json"), manifest));
        for (const JsonValue& entry : manifest.at("files").elements) {
            if (entry.stringOr("path", "") == path) {
                return entry;
            }
        }
        ADD_FAILURE() << path;
        return {};
    }

    static std::vector<std::string> patchBases(const JsonValue& entry) {
        std::vector<std::string> bases;
        if (entry.has("patches")) {
            for (const JsonValue& patch : entry.at("patches").elements) {
                bases.push_back(patch.stringOr("from", ""));
            }
        }
        return bases;
    }

    // The hash text of `path` in release n of the game.
    std::string hashIn(int n, const std::string& path) {
        const std::string folder = dir.file("release-" + std::to_string(n));
        writeRelease(folder, n);
        std::string hash;
        EXPECT_TRUE(sha256Hex(readText(folder + "/" + path), hash));
        return hash;
    }
};

// Patches from the last N releases rebuild the new file with the zstd tool itself; one from a
// release beyond N, or one that saves too little, is not kept, and the channel verifies.
TEST_F(DeltaBuildTest, PatchesFromTheLastReleasesRebuildTheFileWithTheZstdTool) {
    buildReleases(root(), 4, {"--delta-history", "2"});
    ASSERT_EQ(run({"verify", "--out", root(), "--channel", "stable"}).code, 0);

    const JsonValue archive = entryOf(channel(), "data/archive.bin");
    EXPECT_EQ(patchBases(archive), (std::vector<std::string>{hashIn(3, "data/archive.bin"),
                                                             hashIn(2, "data/archive.bin")}));
    writeRelease(dir.file("release-4"), 4);
    for (const JsonValue& patch : archive.at("patches").elements) {
        const std::string from = patch.stringOr("from", "");
        const std::string patchFile = channel() + "/patches/data/archive.bin/" + from + ".zst";
        EXPECT_LT(patch.at("size").number * 2, kArchiveSize);
        EXPECT_EQ(static_cast<double>(readText(patchFile).size()), patch.at("size").number);
        const std::string command = "zstd -q -d -f --patch-from='" + channel() + "/objects/" +
                                    from.substr(0, 2) + "/" + from + "' '" + patchFile + "' -o '" +
                                    dir.file("rebuilt.bin") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_TRUE(readText(dir.file("rebuilt.bin")) ==
                    readText(dir.file("release-4/data/archive.bin")));
    }
    // Rewritten whole: a patch would cost as much as the file. Unchanged: nothing to patch.
    EXPECT_TRUE(patchBases(entryOf(channel(), "data/rewritten.bin")).empty());
    EXPECT_FALSE(fs::exists(channel() + "/patches/data/rewritten.bin"));
    EXPECT_TRUE(patchBases(entryOf(channel(), "data/same.txt")).empty());
    // text.txt changed between releases 1 and 2, beyond the two kept.
    EXPECT_TRUE(patchBases(entryOf(channel(), "data/text.txt")).empty());
}

TEST_F(DeltaBuildTest, ZstandardCopiesAndPatchesAreTheSameOnEveryBuild) {
    buildReleases(dir.file("first"), 2);
    buildReleases(dir.file("second"), 2);
    const auto first = snapshot(dir.file("first"));
    EXPECT_TRUE(first.count("stable/files/data/text.txt.zst") == 1);
    EXPECT_TRUE(first == snapshot(dir.file("second")));
}

TEST_F(DeltaBuildTest, NoLzmaWritesZstandardCopiesOnly) {
    buildReleases(root(), 1, {"--no-lzma"});
    const JsonValue text = entryOf(channel(), "data/text.txt");
    EXPECT_FALSE(text.has("lzma"));
    ASSERT_TRUE(text.has("zstd"));
    const std::string command = "zstd -q -d -f '" + channel() + "/files/data/text.txt.zst' -o '" +
                                dir.file("decoded.txt") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(readText(dir.file("decoded.txt")) == readText(game() + "/data/text.txt"));
    for (const auto& [path, bytes] : snapshot(channel())) {
        EXPECT_FALSE(path.ends_with(".lzma")) << path;
    }
}

TEST_F(DeltaBuildTest, VerifyReportsADamagedPatchCopyOrAMissingBase) {
    buildReleases(root(), 2);
    const std::string from = hashIn(1, "data/archive.bin");
    // The base of a patch is release 1's file, kept as its object.
    const std::string base = "objects/" + from.substr(0, 2) + "/" + from;
    const std::vector<std::string> damaged = {"files/data/text.txt.zst",
                                              "patches/data/archive.bin/" + from + ".zst", base};
    for (const std::string& relative : damaged) {
        const std::string path = channel() + "/" + relative;
        const std::string original = readText(path);
        std::string changed = original;
        changed[changed.size() / 2] ^= 0x01;
        writeText(path, changed);
        const ToolRun verified = run({"verify", "--out", root(), "--channel", "stable"});
        EXPECT_NE(verified.code, 0) << relative;
        EXPECT_NE(verified.out.find("problem"), std::string::npos) << relative;
        writeText(path, original);
    }
    fs::remove(channel() + "/" + base);
    const ToolRun verified = run({"verify", "--out", root(), "--channel", "stable"});
    EXPECT_NE(verified.out.find("the channel keeps no file to patch from"), std::string::npos)
        << verified.out;
}

}  // namespace
}  // namespace qm::test
