// The release tool's side of update security: expiry written into the signed manifests, the
// refusal to publish a build that launchers would refuse or that repeats the current one,
// `refresh`, and `verify` with several keys.

#include "publish/publish_fixture.h"

#include "launcher/core/json.h"
#include "launcher/core/utc_time.h"
#include "tools/publish/channel_verify.h"
#include "tools/publish/digest.h"
#include "tools/publish/signing.h"

#include <filesystem>
#include <sstream>

namespace qm::test {
namespace {

namespace fs = std::filesystem;

// The two signed manifests; expiry and refresh are checked on each.
constexpr const char* kManifests[] = {"manifest.json", "launcher-manifest.json"};

class ChannelSecurityTest : public PublishTest {
  protected:
    // A game with launcher programs, published as build 42 at 2026-01-02T03:04:05Z.
    ToolRun publish(const std::vector<std::string>& extra = {}) {
        // The game and launcher programs are written only on the first call, so a test can remove
        // the output root and publish the same input again.
        if (!fileExists(game() + "/Quillmere")) {
            writeGame(game());
            writeText(dir.file("launcher/QuillmereLauncher"), "launcher");
            writeText(dir.file("launcher/QuillmereUpdater"), "updater");
        }
        auto args = buildArgs(game(), root());
        args.insert(args.end(), {"--launcher-dir", dir.file("launcher")});
        // extra comes after the fixture's arguments and the launcher folder.
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }

    // Parses a file from the channel folder; a parse failure is recorded but does not stop the
    // test.
    JsonValue manifest(const std::string& name) const {
        JsonValue value;
        EXPECT_TRUE(parseJson(readText(channel() + "/" + name), value)) << name;
        return value;
    }

    // verify as a launcher at `now` would see the channel, trusting `keys`.
    bool verifiedAt(const std::string& now, const std::vector<publish::PublicKey>& keys,
                    std::string& report, const std::string& channelName = "stable") const {
        // verifyChannel is called in-process with nowUtcSeconds parsed from `now`, so expiry is
        // judged at a chosen instant rather than by the wall clock; the report text comes back
        // through `report`.
        publish::VerifyOptions options;
        options.outRoot = root();
        options.channel = channelName;
        options.publicKeys = keys;
        EXPECT_TRUE(parseUtcTimestamp(now, options.nowUtcSeconds)) << now;
        std::ostringstream out;
        const bool ok = publish::verifyChannel(options, out);
        report = out.str();
        return ok;
    }

    // The key is loaded from a PEM file, and its public key goes through hex and back to reach the
    // PublicKey form that verify takes.
    static publish::PublicKey publicKeyOf(const std::string& pem) {
        publish::SigningKey key;
        std::string error;
        EXPECT_TRUE(publish::loadSigningKey(pem, key, error)) << error;
        publish::PublicKey point{};
        EXPECT_TRUE(publish::parsePublicKeyHex(key.publicKeyHex(), point));
        return point;
    }
};

TEST_F(ChannelSecurityTest, ExpiresInCountsFromGeneratedAtInBothSignedManifests) {
    const ToolRun built = publish({"--expires-in", "7"});
    ASSERT_EQ(built.code, 0) << built.err;
    // 2026-01-02T03:04:05Z plus 7 days is 2026-01-09T03:04:05Z.
    EXPECT_NE(built.out.find("expire on 2026-01-09T03:04:05Z"), std::string::npos) << built.out;
    for (const char* name : kManifests) {
        EXPECT_EQ(manifest(name).stringOr("expires", ""), "2026-01-09T03:04:05Z") << name;
    }

    const publish::PublicKey development = publicKeyOf(developmentKeyPath());
    std::string report;
    // The channel still verifies at the expiry second itself, with a note, and is refused one
    // second later, so the expiry instant is included.
    EXPECT_TRUE(verifiedAt("2026-01-09T03:04:05Z", {development}, report)) << report;
    EXPECT_NE(report.find("note: manifest.json expires on 2026-01-09T03:04:05Z"),
              std::string::npos);
    EXPECT_FALSE(verifiedAt("2026-01-09T03:04:06Z", {development}, report));
    EXPECT_NE(report.find("problem: manifest.json expired on 2026-01-09T03:04:05Z; refresh the "
                          "channel"),
              std::string::npos)
        << report;
}

TEST_F(ChannelSecurityTest, ExpiryOptionsThatCannotWorkAreRefused) {
    struct Case {
        std::vector<std::string> extra;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {{"--expires-in", "0"}, 2, "--expires-in needs a whole number of days from 1 to 3650"},
        {{"--expires-in", "3651"}, 2, "--expires-in needs a whole number of days"},
        {{"--expires-in", "7d"}, 2, "--expires-in needs a whole number of days"},
        // Replaces the fixture's --generated-at: an expiry cannot count from free text.
        {{"--expires-in", "7", "--generated-at", "yesterday"},
         1,
         "generatedAt \"yesterday\" is not of the form YYYY-MM-DDTHH:MM:SSZ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra.back());
        std::vector<std::string> extra = c.extra;
        ToolRun refused;
        // Only the last case has more than two arguments; it drops the fixture's final pair so
        // that "yesterday" is the only generatedAt given.
        if (extra.size() > 2) {
            writeGame(game());
            auto args = buildArgs(game(), root());
            args.resize(args.size() - 2);
            args.insert(args.end(), extra.begin(), extra.end());
            refused = run(args);
        } else {
            refused = publish(extra);
        }
        EXPECT_EQ(refused.code, c.code);
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
        // No case may leave a manifest behind.
        EXPECT_FALSE(fileExists(channel() + "/manifest.json"));
    }
}

// Launchers refuse a manifest older than what they installed: a lower build would strand every
// player who has the current one, and the same build again is allowed only on purpose.
TEST_F(ChannelSecurityTest, TheBuildMustRiseUnlessTheSameBuildIsAskedFor) {
    struct Case {
        const char* build;
        bool allowSame;
        const char* refusal;  // nullptr: published
    };
    // The channel is at build 42: 41 is refused even with --allow-same-build, 42 needs the flag,
    // and 43 passes without it.
    const Case cases[] = {
        {"41", false, "build 41 is lower than the channel's current build 42"},
        {"41", true, "Publish the old content under a new, higher build"},
        {"42", false, "or --allow-same-build to publish build 42 again"},
        {"42", true, nullptr},
        {"43", false, nullptr},
    };
    // Written once: removing the output root leaves the game folder in place.
    writeGame(game());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.build) + (c.allowSame ? " with --allow-same-build" : ""));
        fs::remove_all(root());
        // Each case starts from a fresh channel at build 42.
        ASSERT_EQ(run(buildArgs(game(), root())).code, 0);
        const auto before = snapshot(root());
        auto args = buildArgs(game(), root(), "1.2.1", c.build);
        if (c.allowSame) {
            args.push_back("--allow-same-build");
        }
        const ToolRun second = run(args);
        if (c.refusal == nullptr) {
            EXPECT_EQ(second.code, 0) << second.err;
            EXPECT_EQ(manifest("manifest.json").stringOr("version", ""), "1.2.1");
            continue;
        }
        EXPECT_EQ(second.code, 1);
        EXPECT_NE(second.err.find(c.refusal), std::string::npos) << second.err;
        // A refused build leaves the output root exactly as it was.
        EXPECT_TRUE(snapshot(root()) == before);
    }
}

TEST_F(ChannelSecurityTest, RefreshSignsBothManifestsAgainAndKeepsEveryOtherByte) {
    // A 7-day expiry comes first, so the refresh visibly replaces it.
    ASSERT_EQ(publish({"--expires-in", "7"}).code, 0);
    const auto before = snapshot(channel());
    std::map<std::string, JsonValue> old;
    for (const char* name : kManifests) {
        old[name] = manifest(name);
    }

    const ToolRun refreshed =
        run({"refresh", "--out", root(), "--channel", "stable", "--key", developmentKeyPath(),
             "--expires-in", "30", "--generated-at", "2026-02-01T00:00:00Z"});
    ASSERT_EQ(refreshed.code, 0) << refreshed.err;
    EXPECT_NE(refreshed.out.find("expire on 2026-03-03T00:00:00Z"), std::string::npos)
        << refreshed.out;

    auto after = snapshot(channel());
    for (const char* name : kManifests) {
        JsonValue now = manifest(name);
        EXPECT_EQ(now.stringOr("generatedAt", ""), "2026-02-01T00:00:00Z") << name;
        EXPECT_EQ(now.stringOr("expires", ""), "2026-03-03T00:00:00Z") << name;
        // Apart from the two times, the document is the one the build wrote.
        now.members["generatedAt"] = old[name].at("generatedAt");
        now.members["expires"] = old[name].at("expires");
        // The old text equals toJsonText of the refreshed document with its old times put back, so
        // refresh changed no other field.
        EXPECT_EQ(toJsonText(now), before.at(name)) << name;
        // Both the manifest and its signature change; they are removed from `after` so that the
        // final comparison covers only the other files.
        for (const std::string& document : {std::string(name), std::string(name) + ".sig"}) {
            EXPECT_NE(after.at(document), before.at(document)) << document;
            after.erase(document);
        }
    }
    // The new texts become objects, and the record names them for the current release.
    const JsonValue record = [&] {
        JsonValue value;
        EXPECT_TRUE(parseJson(after.at("releases.json"), value));
        return value;
    }();
    const JsonValue& current = record.at("releases").elements.at(0);
    EXPECT_EQ(current.intOr("build", 0), 42);
    EXPECT_EQ(current.stringOr("generatedAt", ""), "2026-02-01T00:00:00Z");
    // The record still holds one release, the current build 42, with its generatedAt moved to the
    // refresh time.
    EXPECT_EQ(record.at("releases").elements.size(), 1u);
    for (const char* key : {"manifest", "launcherManifest"}) {
        const std::string hash = current.stringOr(key, "");
        // Objects are stored under a folder named by the hash's first two characters, e.g. a hash
        // starting "ab" at objects/ab/<hash>, holding the current manifest's text.
        const std::string object = "objects/" + hash.substr(0, 2) + "/" + hash;
        ASSERT_EQ(after.count(object), 1u) << key;
        EXPECT_EQ(after.at(object), readText(channel() + (key == std::string("manifest")
                                                              ? "/manifest.json"
                                                              : "/launcher-manifest.json")));
        after.erase(object);
    }
    after.erase("releases.json");
    auto unchanged = before;
    unchanged.erase("releases.json");
    for (const char* name : kManifests) {
        unchanged.erase(name);
        unchanged.erase(std::string(name) + ".sig");
    }
    // Apart from the manifests, their signatures, the record and the two new objects, every file
    // keeps its bytes.
    EXPECT_TRUE(after == unchanged);

    std::string report;
    // The new expiry instant itself still verifies.
    EXPECT_TRUE(verifiedAt("2026-03-03T00:00:00Z", {publicKeyOf(developmentKeyPath())}, report))
        << report;
    EXPECT_EQ(entriesIn(root()), 1u) << "no staging folder may remain";
}

// Moving to a new key: refresh signs with it when the old public key vouches for the current
// signatures; launchers that trust both accept the channel, ones that trust only the old do not.
TEST_F(ChannelSecurityTest, RefreshMovesAChannelToANewKeyOnlyFromSignaturesItTrusts) {
    ASSERT_EQ(publish().code, 0);
    const std::string newKey = dir.file("new.pem");
    ASSERT_EQ(run({"keygen", "--out", newKey}).code, 0);
    // 64 bytes of public key as hex is the form --public-key takes.
    const std::string oldHex = publish::hexText(publicKeyOf(developmentKeyPath()).data(), 64);
    const std::string newHex = publish::hexText(publicKeyOf(newKey).data(), 64);
    // Counted from now: verify below judges the expiry by the wall clock.
    const std::vector<std::string> refresh = {"refresh",
                                              "--out",
                                              root(),
                                              "--channel",
                                              "stable",
                                              "--key",
                                              newKey,
                                              "--expires-in",
                                              "30",
                                              "--generated-at",
                                              utcTimestamp(utcNowSeconds())};

    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> extra;
        const char* refusal;
    };
    const Case cases[] = {
        {"old signatures unknown to the new key",
         [] {},
         {},
         "manifest.json.sig does not verify with the signing key or a --public-key"},
        {"manifest changed after signing",
         [this] {
             std::string text = readText(channel() + "/manifest.json");
             // Replacing 1.2.0 with 1.2.9 keeps the text's length, so only the signature check can
             // notice it.
             text.replace(text.find("1.2.0"), 5, "1.2.9");
             writeText(channel() + "/manifest.json", text);
         },
         {"--public-key", oldHex},
         "manifest.json.sig does not verify"},
        {"no such channel",
         [this] { fs::remove_all(channel()); },
         {"--public-key", oldHex},
         "no published channel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root());
        ASSERT_EQ(publish().code, 0);
        c.prepare();
        // With no channel the root may be gone, so an empty map stands in for its snapshot.
        const auto before =
            fs::exists(root()) ? snapshot(root()) : std::map<std::string, std::string>{};
        auto args = refresh;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ToolRun refused = run(args);
        EXPECT_EQ(refused.code, 1);
        EXPECT_NE(refused.err.find(c.refusal), std::string::npos) << refused.err;
        EXPECT_TRUE(snapshot(root()) == before);
        // Once the channel folder is removed the root holds nothing, so 0 entries are expected
        // there.
        EXPECT_EQ(entriesIn(root()), c.refusal == std::string("no published channel") ? 0u : 1u);
    }

    fs::remove_all(root());
    ASSERT_EQ(publish().code, 0);
    auto args = refresh;
    args.insert(args.end(), {"--public-key", oldHex});
    const ToolRun moved = run(args);
    ASSERT_EQ(moved.code, 0) << moved.err;
    // Runs the command-line verify, which judges expiry by the wall clock, passing each key as its
    // own --public-key.
    const auto verify = [this](const std::vector<std::string>& keys) {
        std::vector<std::string> command = {"verify", "--out", root(), "--channel", "stable"};
        for (const std::string& key : keys) {
            command.insert(command.end(), {"--public-key", key});
        }
        return run(command);
    };
    const ToolRun both = verify({oldHex, newHex});
    EXPECT_EQ(both.code, 0) << both.out;
    const ToolRun oldOnly = verify({oldHex});
    EXPECT_EQ(oldOnly.code, 1);
    EXPECT_NE(oldOnly.out.find("manifest.json.sig does not verify with the public key"),
              std::string::npos)
        << oldOnly.out;
    // The new key alone is enough.
    EXPECT_EQ(verify({newHex}).code, 0);
    // "abc" is not a usable public key, so it is an option error with exit code 2.
    EXPECT_EQ(verify({"abc"}).code, 2);
}

// A channel folder holding another channel's manifests (copied by hand, say) is what launchers
// of that channel refuse; verify says so.
TEST_F(ChannelSecurityTest, VerifyReportsManifestsOfAnotherChannel) {
    ASSERT_EQ(publish().code, 0);
    // The stable channel's files are copied unchanged into a folder named beta.
    fs::copy(channel(), root() + "/beta", fs::copy_options::recursive);
    std::string report;
    EXPECT_FALSE(
        verifiedAt("2026-01-02T03:04:05Z", {publicKeyOf(developmentKeyPath())}, report, "beta"));
    EXPECT_NE(report.find("problem: manifest.json is for channel \"stable\"; launchers of beta "
                          "refuse it"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("problem: launcher-manifest.json is for channel \"stable\""),
              std::string::npos);
}

}  // namespace
}  // namespace qm::test
