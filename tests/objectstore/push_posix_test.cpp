// push against a real S3 store (Ceph's RADOS Gateway) and a mirror's folder: what it uploads,
// in what order, what survives a kill, and what it never prints.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "install/install_fixture.h"
#include "launcher/controller/update_run.h"
#include "launcher/core/json.h"
#include "launcher/core/launcher_app.h"
#include "launcher/core/log.h"
#include "launcher/core/names.h"
#include "launcher/update/manifest.h"
#include "launcher/update/manifest_payload.h"
#include "launcher/update/version_info.h"
#include "objectstore/store_environment.h"
#include "support/test_support.h"
#include "tools/publish/digest.h"
#include "tools/publish/file_hashes.h"
#include "tools/publish/s3_client.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;

std::string toolPath() {
    return (fs::read_symlink("/proc/self/exe").parent_path() / "quillmere-publish").string();
}

struct ToolRun {
    int status = -1;     // exit status; -1 when killed
    std::string output;  // stdout and stderr together
};

// Runs the release tool with `env` added; with a non-empty `killAt`, sends SIGKILL as soon as a
// line of its output contains that text.
ToolRun runTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                const std::string& killAt = {}) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return {};
    }
    const std::string tool = toolPath();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        for (const auto& [name, value] : env) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<char*> argv{const_cast<char*>(tool.c_str())};
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(tool.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ToolRun run;
    char buffer[4096];
    bool killed = false;
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        run.output.append(buffer, static_cast<std::size_t>(got));
        if (!killed && !killAt.empty() && run.output.find(killAt) != std::string::npos) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The count N of "Pushed N files" in the summary line; -1 without one.
int pushedCount(const std::string& output) {
    std::smatch match;
    if (std::regex_search(output, match, std::regex("Pushed ([0-9]+) files"))) {
        return std::stoi(match[1]);
    }
    return -1;
}

// A game of a few files; `release` changes some, keeps some, adds one.
void writeGame(const std::string& folder, int release) {
    fs::remove_all(folder);
    writeText(folder + "/game.exe", patterned("engine" + std::to_string(release), 300 * 1024));
    writeText(folder + "/data/level.bin", noise(200 * 1024 + static_cast<std::size_t>(release)));
    writeText(folder + "/data/textures.pak", patterned("textures", 500 * 1024));
    writeText(folder + "/data/sound one.ogg", patterned("sound", 64 * 1024));
    for (int i = 0; i < 12; ++i) {
        writeText(folder + "/data/small/" + std::to_string(i) + ".txt",
                  patterned("small" + std::to_string(i * release), 3000 + i));
    }
    if (release >= 2) {
        writeText(folder + "/data/new in " + std::to_string(release) + ".bin", noise(50 * 1024));
    }
}

// Until the release tool writes objects/ itself: every payload of the channel also stored
// under its own hash, as the tool will.
void addObjects(const fs::path& channel) {
    for (const char* folder : {"files", "patches"}) {
        if (!fs::exists(channel / folder)) {
            continue;
        }
        for (const auto& entry : fs::recursive_directory_iterator(channel / folder)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            const std::string hash = publish::sha256Hex(readText(entry.path().string()));
            const fs::path object = channel / "objects" / hash.substr(0, 2) / hash;
            fs::create_directories(object.parent_path());
            if (!fs::exists(object)) {
                fs::copy_file(entry.path(), object);
            }
        }
    }
}

// Builds release `release` over ROOT/stable in place, unsigned.
void buildRelease(const std::string& root, const std::string& game, int release) {
    writeGame(game, release);
    const ToolRun run =
        runTool({"build", "--game", game, "--out", root, "--channel", "stable", "--version",
                 "1." + std::to_string(release), "--build", std::to_string(release), "--unsigned"},
                {});
    ASSERT_EQ(run.status, 0) << run.output;
    addObjects(fs::path(root) / "stable");
}

class PushTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string reason;
        store_ = sharedStore(reason);
        if (store_ == nullptr) {
            GTEST_SKIP() << reason;
        }
        // A bucket of the case's own: no case sees another's objects.
        bucket_ = "case" + std::to_string(++counter_) + "-" + std::to_string(::getpid());
        std::string error;
        ASSERT_TRUE(store_->createPublicBucket(bucket_, error)) << error;
        home_ = temp_.file("home");
        fs::create_directories(home_);
    }

    // The environment a publisher gives push: the keys, and a HOME without ~/.aws.
    std::map<std::string, std::string> credentials(const std::string& secret = {}) const {
        return {{"AWS_ACCESS_KEY_ID", store_->accessKey()},
                {"AWS_SECRET_ACCESS_KEY", secret.empty() ? store_->secretKey() : secret},
                {"HOME", home_}};
    }

    std::vector<std::string> pushArgs(const std::string& root, const std::string& to) const {
        return {"push", "--out", root,         "--channel",        "stable",
                "--to", to,      "--endpoint", store_->endpoint(), "--jobs",
                "4"};
    }

    // Runs push and checks that no credential appears in what it printed.
    ToolRun push(const std::string& root, const std::string& to, const std::string& killAt = {},
                 const std::map<std::string, std::string>& env = {}) {
        const ToolRun run = runTool(pushArgs(root, to), env.empty() ? credentials() : env, killAt);
        EXPECT_EQ(run.output.find(store_->secretKey()), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find(store_->accessKey()), std::string::npos) << run.output;
        return run;
    }

    // The Cache-Control an anonymous reader gets for a key from the store.
    std::string cacheControl(const std::string& key) const {
        const std::string command = "curl -sI " + store_->endpoint() + "/" + bucket_ + "/" + key;
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
        char line[1024];
        const std::string name = "cache-control: ";
        while (pipe && std::fgets(line, sizeof line, pipe.get()) != nullptr) {
            std::string text = line;
            std::string lower = text;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            if (lower.rfind(name, 0) == 0) {
                return text.substr(name.size(), text.find_last_not_of("\r\n") + 1 - name.size());
            }
        }
        return {};
    }

    publish::S3Client edgeReader() const {
        return publish::S3Client({store_->edgeEndpoint(), bucket_}, {});
    }

    // Every key of the bucket with its size and ETag, as the publisher's account sees it.
    std::map<std::string, publish::S3ObjectInfo> listing() const {
        publish::S3Credentials keys{store_->accessKey(), store_->secretKey(), {}, "us-east-1"};
        publish::S3Client client({store_->endpoint(), bucket_}, keys);
        std::vector<publish::S3ObjectInfo> objects;
        std::string error;
        EXPECT_TRUE(client.list("", objects, error)) << error;
        std::map<std::string, publish::S3ObjectInfo> out;
        for (const auto& object : objects) {
            out[object.key] = object;
        }
        return out;
    }

    // Every file of ROOT/stable is at stable/... in the bucket, read anonymously through the
    // edge byte for byte.
    void expectReadBack(const std::string& root) {
        publish::S3Client reader = edgeReader();
        const fs::path channel = fs::path(root) / "stable";
        for (const auto& entry : fs::recursive_directory_iterator(channel)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            const std::string relative = entry.path().lexically_relative(channel).generic_string();
            std::string body;
            bool found = false;
            std::string error;
            ASSERT_TRUE(reader.get("stable/" + relative, body, found, error)) << error;
            EXPECT_TRUE(found) << relative;
            EXPECT_TRUE(body == readText(entry.path().string())) << relative << " differs";
        }
    }

    // The store holds one whole release: version.json announces no build beyond the
    // manifest's, and every file the manifest names is there under its legacy path and as an
    // object.
    void expectOneWholeRelease(const std::map<std::string, publish::S3ObjectInfo>& keys,
                               const std::string& base) {
        publish::S3Client reader({store_->endpoint(), bucket_}, {});
        std::string versionText;
        std::string manifestText;
        bool found = false;
        std::string error;
        ASSERT_TRUE(reader.get(base + "version.json", versionText, found, error)) << error;
        ASSERT_TRUE(found);
        ASSERT_TRUE(reader.get(base + "manifest.json", manifestText, found, error)) << error;
        ASSERT_TRUE(found);
        Manifest manifest;
        ASSERT_TRUE(parseManifest(manifestText, manifest, error)) << error;
        JsonValue json;
        VersionInfo version;
        ASSERT_TRUE(parseJson(versionText, json) && parseVersionInfo(json, version));
        EXPECT_LE(version.build, manifest.versionInfo.build);
        for (const ManifestFile& file : manifest.files) {
            EXPECT_TRUE(keys.count(base + "files/" + file.path)) << file.path;
            EXPECT_TRUE(
                keys.count(base + "objects/" + file.sha256.substr(0, 2) + "/" + file.sha256))
                << file.path << " of build " << manifest.versionInfo.build;
        }
    }

    CephStore* store_ = nullptr;
    std::string bucket_;
    TempDir temp_;
    std::string home_;
    static int counter_;
};

int PushTest::counter_ = 0;

TEST_F(PushTest, ReleasesPushedInPlaceReadBackThroughTheEdgeAndNothingGoesTwice) {
    const std::string root = temp_.file("root");
    const std::string game = temp_.file("game");
    const std::string to = "s3://" + bucket_;
    for (int release = 1; release <= 3; ++release) {
        SCOPED_TRACE("release " + std::to_string(release));
        buildRelease(root, game, release);
        const ToolRun first = push(root, to);
        ASSERT_EQ(first.status, 0) << first.output;
        EXPECT_GT(pushedCount(first.output), 0) << first.output;
        expectReadBack(root);
        // Pushed again unchanged: nothing goes up.
        const ToolRun again = push(root, to);
        ASSERT_EQ(again.status, 0) << again.output;
        EXPECT_EQ(pushedCount(again.output), 0) << again.output;
    }
}

// A staged release reaches the store before it is current (objects, then its upcoming
// manifest, the current release untouched); once released, the store serves it whole and the
// upcoming manifest is gone.
TEST_F(PushTest, AStagedReleaseGoesUpFirstAndItsUpcomingManifestLeavesWithTheRelease) {
    const std::string root = temp_.file("root");
    const std::string game = temp_.file("game");
    const std::string to = "s3://" + bucket_;
    buildRelease(root, game, 1);
    ASSERT_EQ(push(root, to).status, 0);
    writeGame(game, 2);
    const ToolRun staged = runTool({"build", "--game", game, "--out", root, "--channel", "stable",
                                    "--version", "1.2", "--build", "2", "--unsigned", "--upcoming"},
                                   {});
    ASSERT_EQ(staged.status, 0) << staged.output;
    const ToolRun first = push(root, to);
    ASSERT_EQ(first.status, 0) << first.output;
    auto keys = listing();
    ASSERT_TRUE(keys.count("stable/upcoming-manifest.json")) << first.output;
    ASSERT_TRUE(keys.count("stable/upcoming-manifest.json.sig"));
    expectOneWholeRelease(keys, "stable/");
    Manifest upcoming;
    std::string error;
    ASSERT_TRUE(parseManifest(readText(root + "/stable/upcoming-manifest.json"), upcoming, error));
    for (const ManifestFile& file : upcoming.files) {
        EXPECT_TRUE(keys.count("stable/objects/" + file.sha256.substr(0, 2) + "/" + file.sha256))
            << file.path;
    }
    std::string version;
    bool found = false;
    publish::S3Client origin({store_->endpoint(), bucket_}, {});
    ASSERT_TRUE(origin.get("stable/version.json", version, found, error)) << error;
    EXPECT_EQ(version, readText(root + "/stable/version.json")) << "the current release changed";

    const ToolRun released =
        runTool({"release", "--out", root, "--channel", "stable", "--build", "2"}, {});
    ASSERT_EQ(released.status, 0) << released.output;
    const ToolRun second = push(root, to);
    ASSERT_EQ(second.status, 0) << second.output;
    keys = listing();
    EXPECT_FALSE(keys.count("stable/upcoming-manifest.json")) << second.output;
    EXPECT_FALSE(keys.count("stable/upcoming-manifest.json.sig"));
    expectOneWholeRelease(keys, "stable/");
    expectReadBack(root);
}

TEST_F(PushTest, EntryDocumentsGoLastAndObjectsAreImmutable) {
    const std::string root = temp_.file("root");
    buildRelease(root, temp_.file("game"), 1);
    // A dry run lists and sends nothing.
    const ToolRun dry = runTool(
        [&] {
            auto args = pushArgs(root, "s3://" + bucket_ + "/mirror/");
            args.push_back("--dry-run");
            return args;
        }(),
        credentials());
    ASSERT_EQ(dry.status, 0) << dry.output;
    EXPECT_NE(dry.output.find("Dry run: would push"), std::string::npos) << dry.output;
    EXPECT_TRUE(listing().empty());

    const ToolRun run = push(root, "s3://" + bucket_ + "/mirror/");
    ASSERT_EQ(run.status, 0) << run.output;
    // The order of the phases as printed; version.json is the last upload.
    const auto objects = run.output.find("new objects");
    const auto manifest = run.output.find("Uploading manifest.json");
    const auto changelog = run.output.find("Uploading changelog.json");
    const auto version = run.output.find("Uploading version.json");
    ASSERT_NE(objects, std::string::npos) << run.output;
    ASSERT_NE(manifest, std::string::npos) << run.output;
    EXPECT_LT(objects, manifest);
    if (changelog != std::string::npos) {
        EXPECT_LT(manifest, changelog);
        EXPECT_LT(changelog, version);
    }
    EXPECT_LT(manifest, version);
    EXPECT_EQ(run.output.find("Uploading", version + 1), std::string::npos) << run.output;
    // Keys below the prefix mirror the channel, and an S3 ETag is the MD5 of the local bytes.
    const auto keys = listing();
    const fs::path channel = fs::path(root) / "stable";
    std::size_t localFiles = 0;
    for (const auto& entry : fs::recursive_directory_iterator(channel)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++localFiles;
        const std::string key =
            "mirror/stable/" + entry.path().lexically_relative(channel).generic_string();
        ASSERT_TRUE(keys.count(key)) << key;
        publish::FileHashes hashes;
        std::string error;
        ASSERT_TRUE(publish::hashFile(entry.path().string(), true, hashes, error));
        EXPECT_EQ(keys.at(key).etag, hashes.md5) << key;
    }
    EXPECT_EQ(keys.size(), localFiles);
    // Objects are kept by every cache for good; everything else is asked again each time.
    std::string anObject;
    for (const auto& [key, info] : keys) {
        if (key.rfind("mirror/stable/objects/", 0) == 0) {
            anObject = key;
        }
    }
    ASSERT_FALSE(anObject.empty());
    EXPECT_EQ(cacheControl(anObject), "public, max-age=31536000, immutable");
    EXPECT_EQ(cacheControl("mirror/stable/version.json"), "no-cache");
    EXPECT_EQ(cacheControl("mirror/stable/manifest.json"), "no-cache");
}

TEST_F(PushTest, AnObjectWhoseBytesBelieItsNameStopsThePushBeforeAnythingIsSent) {
    const std::string root = temp_.file("root");
    buildRelease(root, temp_.file("game"), 1);
    const fs::path objects = fs::path(root) / "stable" / "objects";
    fs::path damaged;
    for (const auto& entry : fs::recursive_directory_iterator(objects)) {
        if (entry.is_regular_file()) {
            damaged = entry.path();
        }
    }
    ASSERT_FALSE(damaged.empty());
    writeText(damaged.string(), "other bytes");
    for (const std::string& to : {"s3://" + bucket_, temp_.file("mirror")}) {
        const ToolRun run = push(root, to);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("does not hold the bytes its name promises"), std::string::npos)
            << run.output;
    }
    EXPECT_TRUE(listing().empty());
    EXPECT_FALSE(fs::exists(temp_.file("mirror/stable")));
}

// A push killed at several points leaves one whole release; run again, it sends exactly what
// the store still lacks or holds in another form, and a third run sends nothing.
struct KillCase {
    const char* name;
    const char* killAt;  // a text of push's output
};

class PushKillTest : public PushTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(PushKillTest, AKilledPushLeavesOneWholeReleaseAndCompletesWhenRunAgain) {
    const std::string root = temp_.file("root");
    const std::string game = temp_.file("game");
    const std::string to = "s3://" + bucket_;
    buildRelease(root, game, 1);
    ASSERT_EQ(push(root, to).status, 0);
    buildRelease(root, game, 2);

    push(root, to, GetParam().killAt);
    // Whether the kill came before push ended or not, the same must hold.
    auto keys = listing();
    expectOneWholeRelease(keys, "stable/");

    // What the next push must send: every local file the store lacks or holds other bytes of.
    int expected = 0;
    const fs::path channel = fs::path(root) / "stable";
    for (const auto& entry : fs::recursive_directory_iterator(channel)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const auto found =
            keys.find("stable/" + entry.path().lexically_relative(channel).generic_string());
        publish::FileHashes hashes;
        std::string error;
        ASSERT_TRUE(publish::hashFile(entry.path().string(), true, hashes, error));
        expected += found == keys.end() || found->second.etag != hashes.md5 ? 1 : 0;
    }
    const ToolRun resumed = push(root, to);
    ASSERT_EQ(resumed.status, 0) << resumed.output;
    EXPECT_EQ(pushedCount(resumed.output), expected) << resumed.output;
    expectOneWholeRelease(listing(), "stable/");
    expectReadBack(root);
    const ToolRun third = push(root, to);
    EXPECT_EQ(pushedCount(third.output), 0) << third.output;
}

INSTANTIATE_TEST_SUITE_P(Points, PushKillTest,
                         ::testing::Values(KillCase{"AfterTheListing", "Listing"},
                                           KillCase{"AmongTheObjects", "new objects ("},
                                           KillCase{"AmongTheChangedFiles", "changed files ("},
                                           KillCase{"BeforeTheManifest", "Uploading manifest.json"},
                                           KillCase{"BeforeVersionJson", "Uploading version.json"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same order and the same resumption into a mirror's folder.
TEST_F(PushTest, IntoAFolderEachFileLandsWholeAndAKilledPushCompletes) {
    const std::string root = temp_.file("root");
    const std::string game = temp_.file("game");
    const std::string mirror = temp_.file("mirror");
    buildRelease(root, game, 1);
    ASSERT_EQ(push(root, mirror).status, 0);
    buildRelease(root, game, 2);
    push(root, mirror, "changed files (");
    const ToolRun resumed = push(root, mirror);
    ASSERT_EQ(resumed.status, 0) << resumed.output;
    EXPECT_GT(pushedCount(resumed.output), 0) << resumed.output;
    const fs::path channel = fs::path(root) / "stable";
    for (const auto& entry : fs::recursive_directory_iterator(channel)) {
        if (entry.is_regular_file()) {
            const auto relative = entry.path().lexically_relative(channel);
            EXPECT_TRUE(readText((fs::path(mirror) / "stable" / relative).string()) ==
                        readText(entry.path().string()))
                << relative;
        }
    }
    EXPECT_EQ(pushedCount(push(root, mirror).output), 0);
    // Nothing half-written stays behind (release 1's own files stay until pruned).
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(mirror) / "stable")) {
        EXPECT_EQ(entry.path().string().find(".push-part-"), std::string::npos) << entry.path();
    }
}

// Releases 1 to 4 pushed, patches made from the last two releases only, then the store pruned to
// the last two releases. A launcher two releases behind still updates by patches, one further
// behind by whole objects, both through the edge; the store no longer holds what only the pruned
// releases needed.
struct BehindCase {
    const char* name;
    int installed;  // the release the launcher holds when the store is pruned
    bool byPatches;
};

// The manifest the store serves now, as the publisher's account reads it.
Manifest servedManifest(publish::S3Client& client, const std::string& base) {
    std::string text;
    bool found = false;
    std::string error;
    EXPECT_TRUE(client.get(base + "manifest.json", text, found, error) && found) << error;
    Manifest manifest;
    EXPECT_TRUE(parseManifest(text, manifest, error)) << error;
    return manifest;
}

// The object names requested through the edge since `offset` in its access log.
std::set<std::string> objectsRequested(const std::string& log, std::size_t offset) {
    std::set<std::string> out;
    const std::string text = readText(log).substr(offset);
    const std::regex object("/objects/[0-9a-f]{2}/([0-9a-f]{64})");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), object);
         it != std::sregex_iterator(); ++it) {
        out.insert((*it)[1]);
    }
    return out;
}

TEST_F(PushTest, PruneKeepingTwoReleasesLeavesLaunchersBehindUpdatingThroughTheEdge) {
    const std::string root = temp_.file("root");
    const std::string game = temp_.file("game");
    const std::string to = "s3://" + bucket_;
    const std::string edgeBase = store_->edgeEndpoint() + "/" + bucket_ + "/";
    const auto build = [&](int release) {
        writeGame(game, release);
        writeText(game + "/" + defaultClientExecutable(), "#!/bin/sh\necho quillmere\n");
        const ToolRun run = runTool(
            {"build", "--game", game, "--out", root, "--channel", "stable", "--version",
             "1." + std::to_string(release), "--build", std::to_string(release), "--key",
             std::string(QM_SOURCE_DIR) + "/keys/development-and-tests-only/update-signing-key.pem",
             "--delta-history", "2"},
            {});
        ASSERT_EQ(run.status, 0) << run.output;
        ASSERT_EQ(push(root, to).status, 0);
    };
    const auto update = [&](const TempDir& install) {
        writeText(install.file("launcher.json"),
                  "{\"update\":{\"baseUrl\":\"" + edgeBase +
                      "\",\"channel\":\"stable\"},\"network\":{\"proxy\":\"\"}}");
        LauncherApp app;
        EXPECT_TRUE(app.initializeIn({"quillmere-update"}, install.folder())) << app.configError;
        runUpdate(app, false);
        LauncherLog::instance().open("");
        return app.copySnapshot();
    };

    const std::vector<BehindCase> cases = {{"two releases behind", 2, true},
                                           {"three releases behind", 1, false}};
    std::map<int, std::unique_ptr<TempDir>> installs;
    publish::S3Credentials keys{store_->accessKey(), store_->secretKey(), {}, "us-east-1"};
    publish::S3Client publisher({store_->endpoint(), bucket_}, keys);
    // Objects that only releases 1 and 2 name, but for release 2's file bodies, which the next
    // build still patches from.
    std::set<std::string> onlyEarly;
    std::set<std::string> patchBases;
    for (int release = 1; release <= 4; ++release) {
        build(release);
        const Manifest manifest = servedManifest(publisher, "stable/");
        forEachPayload(manifest, [&](const std::string& sha256, const std::string&) {
            if (release <= 2) {
                onlyEarly.insert(sha256);
            } else {
                onlyEarly.erase(sha256);
            }
        });
        for (const ManifestFile& file : manifest.files) {
            if (release == 2) {
                patchBases.insert(file.sha256);
            }
        }
        for (const BehindCase& c : cases) {
            if (c.installed == release) {
                installs[release] = std::make_unique<TempDir>();
                const LauncherSnapshot s = update(*installs[release]);
                ASSERT_EQ(s.headline, "Update installed.") << c.name << ": " << s.detail;
            }
        }
    }
    for (const std::string& sha256 : patchBases) {
        onlyEarly.erase(sha256);
    }
    ASSERT_FALSE(onlyEarly.empty());

    const ToolRun pruned = runTool({"prune", "--out", root, "--channel", "stable", "--keep", "2",
                                    "--to", to, "--endpoint", store_->endpoint()},
                                   credentials());
    ASSERT_EQ(pruned.status, 0) << pruned.output;
    EXPECT_EQ(pruned.output.find(store_->secretKey()), std::string::npos);
    const auto remaining = listing();
    for (const std::string& sha256 : onlyEarly) {
        EXPECT_FALSE(remaining.count("stable/objects/" + sha256.substr(0, 2) + "/" + sha256))
            << sha256 << " is only of releases 1 and 2";
    }

    const Manifest current = servedManifest(publisher, "stable/");
    std::set<std::string> patches;
    forEachPayload(current, [&](const std::string& sha256, const std::string& legacy) {
        if (legacy.rfind("patches/", 0) == 0) {
            patches.insert(sha256);
        }
    });
    ASSERT_FALSE(patches.empty());
    for (const BehindCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t logOffset = fs::file_size(store_->edgeAccessLog());
        const LauncherSnapshot s = update(*installs[c.installed]);
        EXPECT_EQ(s.headline, "Update installed.") << s.detail;
        EXPECT_EQ(s.detail, "Version 1.4 (build 4)");
        // Every file of release 4 byte for byte (a file only release 2 had may stay: the
        // manifest lists what release 3 had and 4 has not).
        const auto installed = readTree(installs[c.installed]->folder());
        for (const auto& [path, bytes] : readTree(game)) {
            const auto found = installed.find(path);
            EXPECT_TRUE(found != installed.end() && found->second == bytes) << path;
        }
        const std::set<std::string> requested =
            objectsRequested(store_->edgeAccessLog(), logOffset);
        const bool usedPatches =
            std::any_of(requested.begin(), requested.end(),
                        [&](const std::string& sha256) { return patches.count(sha256) != 0; });
        EXPECT_EQ(usedPatches, c.byPatches);
    }
}

// Credentials come from the environment or a profile; a wrong secret is named as such, and no
// key or secret is ever printed.
struct CredentialCase {
    const char* name;
    bool viaProfile;
    bool wrongSecret;
};

class PushCredentialTest : public PushTest, public ::testing::WithParamInterface<CredentialCase> {};

TEST_P(PushCredentialTest, CredentialsAreReadAndNeverPrinted) {
    const std::string root = temp_.file("root");
    buildRelease(root, temp_.file("game"), 1);
    const std::string wrong = "wrongSecretThatMustNotBePrinted0123456789";
    const std::string secret = GetParam().wrongSecret ? wrong : store_->secretKey();
    std::map<std::string, std::string> env = credentials(secret);
    if (GetParam().viaProfile) {
        writeText(home_ + "/.aws/credentials",
                  "[default]\naws_access_key_id = nobody\naws_secret_access_key = nothing\n\n"
                  "[publisher]\naws_access_key_id = " +
                      store_->accessKey() + "\naws_secret_access_key = " + secret + "\n");
        env = {{"HOME", home_},
               {"AWS_PROFILE", "publisher"},
               {"AWS_ACCESS_KEY_ID", ""},
               {"AWS_SECRET_ACCESS_KEY", ""}};
    }
    const ToolRun run = push(root, "s3://" + bucket_, {}, env);
    EXPECT_EQ(run.output.find(wrong), std::string::npos) << run.output;
    if (GetParam().wrongSecret) {
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find(": 403 SignatureDoesNotMatch: check the credentials and the "
                                  "bucket policy"),
                  std::string::npos)
            << run.output;
    } else {
        EXPECT_EQ(run.status, 0) << run.output;
        expectReadBack(root);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, PushCredentialTest,
                         ::testing::Values(CredentialCase{"Environment", false, false},
                                           CredentialCase{"Profile", true, false},
                                           CredentialCase{"WrongSecret", false, true},
                                           CredentialCase{"WrongSecretInAProfile", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::test
