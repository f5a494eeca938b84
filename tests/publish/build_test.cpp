/*
 * Drives the publish tool end to end through the PublishTest fixture. Each test writes a game
 * folder, runs the tool with buildArgs or with commands such as verify, and then reads the channel
 * folder it wrote. The two helpers parse a written JSON file and look a path up in a manifest's
 * files list, so tests can check per-file fields such as lzma and executable. Refusal tests
 * snapshot the output root before the failing run and compare it afterwards, so any partial write
 * or leftover staging folder shows up as a difference.
 */
#include "publish/publish_fixture.h"

#include "launcher/core/json.h"
#include "tools/publish/digest.h"

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace qm::test {
namespace {

namespace fs = std::filesystem;

// A parse failure is recorded with EXPECT rather than ASSERT, so the test goes on and the caller
// gets whatever parseJson left in the default-constructed value.
JsonValue readJson(const std::string& path) {
    JsonValue value;
    EXPECT_TRUE(parseJson(readText(path), value)) << path;
    return value;
}

// Scans the files array in order and returns the first entry whose path matches exactly, or
// nullptr if none does; callers that dereference the result without a check rely on the fixture
// having written that path.
const JsonValue* findFile(const JsonValue& manifest, const std::string& path) {
    for (const JsonValue& entry : manifest.at("files").elements) {
        if (entry.stringOr("path", "") == path) {
            return &entry;
        }
    }
    return nullptr;
}

TEST_F(PublishTest, BuiltChannelVerifiesAndEveryPayloadMatchesItsSource) {
    writeGame(game());
    // 70,000 copies of one letter give the launcher folder a large, highly repetitive program next
    // to the small updater.
    writeText(dir.file("launcher/QuillmereLauncher"), std::string(70000, 'L'));
    writeText(dir.file("launcher/QuillmereUpdater"), "updater");
    writeText(dir.file("changelog.json"),
              R"({"entries":[{"version":"1.2.0","title":"New","changes":["a"]}]})");
    auto args = buildArgs(game(), root());
    // The launcher folder and the changelog are appended after the fixture's arguments, so one
    // build publishes the game, both launcher programs and a changelog.
    args.insert(args.end(), {"--launcher-dir", dir.file("launcher"), "--changelog",
                             dir.file("changelog.json")});
    const ToolRun built = run(args);
    ASSERT_EQ(built.code, 0) << built.err;

    // verify is run on the output just built, with no key options of its own.
    const ToolRun verified = run({"verify", "--out", root(), "--channel", "stable"});
    EXPECT_EQ(verified.code, 0) << verified.out;

    const JsonValue manifest = readJson(channel() + "/manifest.json");
    const JsonValue version = readJson(channel() + "/version.json");
    // The version, the build and generatedAt come from the arguments, not from the clock, which is
    // what lets two builds match byte for byte later on.
    EXPECT_EQ(version.stringOr("version", ""), "1.2.0");
    EXPECT_EQ(version.intOr("build", 0), 42);
    EXPECT_EQ(manifest.stringOr("generatedAt", ""), "2026-01-02T03:04:05Z");
    // The changelog is published byte for byte, not re-serialized.
    EXPECT_EQ(readText(channel() + "/changelog.json"), readText(dir.file("changelog.json")));

    // Every file's copy, and its compressed copy decoded by xz, equal the source bytes.
    int compressed = 0;
    for (const JsonValue& entry : manifest.at("files").elements) {
        const std::string path = entry.stringOr("path", "");
        const std::string source = readText(game() + "/" + path);
        EXPECT_EQ(readText(channel() + "/files/" + path), source) << path;
        if (const JsonValue* lzma = objectMember(entry, "lzma")) {
            ++compressed;
            const std::string decoded = dir.file("decoded.bin");
            // Each path is put in single quotes so the shell takes it as one word; --format=lzma
            // makes xz read the legacy .lzma container, and -dc writes the decoded bytes to
            // standard output.
            const std::string command = "xz --format=lzma -dc '" + channel() + "/files/" + path +
                                        ".lzma' > '" + decoded + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << path;
            EXPECT_EQ(readText(decoded), source) << path;
            // Whole numbers are compared, lzma × 10 ≤ size × 9, so a 1000-byte file passes only
            // with a copy of at most 900 bytes, and no division is needed.
            EXPECT_LE(lzma->at("size").number * 10, entry.at("size").number * 9) << path;
        } else {
            // An entry without lzma must also leave no stray .lzma file in the channel.
            EXPECT_FALSE(fileExists(channel() + "/files/" + path + ".lzma")) << path;
        }
    }
    EXPECT_GE(compressed, 1);
    EXPECT_EQ(findFile(manifest, "data/noise.bin")->has("lzma"), false);
    // Only the plain executable is expected to carry executable true; other entries leave the key
    // out rather than writing false, as data/text.txt shows.
    EXPECT_TRUE(findFile(manifest, "Quillmere")->boolOr("executable", false));
    EXPECT_FALSE(findFile(manifest, "data/text.txt")->has("executable"));

    // A bundle cut at its members' download sizes gives each member's payload.
    ASSERT_TRUE(manifest.has("bundles"));
    std::size_t members = 0;
    for (const JsonValue& bundle : manifest.at("bundles").elements) {
        // Bundle paths, like member paths, are relative to the channel's files folder.
        const std::string bytes = readText(channel() + "/files/" + bundle.stringOr("path", ""));
        EXPECT_EQ(static_cast<double>(bytes.size()), bundle.at("size").number);
        std::size_t offset = 0;
        // Members sit back to back in the listed order, each as its .lzma copy when the manifest
        // lists one and as the plain file otherwise. Example: members of 40 and 25 download bytes
        // fill [0,40) and [40,65).
        for (const JsonValue& member : bundle.at("members").elements) {
            const JsonValue* file = findFile(manifest, member.text);
            ASSERT_NE(file, nullptr);
            const bool hasCopy = file->has("lzma");
            const std::string payload =
                readText(channel() + "/files/" + member.text + (hasCopy ? ".lzma" : ""));
            EXPECT_EQ(bytes.substr(offset, payload.size()), payload) << member.text;
            offset += payload.size();
            ++members;
        }
        // Ending exactly at the bundle's size rules out padding or trailing data after the last
        // member.
        EXPECT_EQ(offset, bytes.size());
    }
    EXPECT_GE(members, 7u);  // the six small files, the empty file and the script

    const JsonValue launcher = readJson(channel() + "/launcher-manifest.json");
    // Exactly the two programs from the launcher folder are listed, with the launcher first.
    ASSERT_EQ(launcher.at("files").elements.size(), 2u);
    EXPECT_EQ(launcher.at("files").elements[0].stringOr("path", ""), "QuillmereLauncher");
}

TEST_F(PublishTest, SameInputGivesByteIdenticalChannels) {
    writeGame(game());
    // Both builds read the same game folder with the same arguments, including generatedAt, and
    // differ only in their output folder.
    ASSERT_EQ(run(buildArgs(game(), dir.file("first"))).code, 0);
    ASSERT_EQ(run(buildArgs(game(), dir.file("second"))).code, 0);
    // snapshot maps each relative path to its file's bytes, so equal maps mean the same files with
    // the same content.
    const auto first = snapshot(dir.file("first"));
    // An empty snapshot would make the comparison below pass trivially.
    EXPECT_FALSE(first.empty());
    // Compared as a whole; printing two channels on failure would bury the report.
    EXPECT_TRUE(first == snapshot(dir.file("second")));
}

TEST_F(PublishTest, GeneratedAtFallsBackToSourceDateEpoch) {
    writeGame(game());
    auto args = buildArgs(game(), root());
    args.resize(args.size() - 2);  // no --generated-at
    ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    const ToolRun built = run(args);
    ::unsetenv("SOURCE_DATE_EPOCH");
    ASSERT_EQ(built.code, 0) << built.err;
    EXPECT_EQ(readJson(channel() + "/manifest.json").stringOr("generatedAt", ""),
              "2023-11-14T22:13:20Z");
}

TEST_F(PublishTest, RemovedListsWhatThePreviousManifestHadAndTheNewBuildLacks) {
    writeText(game() + "/keep.txt", "k");
    writeText(game() + "/gone.txt", "g");
    writeText(game() + "/Renamed.txt", "r");
    // The first build, version 1.0 build 1, becomes the previous manifest that the second build
    // compares against.
    ASSERT_EQ(run(buildArgs(game(), root(), "1.0", "1")).code, 0);
    // Three changes follow: one file is deleted, one is renamed in letter case only, and one is
    // added.
    fs::remove(game() + "/gone.txt");
    fs::rename(game() + "/Renamed.txt", game() + "/renamed.txt");  // only the letter case changes
    writeText(game() + "/new.txt", "n");
    ASSERT_EQ(run(buildArgs(game(), root(), "1.1", "2")).code, 0);

    const JsonValue manifest = readJson(channel() + "/manifest.json");
    std::vector<std::string> removed;
    for (const JsonValue& path : manifest.at("removed").elements) {
        removed.push_back(path.text);
    }
    // Removing Renamed.txt would delete the new renamed.txt where letter case is ignored.
    EXPECT_EQ(removed, std::vector<std::string>{"gone.txt"});
    // The channel's files folder keeps no copy of the removed file.
    EXPECT_FALSE(fileExists(channel() + "/files/gone.txt"));
}

TEST_F(PublishTest, ProtectedPathsAndLauncherProgramsAreLeftOutWithAWarning) {
    writeGame(game());
    // Three protected paths and two launcher programs placed inside the game folder.
    writeText(game() + "/launcher.json", "{}");
    writeText(game() + "/launcher/state/hashcache.txt", "x");
    writeText(game() + "/QuillmereUpdater.exe", "u");
    writeText(game() + "/Quillmere-Update.exe", "f");
    const ToolRun built = run(buildArgs(game(), root()));
    // These files are left out with a warning, not refused: the build still exits 0 and names each
    // one on standard error.
    ASSERT_EQ(built.code, 0) << built.err;
    EXPECT_NE(built.err.find("launcher.json"), std::string::npos);
    EXPECT_NE(built.err.find("QuillmereUpdater.exe"), std::string::npos);
    EXPECT_NE(built.err.find("Quillmere-Update.exe"), std::string::npos);
    const JsonValue manifest = readJson(channel() + "/manifest.json");
    EXPECT_EQ(findFile(manifest, "launcher.json"), nullptr);
    EXPECT_EQ(findFile(manifest, "launcher/state/hashcache.txt"), nullptr);
    EXPECT_EQ(findFile(manifest, "QuillmereUpdater.exe"), nullptr);
    // Launchers skip the front-end in a game manifest, so publishing it would only mislead.
    EXPECT_EQ(findFile(manifest, "Quillmere-Update.exe"), nullptr);
}

TEST_F(PublishTest, UnsignedBuildWritesEmptySignaturesThatVerifyRefusesByDefault) {
    writeGame(game());
    auto args = buildArgs(game(), root());
    args[12] = "--unsigned";
    args.erase(args.begin() + 11);  // "--key"; the key path became "--unsigned"
    const ToolRun built = run(args);
    ASSERT_EQ(built.code, 0) << built.err;
    // "nsigned" matches both "Unsigned" and "unsigned" in the report.
    EXPECT_NE(built.out.find("nsigned"), std::string::npos);
    EXPECT_TRUE(fileExists(channel() + "/manifest.json.sig"));
    // The signature file is still written, but it is empty.
    EXPECT_EQ(readText(channel() + "/manifest.json.sig"), "");
    EXPECT_NE(run({"verify", "--out", root(), "--channel", "stable"}).code, 0);
    EXPECT_EQ(run({"verify", "--out", root(), "--channel", "stable", "--allow-unsigned"}).code, 0);
}

TEST_F(PublishTest, VerifyReportsDamagedFilesCopiesAndBundles) {
    writeGame(game());
    ASSERT_EQ(run(buildArgs(game(), root())).code, 0);
    struct Case {
        const char* name;
        std::string file;
    };
    const JsonValue manifest = readJson(channel() + "/manifest.json");
    // The bundle's name is read from the manifest because the tool chooses bundle paths itself.
    const std::string bundle = manifest.at("bundles").elements.at(0).stringOr("path", "");
    const std::vector<Case> cases = {
        {"plain file", "files/data/noise.bin"},
        {"compressed copy", "files/data/text.txt.lzma"},
        {"Zstandard copy", "files/data/text.txt.zst"},
        {"bundle", "files/" + bundle},
        {"signed manifest", "manifest.json"},
    };
    for (const Case& c : cases) {
        const std::string path = channel() + "/" + c.file;
        const std::string original = readText(path);
        std::string damaged = original;
        // Flipping the low bit of the middle byte keeps the file's size, so only a check of the
        // content can catch it.
        damaged[damaged.size() / 2] ^= 0x01;
        writeText(path, damaged);
        const ToolRun verified = run({"verify", "--out", root(), "--channel", "stable"});
        EXPECT_NE(verified.code, 0) << c.name;
        EXPECT_NE(verified.out.find("problem"), std::string::npos) << c.name;
        // Restoring the original before the next case means each verify run sees exactly one
        // damaged file.
        writeText(path, original);
    }
    // A clean verify at the end shows the restores brought the channel back to its built state.
    EXPECT_EQ(run({"verify", "--out", root(), "--channel", "stable"}).code, 0);
}

// Each refusal names the cause, exits non-zero, and leaves the published channel as it was.
TEST_F(PublishTest, RefusalsNameTheCauseAndLeaveThePreviousChannelUntouched) {
    struct Case {
        const char* name;
        // prepare may write into the game or channel folder, and it may also edit the build
        // arguments.
        std::function<void(PublishTest&, std::vector<std::string>&)> prepare;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"unsafe name", [](PublishTest& t, auto&) { writeText(t.game() + "/what?.txt", "x"); },
         "what?.txt"},
        {"reserved device name",
         [](PublishTest& t, auto&) { writeText(t.game() + "/data/con.txt", "x"); }, "data/con.txt"},
        {"letter case", [](PublishTest& t, auto&) { writeText(t.game() + "/DATA/Text.txt", "x"); },
         "data/text.txt"},
        {"too large",
         [](PublishTest& t, auto&) {
             writeText(t.game() + "/huge.bin", "");
             // The file stays empty on disk as far as the test is concerned; resize_file alone
             // makes it 1,000,000,000,001 bytes, one byte over 10^12.
             fs::resize_file(t.game() + "/huge.bin", 1000000000001ull);
         },
         "huge.bin"},
        {"reserved bundle folder",
         [](PublishTest& t, auto&) { writeText(t.game() + "/_bundles/x", "x"); }, "_bundles/x"},
        {"key not P-256",
         [](PublishTest& t, std::vector<std::string>& args) {
             // A P-384 key made by openssl is a valid EC key on the wrong curve, unlike the junk
             // file in the next case.
             const std::string key = t.dir.file("p384.pem");
             const std::string command =
                 "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out '" + key +
                 "' 2>/dev/null";
             ASSERT_EQ(std::system(command.c_str()), 0);
             // Index 12 of the fixture's arguments holds the signing key path.
             args[12] = key;
         },
         "P-256"},
        {"key file not a key",
         [](PublishTest& t, std::vector<std::string>& args) {
             writeText(t.dir.file("junk.pem"), "not a key");
             args[12] = t.dir.file("junk.pem");
         },
         "junk.pem"},
        {"unreadable previous manifest",
         [](PublishTest& t, auto&) { writeText(t.channel() + "/manifest.json", "{broken"); },
         "previous manifest"},
        {"previous manifest not a file",
         [](PublishTest& t, auto&) {
             fs::remove(t.channel() + "/manifest.json");
             // A directory now stands where the previous manifest file should be.
             fs::create_directory(t.channel() + "/manifest.json");
         },
         "previous manifest"},
        {"invalid changelog",
         [](PublishTest& t, std::vector<std::string>& args) {
             // Valid JSON with no entries array, so the error is expected to name entries.
             writeText(t.dir.file("changelog.json"), R"({"notes":[]})");
             args.insert(args.end(), {"--changelog", t.dir.file("changelog.json")});
         },
         "entries"},
    };
    // Every case starts from a fresh game folder and a channel published as version 1.0 build 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game());
        fs::remove_all(root());
        writeGame(game());
        ASSERT_EQ(run(buildArgs(game(), root(), "1.0", "1")).code, 0);
        std::vector<std::string> args = buildArgs(game(), root(), "2.0", "2");
        // prepare runs after the 2.0 build 2 arguments exist, so it can change them, and after the
        // 1.0 channel exists, so it can damage it.
        c.prepare(*this, args);
        // The snapshot is taken after prepare, so the comparison covers only what the refused run
        // did.
        const auto before = snapshot(root());
        const ToolRun refused = run(args);
        // Refusals exit with 1.
        EXPECT_EQ(refused.code, 1);
        EXPECT_NE(refused.err.find(c.expected), std::string::npos) << refused.err;
        EXPECT_TRUE(snapshot(root()) == before);
        // The output root holds only the channel folder.
        EXPECT_EQ(entriesIn(root()), 1u) << "no staging folder may remain";
    }
}

TEST_F(PublishTest, OutputAndGameFolderMustNotContainEachOther) {
    writeGame(game());
    // The output folder here lies inside the game folder.
    const ToolRun inside = run(buildArgs(game(), game() + "/out"));
    EXPECT_EQ(inside.code, 1);
    EXPECT_NE(inside.err.find("contain"), std::string::npos);
    EXPECT_FALSE(fileExists(game() + "/out/stable/manifest.json"));

    ASSERT_EQ(run(buildArgs(game(), root())).code, 0);
    // The reverse case: the published files folder is used as the game folder, so the output root
    // contains it.
    const ToolRun fromChannel = run(buildArgs(channel() + "/files", root()));
    EXPECT_EQ(fromChannel.code, 1);
    // The channel's own files survive the refused run.
    EXPECT_TRUE(fileExists(channel() + "/files/data/text.txt"));
}

TEST_F(PublishTest, OutputThatCannotBeWrittenIsReported) {
    writeGame(game());
    // A plain file occupies the path given as the output folder.
    writeText(dir.file("blocked"), "a file where the output folder should be");
    const ToolRun refused = run(buildArgs(game(), dir.file("blocked")));
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("blocked"), std::string::npos) << refused.err;
    // The blocking file is left untouched.
    EXPECT_EQ(readText(dir.file("blocked")), "a file where the output folder should be");
}

}  // namespace
}  // namespace qm::test
