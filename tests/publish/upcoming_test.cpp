// A release staged beside the current one (build --upcoming) and made current later (release):
// staging changes nothing launchers of today read, the upcoming manifest is the manifest the
// release will have, and the released channel is the one a direct build would have made.

#include "publish/publish_fixture.h"

#include <filesystem>

namespace qm::test {
namespace {

namespace fs = std::filesystem;

// Fixture for staged releases. buildRelease writes release n and builds it into an output root
// with its launcher and changelog, release makes a staged build current, and verify checks the
// stable channel. expectCurrentUnchanged compares two channel snapshots, each a map from relative
// path to bytes.
class UpcomingTest : public PublishTest {
  protected:
    // Release n: an archive with a few bytes changed (patches), a rewritten text, small files
    // (bundles), a file that never changes, a file only release 1 has, and a launcher program.
    void writeRelease(int n) const {
        // Clearing the game folder first means only-in-one.txt exists in release 1 alone;
        // otherwise later releases would still ship it.
        fs::remove_all(game());
        std::string archive = noise(300000);
        // Nine bytes at offset n * 1000 are overwritten with "release n". Release 1 changes offset
        // 1000 and release 2 changes offset 2000, so two archives differ in only a few bytes.
        archive.replace(static_cast<std::size_t>(n) * 1000, 9, "release " + std::to_string(n));
        writeText(game() + "/data/archive.bin", archive);
        writeText(game() + "/data/text.txt", patterned("text " + std::to_string(n), 80000));
        writeText(game() + "/data/same.txt", patterned("same", 40000));
        if (n == 1) {
            writeText(game() + "/data/only-in-one.txt", "gone later");
        }
        // Three small files of 300, 400 and 500 bytes, each filled with one letter that moves with
        // the release: 'b' for release 1, 'c' for release 2.
        for (int i = 0; i < 3; ++i) {
            writeText(game() + "/small/s" + std::to_string(i) + ".txt",
                      std::string(300 + i * 100, static_cast<char>('a' + n)));
        }
        writeText(dir.file("launcher/QuillmereLauncher"),
                  patterned("launcher " + std::to_string(n), 70000));
        // The changelog holds a single entry whose version is "n.0", like the build's.
        writeText(dir.file("changelog.json"), R"({"entries":[{"version":")" + std::to_string(n) +
                                                  R"(.0","title":"Release","changes":["a"]}]})");
    }

    ToolRun buildRelease(const std::string& outRoot, int n,
                         const std::vector<std::string>& extra = {}) const {
        writeRelease(n);
        // The last two arguments are "n.0" and "n". For n = 2 the manifest then carries "build":2,
        // which the staging test looks for.
        auto args = buildArgs(game(), outRoot, std::to_string(n) + ".0", std::to_string(n));
        args.insert(args.end(), {"--launcher-dir", dir.file("launcher"), "--changelog",
                                 dir.file("changelog.json")});
        // Extra arguments go last, such as --upcoming, --no-legacy-paths or --expires-in.
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }

    static ToolRun release(const std::string& outRoot, int build,
                           const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {
            "release", "--out", outRoot, "--channel", "stable", "--build", std::to_string(build)};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }

    static ToolRun verify(const std::string& outRoot) {
        return run({"verify", "--out", outRoot, "--channel", "stable"});
    }

    // The files of `before` that are neither objects nor the release record are in `after`
    // byte for byte, and `after` adds nothing outside objects/ but the upcoming manifest.
    static void expectCurrentUnchanged(const std::map<std::string, std::string>& before,
                                       const std::map<std::string, std::string>& after) {
        for (const auto& [path, bytes] : before) {
            // Staging may add objects and change releases.json, which later holds an "upcoming"
            // mark, so both are skipped. Every other file must still be there with the same bytes.
            if (path.rfind("objects/", 0) == 0 || path == "releases.json") {
                continue;
            }
            ASSERT_TRUE(after.count(path)) << path << " is gone";
            EXPECT_TRUE(after.at(path) == bytes) << path << " changed";
        }
        for (const auto& [path, bytes] : after) {
            // A new path outside objects/ is allowed only if it is one of the two upcoming files.
            if (!before.count(path) && path.rfind("objects/", 0) != 0) {
                EXPECT_TRUE(path == "upcoming-manifest.json" ||
                            path == "upcoming-manifest.json.sig")
                    << path << " was added";
            }
        }
    }
};

TEST_F(UpcomingTest, StagingLeavesTheCurrentReleaseAsItWasAndShowsAManifestThatVerifies) {
    ASSERT_EQ(buildRelease(root(), 1).code, 0);
    // Snapshot of the channel after a direct build of release 1, before anything is staged.
    const auto before = snapshot(channel());
    const ToolRun staged = buildRelease(root(), 2, {"--upcoming"});
    ASSERT_EQ(staged.code, 0) << staged.err;
    const auto after = snapshot(channel());
    expectCurrentUnchanged(before, after);
    ASSERT_TRUE(after.count("upcoming-manifest.json"));
    EXPECT_NE(after.at("upcoming-manifest.json").find("\"build\":2"), std::string::npos);
    // Release 2's archive differs from release 1's in a few bytes, so the upcoming manifest must
    // list patches from the build launchers hold now.
    EXPECT_NE(after.at("upcoming-manifest.json").find("\"patches\""), std::string::npos)
        << "no patch from the release launchers hold now";
    EXPECT_FALSE(after.at("upcoming-manifest.json.sig").empty());
    const ToolRun verified = verify(root());
    EXPECT_EQ(verified.code, 0) << verified.out;
    EXPECT_NE(verified.out.find("Staged build 2 verified"), std::string::npos) << verified.out;

    // A damaged object of the staged release is found like one of the current release.
    const std::string manifest = after.at("upcoming-manifest.json");
    // Finds the first "sha256":" in the manifest; 10 is the length of that text, so the next 64
    // characters are the hash.
    const auto at = manifest.find("\"sha256\":\"") + 10;
    const std::string hash = manifest.substr(at, 64);
    // An object lives at objects/<first two hex characters>/<hash>. Overwriting it with other
    // bytes must make verify exit 1, just as for an object of the current release.
    writeText(channel() + "/objects/" + hash.substr(0, 2) + "/" + hash, "damaged");
    EXPECT_EQ(verify(root()).code, 1);
}

// Made current, the staged release is the channel a direct build of it makes, file for file.
struct ReleaseCase {
    const char* name;
    // Extra arguments given both to the staged build 2 and to the direct build 2 it is compared
    // with.
    std::vector<std::string> extra;
};

class ReleaseEqualsBuildTest : public UpcomingTest,
                               public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseEqualsBuildTest, ReleaseMakesTheChannelADirectBuildMakes) {
    const std::string direct = dir.file("direct");
    // The same extras plus --upcoming, so the staged build and the direct build differ only in
    // being staged.
    auto staged = GetParam().extra;
    staged.push_back("--upcoming");
    ASSERT_EQ(buildRelease(root(), 1).code, 0);
    ASSERT_EQ(buildRelease(root(), 2, staged).code, 0);
    const std::string upcoming = readText(channel() + "/upcoming-manifest.json");
    const std::string upcomingSignature = readText(channel() + "/upcoming-manifest.json.sig");
    const ToolRun released = release(root(), 2);
    ASSERT_EQ(released.code, 0) << released.err;
    EXPECT_NE(released.out.find("is current"), std::string::npos) << released.out;

    // A second output root gets builds 1 and 2 made directly. It is the reference the released
    // channel must match.
    ASSERT_EQ(buildRelease(direct, 1).code, 0);
    ASSERT_EQ(buildRelease(direct, 2, GetParam().extra).code, 0);
    // objects/ holds, besides the direct build's objects, the texts the staged release kept.
    const auto made = snapshot(channel());
    const auto expected = snapshot(direct + "/stable");
    for (const auto& [path, bytes] : expected) {
        ASSERT_TRUE(made.count(path)) << path << " is missing after release";
        EXPECT_TRUE(made.at(path) == bytes) << path << " differs from a direct build";
    }
    // The released channel may hold more than the direct build only under objects/.
    for (const auto& [path, bytes] : made) {
        EXPECT_TRUE(expected.count(path) || path.rfind("objects/", 0) == 0)
            << path << " is not in a direct build";
    }
    // Release must move the staged manifest and signature in place with the bytes read before it
    // ran, not make new ones.
    EXPECT_EQ(made.at("manifest.json"), upcoming);
    EXPECT_EQ(made.at("manifest.json.sig"), upcomingSignature);
    EXPECT_EQ(verify(root()).code, 0) << verify(root()).out;
    // A second release of build 2 must fail, since nothing is staged any more.
    EXPECT_NE(release(root(), 2).code, 0) << "released twice";
}

// The name function puts each case's name into the test name, such as LegacyPaths or ObjectsOnly.
INSTANTIATE_TEST_SUITE_P(Layouts, ReleaseEqualsBuildTest,
                         ::testing::Values(ReleaseCase{"LegacyPaths", {}},
                                           ReleaseCase{"ObjectsOnly", {"--no-legacy-paths"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// What cannot be staged or made current is refused with a reason, and the channel stays as it
// was.
struct RefusalCase {
    const char* name;
    std::vector<std::vector<std::string>> before;  // extra arguments of builds 1.. in turn
    std::vector<std::string> command;              // release arguments, or a build's extras
    // True runs release with command as its arguments; false runs buildRelease with command as
    // that build's extras.
    bool isRelease;
    // The build number passed to release, or the n of the refused build.
    int build;
    const char* message;
};

class RefusalTest : public UpcomingTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, IsRefusedAndTheChannelStaysAsItWas) {
    const RefusalCase& refusal = GetParam();
    int n = 0;
    // One build per element of before, numbered from 1. {{}} makes build 1 only; {{},
    // {"--upcoming"}} makes build 1 and then stages build 2.
    for (const auto& extra : refusal.before) {
        ASSERT_EQ(buildRelease(root(), ++n, extra).code, 0);
    }
    // With no builds before, the channel may not exist yet, and an empty map is compared instead.
    const auto before =
        fs::exists(channel()) ? snapshot(channel()) : std::map<std::string, std::string>{};
    const ToolRun result = refusal.isRelease ? release(root(), refusal.build, refusal.command)
                                             : buildRelease(root(), refusal.build, refusal.command);
    EXPECT_EQ(result.code, 1) << result.out;
    EXPECT_NE(result.err.find(refusal.message), std::string::npos) << result.err;
    if (fs::exists(channel())) {
        EXPECT_EQ(snapshot(channel()), before);
        // The output root must hold only the channel folder; a staging folder left beside it would
        // make a second entry.
        EXPECT_EQ(entriesIn(root()), 1u) << "a staging folder was left behind";
    }
}

// In StagedBuildNotAboveCurrent, builds 1 and 2 are made current and build 2 is then staged again,
// which is not above the current build 2. StagedOnAnEmptyChannel stages build 1 with nothing built
// before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(
        RefusalCase{"NothingStaged", {{}}, {}, true, 2, "has no staged release of build 2"},
        RefusalCase{"AnotherBuildStaged", {{}, {"--upcoming"}}, {}, true, 3, "build 2 is staged"},
        RefusalCase{"StagedBuildNotAboveCurrent",
                    {{}, {}},
                    {"--upcoming"},
                    false,
                    2,
                    "needs a build above the channel's current build 2"},
        RefusalCase{"StagedOnAnEmptyChannel",
                    {},
                    {"--upcoming"},
                    false,
                    1,
                    "build it without --upcoming first"},
        // Staged with a week of validity that ended long ago.
        RefusalCase{"ExpiredStagedManifest",
                    {{}, {"--upcoming", "--expires-in", "7"}},
                    {},
                    true,
                    2,
                    "(already past); give --key KEY.pem --expires-in DAYS"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpcomingTest, AStagedReleaseIsSignedAgainWhenItWouldGoOutExpired) {
    ASSERT_EQ(buildRelease(root(), 1).code, 0);
    // The staged manifest is valid for 7 days only. The refusal case shows that release rejects it
    // as past unless a key and a new --expires-in are given, as here.
    ASSERT_EQ(buildRelease(root(), 2, {"--upcoming", "--expires-in", "7"}).code, 0);
    const ToolRun released =
        release(root(), 2, {"--key", developmentKeyPath(), "--expires-in", "30"});
    ASSERT_EQ(released.code, 0) << released.err;
    const std::string manifest = readText(channel() + "/manifest.json");
    // After signing again, the manifest must no longer carry the old expiry.
    EXPECT_EQ(manifest.find("2026-01-09T03:04:05Z"), std::string::npos) << "the old expiry";
    // Making the build current removes the upcoming manifest.
    EXPECT_FALSE(fs::exists(channel() + "/upcoming-manifest.json"));
    EXPECT_EQ(verify(root()).code, 0) << verify(root()).out;
}

TEST_F(UpcomingTest, PruneKeepsTheStagedReleaseAndADirectBuildReplacesIt) {
    ASSERT_EQ(buildRelease(root(), 1).code, 0);
    ASSERT_EQ(buildRelease(root(), 2).code, 0);
    ASSERT_EQ(buildRelease(root(), 3, {"--upcoming"}).code, 0);
    // Pruning down to one kept release must leave everything staged build 3 needs: verify passes
    // both before and after build 3 is released.
    const ToolRun pruned = run({"prune", "--out", root(), "--channel", "stable", "--keep", "1"});
    ASSERT_EQ(pruned.code, 0) << pruned.err;
    EXPECT_EQ(verify(root()).code, 0) << verify(root()).out;
    ASSERT_EQ(release(root(), 3).code, 0);
    EXPECT_EQ(verify(root()).code, 0) << verify(root()).out;

    // A build made current directly takes the place of one staged before it.
    ASSERT_EQ(buildRelease(root(), 4, {"--upcoming"}).code, 0);
    // Build 5 made directly while build 4 is staged drops the staging. No upcoming manifest is
    // left, releases.json loses its upcoming mark, and releasing 4 is refused.
    ASSERT_EQ(buildRelease(root(), 5).code, 0);
    EXPECT_FALSE(fs::exists(channel() + "/upcoming-manifest.json"));
    EXPECT_EQ(readText(channel() + "/releases.json").find("upcoming"), std::string::npos);
    EXPECT_NE(release(root(), 4).err.find("stage one with build --upcoming"), std::string::npos);
}

// A mirror gets the staged release's objects before its upcoming manifest, and after the release
// the entry documents with version.json last, then loses the upcoming manifest.
TEST_F(UpcomingTest, PushToAFolderCarriesBothStepsInOrder) {
    const std::string mirror = dir.file("mirror");
    // Each push copies the stable channel of the output root to mirror/stable.
    const auto push = [&] {
        return run({"push", "--out", root(), "--channel", "stable", "--to", mirror});
    };
    ASSERT_EQ(buildRelease(root(), 1).code, 0);
    ASSERT_EQ(push().code, 0);
    const auto current = snapshot(mirror + "/stable");

    ASSERT_EQ(buildRelease(root(), 2, {"--upcoming"}).code, 0);
    const ToolRun staged = push();
    ASSERT_EQ(staged.code, 0) << staged.err;
    const auto objects = staged.out.find("new objects");
    const auto upcoming = staged.out.find("Uploading upcoming-manifest.json");
    ASSERT_NE(objects, std::string::npos) << staged.out;
    ASSERT_NE(upcoming, std::string::npos) << staged.out;
    // Objects go up before the upcoming manifest, so the mirror never shows that manifest ahead of
    // the objects it lists. The current entry documents are not uploaded during the staged push.
    EXPECT_LT(objects, upcoming);
    EXPECT_EQ(staged.out.find("Uploading version.json"), std::string::npos) << staged.out;
    EXPECT_EQ(staged.out.find("Uploading manifest.json"), std::string::npos) << staged.out;
    expectCurrentUnchanged(current, snapshot(mirror + "/stable"));
    // After the staged push, the mirror holds exactly what the local channel holds.
    EXPECT_EQ(snapshot(mirror + "/stable"), snapshot(channel()));

    ASSERT_EQ(release(root(), 2).code, 0);
    const ToolRun released = push();
    ASSERT_EQ(released.code, 0) << released.err;
    const auto manifest = released.out.find("Uploading manifest.json");
    const auto version = released.out.find("Uploading version.json");
    const auto withdrawn = released.out.find("Deleting upcoming-manifest.json");
    ASSERT_NE(manifest, std::string::npos) << released.out;
    ASSERT_NE(version, std::string::npos) << released.out;
    ASSERT_NE(withdrawn, std::string::npos) << released.out;
    // After the release, manifest.json goes up before version.json, and the upcoming manifest is
    // deleted only after version.json. Nothing is uploaded once version.json is up.
    EXPECT_LT(manifest, version);
    EXPECT_LT(version, withdrawn);
    EXPECT_EQ(released.out.find("Uploading", version + 1), std::string::npos) << released.out;
    const auto pushed = snapshot(mirror + "/stable");
    EXPECT_FALSE(pushed.count("upcoming-manifest.json"));
    EXPECT_FALSE(pushed.count("upcoming-manifest.json.sig"));
    // Every file of the local channel must be on the mirror with the same bytes.
    for (const auto& [path, bytes] : snapshot(channel())) {
        ASSERT_TRUE(pushed.count(path)) << path;
        EXPECT_TRUE(pushed.at(path) == bytes) << path;
    }
}

}  // namespace
}  // namespace qm::test
