// The whole update run against nginx over TLS and HTTP/2, with channels that the release tool
// built and signed: what a player's launcher does against a real deployment.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "install/install_fixture.h"
#include "launcher/controller/update_run.h"
#include "launcher/core/json.h"
#include "launcher/core/launcher_app.h"
#include "launcher/core/log.h"
#include "launcher/core/names.h"
#include "launcher/core/utc_time.h"
#include "launcher/platform/system.h"
#include "launcher/update/integrity.h"
#include "realpath/published_service.h"
#include "support/test_signer.h"
#include "support/test_support.h"
#include "tools/publish/cli.h"
#include "tools/publish/signing.h"

namespace qm {
namespace {

using test::noise;
using test::patterned;

namespace fs = std::filesystem;

constexpr const char* kPlayerFile = "Saved_Accounts.qmg";

// The channels every test here uses, published once:
//   one         version 1: compressible files, a bundle of small ones, and (added to the signed
//               manifest by hand, as a careless publisher might) the player's account file
//   two         version 2: one file changed, one added, two removed (the tool's removed list)
//   maintenance version 1 with the maintenance flag
//   tampered    two with one byte of its manifest changed after signing
//   slow        one large incompressible file below the throttled prefix
//   secure      versions 1 then 2, each expiring 30 days after 2026-01-02T03:04:05Z; the
//               folder secure-build1 keeps version 1 as it was published, next-key/secure holds
//               version 2 signed again with a second key (nextKey), and secure-old-launcher
//               holds version 2 beside the launcher manifest of a version 1 with launcher
//               programs
//   reshaped    version 3, built over version 1: a file turned into a folder of that name, and
//               the folder of small files turned into a file
struct Channels {
    test::PublishedService& service = test::PublishedService::instance();
    std::string failure;
    SigningPublicKey nextKey{};

    std::string game(int version) const {
        return service.scratch("run-game-" + std::to_string(version));
    }

    void publish() {
        if (!service.skipReason().empty() || !service.failure().empty()) {
            return;
        }
        writeGames();
        // "two" is built twice, so that its second build finds version 1 and lists removals.
        const std::vector<std::string> expiring = {"--expires-in", "30"};
        if (!service.publish(game(1), "two", "1.0.0", 1, {}, failure) ||
            !service.publish(game(1), "one", "1.0.0", 1, {}, failure) ||
            !service.publish(game(1), "secure", "1.0.0", 1, expiring, failure)) {
            return;
        }
        fs::copy(service.channelFolder("secure"), service.channelFolder("secure-build1"),
                 fs::copy_options::recursive);
        if (!service.publish(game(2), "secure", "2.0.0", 2, expiring, failure) ||
            !signSecureWithNextKey() || !pairSecureWithOldLauncherManifest() ||
            !listPlayerFileInChannelOne() ||
            !service.publish(game(2), "two", "2.0.0", 2, {}, failure) ||
            !service.publish(game(1), "maintenance", "1.0.0", 1, {"--maintenance", "Back at noon."},
                             failure) ||
            !service.publish(service.scratch("run-game-slow"), "slow", "1.0.0", 1, {}, failure) ||
            !service.publish(game(1), "reshaped", "1.0.0", 1, {}, failure) ||
            !service.publish(game(3), "reshaped", "3.0.0", 3, {}, failure)) {
            return;
        }
        fs::copy(service.channelFolder("two"), service.channelFolder("tampered"),
                 fs::copy_options::recursive);
        const std::string manifest = service.channelFolder("tampered") + "/manifest.json";
        std::string text = test::readText(manifest);
        text.replace(text.find("2.0.0"), 5, "2.0.1");
        test::writeText(manifest, text);
    }

    void writeGames() const {
        test::writeClientScript(game(1));
        for (int i = 0; i < 4; ++i) {
            test::writeText(game(1) + "/data/pack" + std::to_string(i) + ".txt",
                            patterned("pack" + std::to_string(i), 60000 + i * 3000));
        }
        for (int i = 0; i < 6; ++i) {
            test::writeText(game(1) + "/small/s" + std::to_string(i) + ".txt",
                            patterned("small" + std::to_string(i), 200 + i * 300));
        }
        fs::copy(game(1), game(2), fs::copy_options::recursive);
        test::writeText(game(2) + "/data/pack0.txt", patterned("pack0, second edition", 61000));
        test::writeText(game(2) + "/data/added.txt", patterned("added", 9000));
        fs::remove(game(2) + "/data/pack1.txt");
        fs::remove(game(2) + "/small/s0.txt");

        fs::copy(game(1), game(3), fs::copy_options::recursive);
        fs::remove(game(3) + "/data/pack3.txt");
        test::writeText(game(3) + "/data/pack3.txt/part1.txt", patterned("part one", 5000));
        test::writeText(game(3) + "/data/pack3.txt/part2.txt", patterned("part two", 7000));
        fs::remove_all(game(3) + "/small");
        test::writeText(game(3) + "/small", patterned("small, as one file", 3000));

        const std::string slow = service.scratch("run-game-slow");
        test::writeClientScript(slow);
        // Too large for a bundle and incompressible: fetched as itself, so it can be resumed.
        test::writeText(slow + "/data/big.bin", noise(1 << 20));
    }

    // One run of the release tool in this process; false with its errors in `failure`.
    bool releaseTool(const std::vector<std::string>& args, std::string* printed = nullptr) {
        std::ostringstream out;
        std::ostringstream err;
        if (publish::runPublishTool(args, out, err) != 0) {
            failure = "quillmere-publish " + args[0] + " failed: " + err.str();
            return false;
        }
        if (printed != nullptr) {
            *printed = out.str();
        }
        return true;
    }

    // A service moving to a new key: refresh signs "secure" again with it, vouched for by the
    // development key that signed it so far.
    bool signSecureWithNextKey() {
        const std::string key = service.scratch("next-key.pem");
        const std::string root = service.scratch("next-key");
        publish::SigningKey developmentKey;
        if (!releaseTool({"keygen", "--out", key}) ||
            !publish::loadSigningKey(test::developmentKeyPath(), developmentKey, failure)) {
            return false;
        }
        publish::SigningKey next;
        if (!publish::loadSigningKey(key, next, failure) ||
            !publish::parsePublicKeyHex(next.publicKeyHex(), nextKey)) {
            failure = "the new key cannot be read: " + failure;
            return false;
        }
        fs::create_directories(root);
        fs::copy(service.channelFolder("secure"), root + "/secure", fs::copy_options::recursive);
        return releaseTool({"refresh", "--out", root, "--channel", "secure", "--key", key,
                            "--public-key", developmentKey.publicKeyHex(), "--expires-in", "30",
                            "--generated-at", "2026-01-02T03:04:05Z"});
    }

    // Each manifest genuine, but the launcher manifest is an old one: what a replay of the
    // launcher's files alone would serve.
    bool pairSecureWithOldLauncherManifest() {
        const std::string programs = service.scratch("launcher-programs-1");
        const std::string root = service.scratch("secure-with-launcher-1");
        test::writeText(programs + "/" + launcherExecutableName(), "launcher of version 1");
        test::writeText(programs + "/" + updaterExecutableName(), "updater of version 1");
        if (!releaseTool({"build", "--game", game(1), "--out", root, "--channel", "secure",
                          "--version", "1.0.0", "--build", "1", "--key", test::developmentKeyPath(),
                          "--launcher-dir", programs, "--generated-at", "2026-01-02T03:04:05Z",
                          "--expires-in", "30"})) {
            return false;
        }
        const std::string mixed = service.channelFolder("secure-old-launcher");
        fs::copy(service.channelFolder("secure"), mixed, fs::copy_options::recursive);
        for (const char* name : {"launcher-manifest.json", "launcher-manifest.json.sig"}) {
            fs::copy_file(root + "/secure/" + name, mixed + "/" + name);
        }
        return true;
    }

    // The release tool never publishes player data; a manifest from elsewhere might.
    bool listPlayerFileInChannelOne() {
        const std::string folder = service.channelFolder("one");
        const std::string content = "the publisher's accounts";
        JsonValue manifest;
        if (!parseJson(test::readText(folder + "/manifest.json"), manifest) ||
            !manifest.has("files")) {
            failure = "channel one has no readable manifest";
            return false;
        }
        JsonValue entry;
        entry.type = JsonType::Object;
        entry.members["path"].type = JsonType::String;
        entry.members["path"].text = kPlayerFile;
        entry.members["size"].type = JsonType::Number;
        entry.members["size"].number = static_cast<double>(content.size());
        entry.members["sha256"].type = JsonType::String;
        sha256Hex(content, entry.members["sha256"].text);
        manifest.members["files"].elements.push_back(entry);
        const std::string text = toJsonText(manifest);
        test::writeText(folder + "/manifest.json", text);
        test::writeText(folder + "/manifest.json.sig", test::signWithDevelopmentKey(text));
        test::writeText(folder + "/files/" + kPlayerFile, content);
        return true;
    }
};

class UpdateRunOverNginx : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        channels_ = std::make_unique<Channels>();
        channels_->publish();
    }
    static void TearDownTestSuite() { channels_.reset(); }

    void SetUp() override {
        if (!service().skipReason().empty()) {
            GTEST_SKIP() << service().skipReason();
        }
        ASSERT_EQ(service().failure(), "");
        ASSERT_EQ(channels_->failure, "");
        savedVariable_ = os::environmentVariable(kUnsignedVariable);
        ASSERT_TRUE(os::setEnvironmentVariable(kUnsignedVariable, std::nullopt));
    }
    void TearDown() override {
        LauncherLog::instance().open("");
        os::setEnvironmentVariable(kUnsignedVariable, savedVariable_);
    }

    static test::PublishedService& service() { return test::PublishedService::instance(); }

    // One update run of the launcher in `folder`, set to follow `channel`.
    LauncherSnapshot run(const test::TempDir& folder, const std::string& channel,
                         bool repair = false, bool offlineAllowed = false,
                         const std::function<void(LauncherApp&)>& listen = nullptr) {
        test::writeText(folder.file("launcher.json"),
                        "{\"update\":{\"baseUrl\":\"" + service().url("/") + "\",\"channel\":\"" +
                            channel + "\"},\"policy\":{\"allowPlayWhenUpdateServiceUnavailable\":" +
                            (offlineAllowed ? "true" : "false") + "}}");
        LauncherApp app;
        EXPECT_TRUE(app.initializeIn({"quillmere-update"}, folder.folder())) << app.configError;
        if (clock_) {
            app.utcClock = [now = *clock_] { return now; };
        }
        if (listen) {
            app.setSnapshotListener([&app, &listen] { listen(app); });
        }
        runUpdate(app, repair);
        app.setSnapshotListener(nullptr);
        LauncherLog::instance().open("");
        return app.copySnapshot();
    }

    void installVersionOne(const test::TempDir& folder, bool offlineAllowed = false) {
        ASSERT_EQ(run(folder, "one", false, offlineAllowed).headline, "Update installed.");
    }

    // Requests for the channel's files since `logStart`.
    static std::vector<test::LoggedRequest> fileRequests(std::size_t logStart) {
        std::vector<test::LoggedRequest> files;
        for (const test::LoggedRequest& request : service().requestsFrom(logStart)) {
            if (request.uri.find("/files/") != std::string::npos) {
                files.push_back(request);
            }
        }
        return files;
    }

    // Everything in the install folder, the launcher's state included, but the settings and the
    // log.
    std::map<std::string, std::string> installedFolder() const {
        auto tree = test::readTree(install_.path());
        tree.erase("launcher.json");
        tree.erase("launcher.log");
        return tree;
    }

    static std::string logOf(const test::TempDir& folder) {
        return test::readText(folder.file("launcher.log"));
    }

    static constexpr const char* kUnsignedVariable = "QUILLMERE_LAUNCHER_ALLOW_UNSIGNED";
    static std::unique_ptr<Channels> channels_;
    std::optional<std::string> savedVariable_;
    test::TempDir install_;
    std::optional<std::int64_t> clock_;  // the launcher's clock; the wall clock when empty
};

std::unique_ptr<Channels> UpdateRunOverNginx::channels_;

TEST_F(UpdateRunOverNginx, FirstInstallIntoAnEmptyFolderLeavesThePlayersFileAlone) {
    test::writeText(install_.file(kPlayerFile), "the player's accounts");
    const std::size_t logStart = service().logSize();

    const LauncherSnapshot s = run(install_, "one");
    EXPECT_EQ(s.phase, LauncherPhase::Ready);
    EXPECT_EQ(s.headline, "Update installed.");
    EXPECT_EQ(s.detail, "Version 1.0.0 (build 1)");
    EXPECT_TRUE(s.canPlay);
    EXPECT_EQ(s.serviceState, UpdateServiceState::Connected);

    auto expected = test::readTree(channels_->game(1));
    expected[kPlayerFile] = "the player's accounts";
    EXPECT_EQ(test::installedGameFiles(install_.path()), expected);
    const std::string channel = service().channelFolder("one");
    EXPECT_EQ(test::readText(install_.file("launcher/state/installed-manifest.json")),
              test::readText(channel + "/manifest.json"));
    EXPECT_EQ(test::readText(install_.file("launcher/state/installed-manifest.json.sig")),
              test::readText(channel + "/manifest.json.sig"));
    // The record names the channel the settings follow.
    const std::string record = test::readText(install_.file("version.json"));
    EXPECT_NE(record.find("\"version\":\"1.0.0\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"channel\":\"one\""), std::string::npos) << record;
    EXPECT_TRUE(test::readTree(install_.file("launcher/state/cache")).empty());
    EXPECT_FALSE(test::fileExists(install_.file("launcher/state/update-journal.txt")));
    EXPECT_TRUE(fs::is_regular_file(install_.file(defaultClientExecutable())));
    EXPECT_NE(
        fs::status(install_.file(defaultClientExecutable())).permissions() & fs::perms::owner_exec,
        fs::perms::none);

    const std::string log = logOf(install_);
    EXPECT_NE(log.find(std::string("[WARN] Manifest entry ignored (player data / launcher "
                                   "state): ") +
                       kPlayerFile),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[WARN] 1 manifest entries skipped (player data / launcher state)"),
              std::string::npos);
    const std::vector<test::LoggedRequest> files = fileRequests(logStart);
    EXPECT_FALSE(files.empty());
    for (const test::LoggedRequest& request : files) {
        EXPECT_EQ(request.uri.find(kPlayerFile), std::string::npos);
        EXPECT_EQ(request.status, 200) << request.uri;
    }
}

TEST_F(UpdateRunOverNginx, UpdateReplacesAddsAndRemovesFiles) {
    installVersionOne(install_);

    const LauncherSnapshot s = run(install_, "two");
    EXPECT_EQ(s.headline, "Update installed.");
    EXPECT_EQ(s.detail, "Version 2.0.0 (build 2)");
    EXPECT_EQ(s.installedVersion, "2.0.0");
    EXPECT_EQ(test::installedGameFiles(install_.path()), test::readTree(channels_->game(2)));
    EXPECT_NE(logOf(install_).find("[INFO] Update plan: 2 downloads ("), std::string::npos)
        << logOf(install_);
    EXPECT_NE(logOf(install_).find("), 2 removals"), std::string::npos);
    EXPECT_FALSE(test::fileExists(install_.file("launcher/state/backup/tx")));
    EXPECT_TRUE(test::readTree(install_.file("launcher/state/cache")).empty());
}

// The release tool lists the old file and the old folder's files as removed; what stands in the
// way goes aside first, and the emptied folder goes, so nothing of version 1 is left behind.
TEST_F(UpdateRunOverNginx, AFileBecomesAFolderAndAFolderBecomesAFile) {
    installVersionOne(install_);

    const LauncherSnapshot s = run(install_, "reshaped");
    EXPECT_EQ(s.headline, "Update installed.") << s.detail;
    EXPECT_EQ(s.installedVersion, "3.0.0");
    EXPECT_EQ(test::installedGameFiles(install_.path()), test::readTree(channels_->game(3)));
    EXPECT_EQ(test::readFolders(install_.path(), {"launcher"}),
              test::readFolders(channels_->game(3)));
    EXPECT_FALSE(test::fileExists(install_.file("launcher/state/update-journal.txt")));
}

// The damage keeps the file's size and write time, so only hashing every file finds it; repair
// then fetches that one file and nothing else.
TEST_F(UpdateRunOverNginx, RepairRestoresADamagedFileTheCacheHides) {
    installVersionOne(install_);
    const std::string damaged = install_.file("data/pack2.txt");
    const auto written = fs::last_write_time(damaged);
    std::string content = test::readText(damaged);
    content[100] ^= 0x20;
    test::writeText(damaged, content);
    fs::last_write_time(damaged, written);
    ASSERT_EQ(run(install_, "one").headline, "Your game is up to date.");

    const std::size_t logStart = service().logSize();
    const LauncherSnapshot s = run(install_, "one", true);
    EXPECT_EQ(s.headline, "Update installed.");
    EXPECT_EQ(test::installedGameFiles(install_.path()), test::readTree(channels_->game(1)));
    const std::vector<test::LoggedRequest> files = fileRequests(logStart);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].uri.rfind("/one/files/data/pack2.txt", 0), 0u) << files[0].uri;
}

TEST_F(UpdateRunOverNginx, MaintenanceAndATamperedManifestChangeNothing) {
    struct Case {
        const char* channel;
        LauncherPhase phase;
        const char* headline;
        const char* detail;
        UpdateServiceState serviceState;
    };
    const Case cases[] = {
        {"maintenance", LauncherPhase::Maintenance, "Back at noon.", "Try again in a few minutes.",
         UpdateServiceState::Connected},
        {"tampered", LauncherPhase::Error, "The update data failed its security check.",
         "Nothing was changed. Try again later (manifest signature rejected).",
         UpdateServiceState::SecurityCheckFailed},
    };
    installVersionOne(install_);
    const auto installed = installedFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        const std::size_t logStart = service().logSize();
        const LauncherSnapshot s = run(install_, c.channel);
        EXPECT_EQ(s.phase, c.phase);
        EXPECT_EQ(s.headline, c.headline);
        EXPECT_EQ(s.detail, c.detail);
        EXPECT_EQ(s.serviceState, c.serviceState);
        EXPECT_TRUE(s.canRetry);
        EXPECT_FALSE(s.canPlay);
        EXPECT_TRUE(fileRequests(logStart).empty());
        EXPECT_EQ(installedFolder(), installed);
    }
}

// Serves `replacement` in the place of a channel while it lives, as a mirror that answers for
// the service could; the channel comes back at the end, however the test ends.
class ServedInstead {
  public:
    ServedInstead(const std::string& channel, const std::string& replacement)
        : channel_(channel), aside_(channel + ".aside") {
        fs::rename(channel_, aside_);
        fs::copy(replacement, channel_, fs::copy_options::recursive);
    }
    ~ServedInstead() {
        fs::remove_all(channel_);
        fs::rename(aside_, channel_);
    }

  private:
    std::string channel_;
    std::string aside_;
};

// Trusts the channels' second key beside the built-in one while it lives.
class TrustingTheNextKey {
  public:
    explicit TrustingTheNextKey(const SigningPublicKey& next) {
        std::vector<SigningPublicKey> keys = trustedSigningKeys();
        keys.push_back(next);
        trustSigningKeys(keys);
    }
    ~TrustingTheNextKey() { trustSigningKeys({}); }
    TrustingTheNextKey(const TrustingTheNextKey&) = delete;
    TrustingTheNextKey& operator=(const TrustingTheNextKey&) = delete;
};

// Channels the release tool signed, served against an install of build 2 of "secure": each
// refusal fetches no file and changes nothing, what must pass passes (an earlier release without
// an alarm), and a refresh brings an expired channel back.
TEST_F(UpdateRunOverNginx, GenuineButWrongManifestsAreRefusedAndRefreshRenewsExpiry) {
    const std::string secure = service().channelFolder("secure");
    const auto at = [](const char* text) {
        std::int64_t seconds = 0;
        EXPECT_TRUE(parseUtcTimestamp(text, seconds)) << text;
        return seconds;
    };
    clock_ = at("2026-01-10T00:00:00Z");
    ASSERT_EQ(run(install_, "secure").detail, "Version 2.0.0 (build 2)");
    const std::string securityFailed = "The update data failed its security check.";
    const auto servedInstead = [&](const std::string& replacement) {
        return [&, replacement] { return std::make_unique<ServedInstead>(secure, replacement); };
    };
    const auto servedAsItIs = [] { return std::unique_ptr<ServedInstead>(); };

    struct Case {
        const char* name;
        std::function<std::unique_ptr<ServedInstead>()> serve;
        const char* now;
        bool trustNextKey;
        const char* headline;
        const char* detail;
        const char* logLine;  // "URL" stands for the refused manifest's address; none: accepted
        const char* refusedManifest = "manifest.json";
        const char* acceptedLogLine = nullptr;  // a line an accepted case logs
    };
    const Case cases[] = {
        // What a cache serves until it sees version 2: no alarm, the installed files checked.
        {"version 1 replayed", servedInstead(service().channelFolder("secure-build1")),
         "2026-01-10T00:00:00Z", false, "Your game is up to date.", "Version 2.0.0 (build 2)",
         nullptr, "manifest.json",
         "[WARN] The update service offered build 1, older than the installed build 2 (a cache "
         "may still hold the last release); the installed files were checked instead"},
        {"launcher manifest of version 1 replayed",
         servedInstead(service().channelFolder("secure-old-launcher")), "2026-01-10T00:00:00Z",
         false, "Your game is up to date.", "Version 2.0.0 (build 2)", nullptr,
         "launcher-manifest.json",
         "[INFO] launcher-manifest.json is of an earlier release (build 1 is older than the "
         "installed build 2); skipping launcher self-update"},
        {"channel two served as secure", servedInstead(service().channelFolder("two")),
         "2026-01-10T00:00:00Z", false, securityFailed.c_str(),
         "Nothing was changed. Try again later (the update data is for another channel: two).",
         "[ERROR] Manifest refused: URL: channel \"two\" instead of \"secure\""},
        {"signed by a key the launcher does not trust",
         servedInstead(service().scratch("next-key/secure")), "2026-01-10T00:00:00Z", false,
         securityFailed.c_str(),
         "Nothing was changed. Try again later (manifest signature rejected).",
         "[ERROR] Manifest signature verification failed: URL"},
        {"expired a day and a second ago", servedAsItIs, "2026-02-02T03:04:06Z", false,
         securityFailed.c_str(),
         "Nothing was changed. Try again later (the update data expired on 2026-02-01 03:04:05 "
         "UTC).",
         "[ERROR] Manifest refused: URL: expired on 2026-02-01T03:04:05Z, now "
         "2026-02-02T03:04:06Z (24 h allowance)"},
        // The same build again passes: it is how a damaged install is repaired.
        {"same build signed by the second trusted key",
         servedInstead(service().scratch("next-key/secure")), "2026-01-10T00:00:00Z", true,
         "Your game is up to date.", "Version 2.0.0 (build 2)", nullptr},
        {"expired exactly a day ago, inside the allowance", servedAsItIs, "2026-02-02T03:04:05Z",
         false, "Your game is up to date.", "Version 2.0.0 (build 2)", nullptr},
    };
    const auto installed = installedFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto served = c.serve();
        std::optional<TrustingTheNextKey> trusting;
        if (c.trustNextKey) {
            trusting.emplace(channels_->nextKey);
        }
        clock_ = at(c.now);
        const std::size_t logStart = service().logSize();
        const std::size_t launcherLogStart = logOf(install_).size();
        const LauncherSnapshot s = run(install_, "secure");
        const std::string log = logOf(install_).substr(launcherLogStart);
        EXPECT_EQ(s.headline, c.headline);
        EXPECT_EQ(s.detail, c.detail);
        EXPECT_TRUE(fileRequests(logStart).empty());
        if (c.logLine == nullptr) {
            EXPECT_EQ(s.serviceState, UpdateServiceState::Connected);
            EXPECT_EQ(test::installedGameFiles(install_.path()),
                      test::readTree(channels_->game(2)));
            EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
            if (c.acceptedLogLine != nullptr) {
                EXPECT_NE(log.find(c.acceptedLogLine), std::string::npos) << log;
            }
            continue;
        }
        EXPECT_EQ(s.serviceState, UpdateServiceState::SecurityCheckFailed);
        EXPECT_EQ(installedFolder(), installed);
        std::string line = c.logLine;
        line.replace(line.find("URL"), 3,
                     service().url(std::string("/secure/") + c.refusedManifest));
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }

    // The scheduled refresh: the same files, signed again to expire 30 days later.
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(
        publish::runPublishTool({"refresh", "--out", fs::path(secure).parent_path().string(),
                                 "--channel", "secure", "--key", test::developmentKeyPath(),
                                 "--expires-in", "30", "--generated-at", "2026-02-02T00:00:00Z"},
                                out, err),
        0)
        << err.str();
    const LauncherSnapshot s = run(install_, "secure");
    EXPECT_EQ(s.headline, "Your game is up to date.");
    EXPECT_EQ(s.detail, "Version 2.0.0 (build 2)");
}

// Restarts the service when the test ends, however it ends.
struct ServiceDown {
    ServiceDown() { test::PublishedService::instance().stop(); }
    ~ServiceDown() {
        std::string error;
        EXPECT_TRUE(test::PublishedService::instance().start(error)) << error;
    }
};

// With nginx stopped only an installation the launcher verified may be played. The saved manifest
// lists the player's account file, which the folder lacks: that is not a missing game file.
TEST_F(UpdateRunOverNginx, WithTheServiceDownOnlyAVerifiedInstallationMayBePlayed) {
    installVersionOne(install_, true);
    test::TempDir unverified;
    test::writeTree(unverified.path(), test::readTree(channels_->game(1)));
    ServiceDown down;

    const std::string unavailable = "The update service is unavailable.";
    LauncherSnapshot s = run(install_, "one", false, true);
    EXPECT_EQ(s.phase, LauncherPhase::ReadyOffline);
    EXPECT_EQ(s.headline, "Ready to play - updates could not be checked.");
    EXPECT_EQ(s.detail, "Your installed files were verified. The launcher checks again next time.");
    EXPECT_EQ(s.serviceState, UpdateServiceState::Unavailable);
    EXPECT_TRUE(s.canPlay);
    EXPECT_NE(logOf(install_).find("[INFO] Offline play allowed: installation verified against "
                                   "the saved manifest"),
              std::string::npos);

    s = run(unverified, "one", false, true);
    EXPECT_EQ(s.phase, LauncherPhase::Error);
    EXPECT_EQ(s.headline, unavailable);
    EXPECT_EQ(s.detail,
              "This installation has not been verified by the launcher yet, so it cannot start "
              "without the update service.");
    EXPECT_FALSE(s.canPlay);
    EXPECT_NE(logOf(unverified).find("[WARN] Offline play refused: no saved manifest"),
              std::string::npos);

    test::writeText(install_.file("small/s3.txt"), "changed by hand");
    s = run(install_, "one", false, true);
    EXPECT_EQ(s.phase, LauncherPhase::Error);
    EXPECT_EQ(s.headline, unavailable);
    EXPECT_EQ(s.detail,
              "1 game files are missing or damaged; they can be restored when the update service "
              "is back.");
    EXPECT_FALSE(s.canPlay);
    EXPECT_EQ(test::readText(install_.file("small/s3.txt")), "changed by hand");
}

// The first run is stopped while the large file arrives (slowly: below the throttled prefix a
// download without a Range header is held to 64 KB/s). The next run continues its part file with
// a range request, which nginx answers with 206 at full speed.
TEST_F(UpdateRunOverNginx, AnInterruptedDownloadIsResumedByTheNextRun) {
    const std::string part = install_.file("launcher/state/cache/data/big.bin.qmtmp");
    const std::size_t firstStart = service().logSize();
    const LauncherSnapshot stopped = run(install_, "slow", false, false, [&part](LauncherApp& app) {
        std::error_code ec;
        if (fs::file_size(part, ec) > 0 && !ec) {
            app.stopRequested.store(true);
        }
    });
    EXPECT_EQ(stopped.phase, LauncherPhase::Downloading);
    std::error_code ec;
    const auto partSize = fs::file_size(part, ec);
    ASSERT_FALSE(ec) << "no part file was left";
    ASSERT_GT(partSize, 0u);
    ASSERT_LT(partSize, 1u << 20);
    EXPECT_FALSE(fs::exists(install_.file("data/big.bin")));
    // nginx logs the stopped transfer only when it notices the connection has gone: wait for
    // that line (a minute at most), so that it is not counted as the next run's.
    const auto stoppedTransferLogged = [firstStart] {
        for (const test::LoggedRequest& request : fileRequests(firstStart)) {
            if (request.uri == "/slow/files/data/big.bin") {
                return true;
            }
        }
        return false;
    };
    for (int i = 0; i < 600 && !stoppedTransferLogged(); ++i) {
        os::sleepMs(100);
    }
    ASSERT_TRUE(stoppedTransferLogged());

    const std::size_t logStart = service().logSize();
    const LauncherSnapshot s = run(install_, "slow");
    EXPECT_EQ(s.headline, "Update installed.");
    EXPECT_EQ(test::readText(install_.file("data/big.bin")), noise(1 << 20));
    std::vector<test::LoggedRequest> big;
    for (const test::LoggedRequest& request : fileRequests(logStart)) {
        if (request.uri == "/slow/files/data/big.bin") {
            big.push_back(request);
        }
    }
    ASSERT_EQ(big.size(), 1u);
    EXPECT_EQ(big[0].status, 206);
    // Only what the part file lacked travelled again.
    EXPECT_EQ(big[0].bytesSent, (1u << 20) - partSize);
}

}  // namespace
}  // namespace qm
