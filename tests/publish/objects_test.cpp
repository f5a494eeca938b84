// A channel's immutable objects: every payload under its own hash, kept across builds and never
// rewritten, checked by verify, and removed by prune only when no kept release needs them.

#include "publish/publish_fixture.h"

#include "launcher/core/json.h"
#include "launcher/update/integrity.h"

#include <filesystem>
#include <set>

namespace qm::test {
namespace {

namespace fs = std::filesystem;

struct Payload {
    std::string kind;
    std::string sha256;
    std::uint64_t size = 0;
};

class ObjectsTest : public PublishTest {
  protected:
    // Release n: an archive with a few bytes changed (patches), a text rewritten (copies), small
    // files (bundles), a file that never changes, and launcher programs.
    void writeRelease(int n) const {
        std::string archive = noise(300000);
        archive.replace(static_cast<std::size_t>(n) * 1000, 9, "release " + std::to_string(n));
        writeText(game() + "/data/archive.bin", archive);
        writeText(game() + "/data/text.txt", patterned("text " + std::to_string(n), 80000));
        writeText(game() + "/data/same.txt", patterned("same", 40000));
        for (int i = 0; i < 3; ++i) {
            writeText(game() + "/small/s" + std::to_string(i) + ".txt",
                      std::string(300 + i * 100, static_cast<char>('a' + n)));
        }
        writeText(dir.file("launcher/QuillmereLauncher"),
                  patterned("launcher " + std::to_string(n), 70000));
    }

    ToolRun buildRelease(const std::string& outRoot, int n,
                         const std::vector<std::string>& extra = {}) const {
        writeRelease(n);
        auto args = buildArgs(game(), outRoot, std::to_string(n) + ".0", std::to_string(n));
        args.insert(args.end(), {"--launcher-dir", dir.file("launcher")});
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }

    static JsonValue readJson(const std::string& path) {
        JsonValue value;
        EXPECT_TRUE(parseJson(readText(path), value)) << path;
        return value;
    }

    static std::uint64_t sizeOf(const JsonValue& value) {
        return static_cast<std::uint64_t>(value.at("size").number);
    }

    // Every payload a manifest text names, with the text itself.
    static std::vector<Payload> payloadsOf(const std::string& text, const std::string& prefix) {
        JsonValue manifest;
        EXPECT_TRUE(parseJson(text, manifest));
        std::string textHash;
        sha256Hex(text, textHash);
        std::vector<Payload> out = {{prefix + "manifest", textHash, text.size()}};
        for (const JsonValue& file : manifest.at("files").elements) {
            out.push_back({prefix + "file", file.stringOr("sha256", ""), sizeOf(file)});
            for (const char* copy : {"lzma", "zstd"}) {
                if (const JsonValue* value = objectMember(file, copy)) {
                    out.push_back({prefix + copy, value->stringOr("sha256", ""), sizeOf(*value)});
                }
            }
            if (file.has("patches")) {
                for (const JsonValue& patch : file.at("patches").elements) {
                    out.push_back({prefix + "patch", patch.stringOr("sha256", ""), sizeOf(patch)});
                }
            }
        }
        if (manifest.has("bundles")) {
            for (const JsonValue& bundle : manifest.at("bundles").elements) {
                out.push_back({prefix + "bundle", bundle.stringOr("sha256", ""), sizeOf(bundle)});
            }
        }
        return out;
    }

    // The payloads of the release the channel below `outRoot` serves now.
    static std::vector<Payload> currentPayloads(const std::string& outRoot) {
        auto out = payloadsOf(readText(outRoot + "/stable/manifest.json"), "");
        const auto launcher =
            payloadsOf(readText(outRoot + "/stable/launcher-manifest.json"), "launcher ");
        out.insert(out.end(), launcher.begin(), launcher.end());
        return out;
    }

    static std::string objectFile(const std::string& outRoot, const std::string& sha256) {
        return outRoot + "/stable/objects/" + sha256.substr(0, 2) + "/" + sha256;
    }

    // The hash of `path`'s entry in the manifest at `outRoot`, or of its copy `kind`.
    static std::string hashOf(const std::string& outRoot, const std::string& path,
                              const std::string& kind = "") {
        const JsonValue manifest = readJson(outRoot + "/stable/manifest.json");
        for (const JsonValue& file : manifest.at("files").elements) {
            if (file.stringOr("path", "") != path) {
                continue;
            }
            if (kind == "patch") {
                return file.at("patches").elements.at(0).stringOr("sha256", "");
            }
            return kind.empty() ? file.stringOr("sha256", "")
                                : file.at(kind).stringOr("sha256", "");
        }
        ADD_FAILURE() << path;
        return {};
    }

    // Builds releases 1 and 2 into root(); returns the hash of release 1's manifest text.
    std::string buildTwoReleases() const {
        EXPECT_EQ(buildRelease(root(), 1).code, 0);
        std::string hash;
        sha256Hex(readText(channel() + "/manifest.json"), hash);
        EXPECT_EQ(buildRelease(root(), 2).code, 0);
        return hash;
    }

    ToolRun verify(const std::string& outRoot) const {
        return run({"verify", "--out", outRoot, "--channel", "stable"});
    }
};

TEST_F(ObjectsTest, EveryPayloadKindIsAnObjectNamedByItsHash) {
    const std::string firstManifest = buildTwoReleases();
    EXPECT_EQ(verify(root()).code, 0) << verify(root()).out;

    for (const char* name : {"manifest.json", "launcher-manifest.json"}) {
        EXPECT_EQ(readJson(channel() + "/" + name).stringOr("objects", ""), "objects/") << name;
    }
    std::set<std::string> kinds;
    for (const Payload& payload : currentPayloads(root())) {
        kinds.insert(payload.kind);
        const std::string bytes = readText(objectFile(root(), payload.sha256));
        std::string hash;
        sha256Hex(bytes, hash);
        EXPECT_EQ(bytes.size(), payload.size) << payload.kind << " " << payload.sha256;
        EXPECT_EQ(hash, payload.sha256) << payload.kind;
    }
    EXPECT_EQ(kinds,
              (std::set<std::string>{"manifest", "file", "lzma", "zstd", "patch", "bundle",
                                     "launcher manifest", "launcher file", "launcher lzma"}));

    // The record, newest first, reads each release back from its manifests' objects.
    const JsonValue record = readJson(channel() + "/releases.json");
    const auto& releases = record.at("releases").elements;
    ASSERT_EQ(releases.size(), 2u);
    EXPECT_EQ(releases[0].intOr("build", 0), 2);
    EXPECT_EQ(releases[0].stringOr("version", ""), "2.0");
    EXPECT_EQ(releases[0].stringOr("generatedAt", ""), "2026-01-02T03:04:05Z");
    EXPECT_EQ(releases[1].intOr("build", 0), 1);
    EXPECT_EQ(readText(objectFile(root(), releases[0].stringOr("manifest", ""))),
              readText(channel() + "/manifest.json"));
    EXPECT_EQ(readText(objectFile(root(), releases[0].stringOr("launcherManifest", ""))),
              readText(channel() + "/launcher-manifest.json"));
    EXPECT_EQ(releases[1].stringOr("manifest", ""), firstManifest);
    EXPECT_EQ(readJson(objectFile(root(), firstManifest)).intOr("build", 0), 1);

    // Nothing else lies in objects/: no temporary, no name that does not fit its bytes.
    for (const auto& [relative, bytes] : snapshot(channel() + "/objects")) {
        std::string hash;
        sha256Hex(bytes, hash);
        EXPECT_EQ(relative, hash.substr(0, 2) + "/" + hash);
    }
}

// An object is linked into each new channel folder, never written again: a link made to it
// before later builds still names the same file afterwards, while files/ moves on.
TEST_F(ObjectsTest, ObjectsOfEarlierBuildsStayAndAreNeverRewritten) {
    ASSERT_EQ(buildRelease(root(), 1).code, 0);
    const std::vector<Payload> first = currentPayloads(root());
    std::set<std::string> pinned;
    for (const Payload& payload : first) {
        if (pinned.insert(payload.sha256).second) {
            fs::create_hard_link(objectFile(root(), payload.sha256),
                                 dir.file("pinned-" + payload.sha256));
        }
    }
    const std::string firstText = readText(channel() + "/files/data/text.txt");
    ASSERT_EQ(buildRelease(root(), 2).code, 0);
    ASSERT_EQ(buildRelease(root(), 3).code, 0);

    EXPECT_NE(readText(channel() + "/files/data/text.txt"), firstText);
    for (const std::string& sha256 : pinned) {
        EXPECT_TRUE(fs::equivalent(objectFile(root(), sha256), dir.file("pinned-" + sha256)))
            << sha256;
    }
    // An unchanged file's legacy name is another name of the object the first build stored.
    EXPECT_TRUE(fs::equivalent(channel() + "/files/data/same.txt",
                               dir.file("pinned-" + hashOf(root(), "data/same.txt"))));
    EXPECT_EQ(entriesIn(root()), 1u) << "no staging folder may remain";
}

// Objects only: patches still come from earlier releases, whose bodies are read from objects/,
// and a later build with legacy paths writes them again.
TEST_F(ObjectsTest, NoLegacyPathsWritesObjectsOnly) {
    ASSERT_EQ(buildRelease(root(), 1, {"--no-legacy-paths"}).code, 0);
    ASSERT_EQ(buildRelease(root(), 2, {"--no-legacy-paths"}).code, 0);
    EXPECT_FALSE(fs::exists(channel() + "/files"));
    EXPECT_FALSE(fs::exists(channel() + "/patches"));
    EXPECT_FALSE(hashOf(root(), "data/archive.bin", "patch").empty());
    EXPECT_TRUE(fs::is_empty(channel() + "/delta/bases")) << "bases are read from objects/";
    const ToolRun verified = verify(root());
    EXPECT_EQ(verified.code, 0) << verified.out;

    ASSERT_EQ(buildRelease(root(), 3).code, 0);
    EXPECT_EQ(readText(channel() + "/files/data/text.txt"), readText(game() + "/data/text.txt"));
    EXPECT_EQ(verify(root()).code, 0);
}

// Each case replaces one object by a damaged copy or removes it; the legacy names keep their
// bytes, so only the object check can notice.
TEST_F(ObjectsTest, VerifyReportsADamagedOrMissingObject) {
    const std::string firstManifestHash = buildTwoReleases();
    const JsonValue manifest = readJson(channel() + "/manifest.json");
    const std::string bundle = manifest.at("bundles").elements.at(0).stringOr("sha256", "");
    const JsonValue launcher = readJson(channel() + "/launcher-manifest.json");
    const std::string program = launcher.at("files").elements.at(0).stringOr("sha256", "");
    struct Case {
        const char* name;
        std::string sha256;
        bool remove;
    };
    const std::vector<Case> cases = {
        {"file body", hashOf(root(), "data/archive.bin"), false},
        {"lzma copy", hashOf(root(), "data/text.txt", "lzma"), true},
        {"zstd copy", hashOf(root(), "data/text.txt", "zstd"), false},
        {"patch", hashOf(root(), "data/archive.bin", "patch"), true},
        {"bundle", bundle, false},
        {"launcher program", program, true},
        {"earlier manifest", firstManifestHash, false},
    };
    for (const Case& c : cases) {
        const std::string path = objectFile(root(), c.sha256);
        const std::string original = readText(path);
        ASSERT_FALSE(original.empty()) << c.name;
        fs::remove(path);
        if (!c.remove) {
            std::string damaged = original;
            damaged[damaged.size() / 2] ^= 0x01;
            writeText(path, damaged);
        }
        const ToolRun verified = verify(root());
        EXPECT_NE(verified.code, 0) << c.name;
        EXPECT_NE(verified.out.find("objects/" + c.sha256.substr(0, 2) + "/" + c.sha256),
                  std::string::npos)
            << c.name << "\n"
            << verified.out;
        fs::remove(path);
        writeText(path, original);
    }
    EXPECT_EQ(verify(root()).code, 0);
}

// A channel published before objects existed: no "objects" key, no objects/, no record. It
// verifies, and prune has nothing to remove.
TEST_F(ObjectsTest, AChannelWithoutObjectsStillVerifies) {
    writeRelease(1);
    auto args = buildArgs(game(), root());
    args.erase(args.begin() + 11, args.begin() + 13);  // --key KEY
    args.push_back("--unsigned");
    ASSERT_EQ(run(args).code, 0);
    JsonValue manifest = readJson(channel() + "/manifest.json");
    manifest.members.erase("objects");
    writeText(channel() + "/manifest.json", toJsonText(manifest));
    fs::remove_all(channel() + "/objects");
    fs::remove(channel() + "/releases.json");
    const ToolRun verified =
        run({"verify", "--out", root(), "--channel", "stable", "--allow-unsigned"});
    EXPECT_EQ(verified.code, 0) << verified.out;
    const ToolRun pruned = run({"prune", "--out", root(), "--channel", "stable", "--keep", "1"});
    EXPECT_EQ(pruned.code, 0) << pruned.err;
    EXPECT_NE(pruned.out.find("Removed 0 objects"), std::string::npos) << pruned.out;
}

// Releases 1, 2 and 3, each patching from the one before only: the next build patches from
// release 3 and 2, so release 2's bodies stay whatever is kept.
TEST_F(ObjectsTest, PruneKeepsTheLastReleasesAndTheNextBuildsBases) {
    const std::string built = dir.file("built");
    std::vector<std::vector<std::string>> hashes;  // per release: manifest, text body, zst, patch
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(buildRelease(built, n, {"--delta-history", "1"}).code, 0);
        std::string manifestHash;
        sha256Hex(readText(built + "/stable/manifest.json"), manifestHash);
        hashes.push_back({manifestHash, hashOf(built, "data/text.txt"),
                          hashOf(built, "data/text.txt", "zstd"),
                          n > 1 ? hashOf(built, "data/archive.bin", "patch") : ""});
    }
    const std::vector<Payload> current = currentPayloads(built);
    const char* kinds[] = {"manifest", "text body", "zst copy", "patch"};
    struct Case {
        int keep;
        bool dryRun;
        bool mirror;  // prune --to a mirror the channel was pushed to, not the channel
        // Per release 1..3 and kind: does the object stay?
        std::vector<std::vector<bool>> stays;
    };
    const std::vector<Case> cases = {
        {1,
         false,
         false,
         {{false, false, false}, {false, true, false, false}, {true, true, true, true}}},
        {2,
         false,
         false,
         {{false, false, false}, {true, true, true, true}, {true, true, true, true}}},
        {3, false, false, {{true, true, true}, {true, true, true, true}, {true, true, true, true}}},
        {1, true, false, {{true, true, true}, {true, true, true, true}, {true, true, true, true}}},
        {1,
         false,
         true,
         {{false, false, false}, {false, true, false, false}, {true, true, true, true}}},
        {2,
         false,
         true,
         {{false, false, false}, {true, true, true, true}, {true, true, true, true}}},
        {1, true, true, {{true, true, true}, {true, true, true, true}, {true, true, true, true}}},
    };
    for (const Case& c : cases) {
        const std::string name = "keep " + std::to_string(c.keep) + (c.dryRun ? " dry run" : "") +
                                 (c.mirror ? " of a mirror" : "");
        const std::string id = std::to_string(c.keep) + "-" +
                               std::to_string(static_cast<int>(c.dryRun)) + "-" +
                               std::to_string(static_cast<int>(c.mirror));
        const std::string caseRoot = dir.file("case-" + id);
        fs::copy(built, caseRoot, fs::copy_options::recursive);
        const std::string mirror = dir.file("mirror-" + id);
        if (c.mirror) {
            ASSERT_EQ(run({"push", "--out", caseRoot, "--channel", "stable", "--to", mirror}).code,
                      0);
        }
        const std::string prunedRoot = c.mirror ? mirror : caseRoot;
        const auto localBefore = snapshot(caseRoot);
        const auto before = snapshot(prunedRoot);
        std::vector<std::string> args = {
            "prune", "--out", caseRoot, "--channel", "stable", "--keep", std::to_string(c.keep)};
        if (c.dryRun) {
            args.push_back("--dry-run");
        }
        if (c.mirror) {
            args.insert(args.end(), {"--to", mirror});
        }
        const ToolRun pruned = run(args);
        ASSERT_EQ(pruned.code, 0) << name << ": " << pruned.err;
        if (c.mirror) {
            EXPECT_TRUE(snapshot(caseRoot) == localBefore) << name << ": the channel changed";
        }
        for (std::size_t release = 0; release < 3; ++release) {
            for (std::size_t kind = 0; kind < c.stays[release].size(); ++kind) {
                const std::string& sha256 = hashes[release][kind];
                EXPECT_EQ(fs::exists(objectFile(prunedRoot, sha256)), c.stays[release][kind])
                    << name << ": release " << release + 1 << " " << kinds[kind];
                if (!c.stays[release][kind]) {
                    EXPECT_NE(
                        pruned.out.find("removed objects/" + sha256.substr(0, 2) + "/" + sha256),
                        std::string::npos)
                        << name << "\n"
                        << pruned.out;
                }
            }
        }
        if (c.dryRun) {
            EXPECT_TRUE(snapshot(prunedRoot) == before) << name;
            EXPECT_NE(pruned.out.find("would remove objects/"), std::string::npos) << pruned.out;
            continue;
        }
        EXPECT_NE(pruned.out.find("freeing"), std::string::npos) << pruned.out;
        for (const Payload& payload : current) {
            EXPECT_TRUE(fs::exists(objectFile(prunedRoot, payload.sha256))) << name << payload.kind;
        }
        // The record keeps what can still be read back, and the channel (or mirror) verifies.
        EXPECT_EQ(readJson(prunedRoot + "/stable/releases.json").at("releases").elements.size(),
                  static_cast<std::size_t>(c.keep))
            << name;
        const ToolRun verified = verify(prunedRoot);
        EXPECT_EQ(verified.code, 0) << name << "\n" << verified.out;
    }
}

TEST_F(ObjectsTest, PruneRemovesNothingWhenAKeptReleaseCannotBeRead) {
    fs::remove(objectFile(root(), buildTwoReleases()));
    const auto before = snapshot(root());
    const ToolRun pruned = run({"prune", "--out", root(), "--channel", "stable", "--keep", "2"});
    EXPECT_NE(pruned.code, 0);
    EXPECT_NE(pruned.err.find("of build 1 cannot be read; nothing was removed"), std::string::npos)
        << pruned.err;
    EXPECT_TRUE(snapshot(root()) == before);
    EXPECT_NE(run({"prune", "--out", root(), "--channel", "stable", "--keep", "0"}).code, 0);
}

// A mirror's prune reads a kept manifest from the mirror when the channel no longer holds it, and
// removes nothing when neither does.
TEST_F(ObjectsTest, PruneOfAMirrorReadsKeptManifestsThereOrRemovesNothing) {
    const std::string firstManifest = buildTwoReleases();
    const std::string mirror = dir.file("mirror");
    ASSERT_EQ(run({"push", "--out", root(), "--channel", "stable", "--to", mirror}).code, 0);
    fs::remove(objectFile(root(), firstManifest));
    const std::vector<std::string> prune = {"prune",  "--out", root(), "--channel", "stable",
                                            "--keep", "2",     "--to", mirror};
    const ToolRun read = run(prune);
    EXPECT_EQ(read.code, 0) << read.err;
    EXPECT_NE(read.out.find("Removed 0 objects from " + mirror + "/stable/"), std::string::npos)
        << read.out;

    fs::remove(objectFile(mirror, firstManifest));
    const auto before = snapshot(mirror);
    const ToolRun refused = run(prune);
    EXPECT_NE(refused.code, 0);
    EXPECT_NE(refused.err.find("of build 1 cannot be read; nothing was removed"), std::string::npos)
        << refused.err;
    EXPECT_TRUE(snapshot(mirror) == before);
}

// A mirror still serving an older release than the channel's kept ones keeps that release's
// objects: launchers read what the mirror's manifests name, whatever the channel's record says.
TEST_F(ObjectsTest, PruneOfAMirrorKeepsWhatTheMirrorServesNow) {
    const std::string mirror = dir.file("mirror");
    ASSERT_EQ(buildRelease(root(), 1).code, 0);
    ASSERT_EQ(run({"push", "--out", root(), "--channel", "stable", "--to", mirror}).code, 0);
    const std::vector<Payload> served = currentPayloads(mirror);
    ASSERT_EQ(buildRelease(root(), 2).code, 0);
    ASSERT_EQ(buildRelease(root(), 3).code, 0);
    // Release 3's objects reach the mirror, its manifests do not (a push cut short).
    fs::copy(channel() + "/objects", mirror + "/stable/objects",
             fs::copy_options::recursive | fs::copy_options::skip_existing);
    const ToolRun pruned =
        run({"prune", "--out", root(), "--channel", "stable", "--keep", "1", "--to", mirror});
    ASSERT_EQ(pruned.code, 0) << pruned.err;
    EXPECT_NE(pruned.out.find("removed objects/"), std::string::npos) << pruned.out;
    for (const Payload& payload : served) {
        EXPECT_TRUE(fs::exists(objectFile(mirror, payload.sha256))) << payload.kind;
    }
    for (const Payload& payload : currentPayloads(root())) {
        EXPECT_TRUE(fs::exists(objectFile(mirror, payload.sha256))) << payload.kind;
    }
    EXPECT_EQ(verify(mirror).code, 0) << verify(mirror).out;
}

}  // namespace
}  // namespace qm::test
