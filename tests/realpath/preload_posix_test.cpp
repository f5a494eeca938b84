// Pre-loading the next release against nginx, over channels the release tool built: release 2
// staged as upcoming beside release 1, then made current. What the pre-load fetches, what the
// update then fetches, and which upcoming manifests are ignored.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "install/install_fixture.h"
#include "launcher/cli/front_end.h"
#include "launcher/controller/game_client.h"
#include "launcher/controller/preload_run.h"
#include "launcher/controller/update_run.h"
#include "launcher/core/json.h"
#include "launcher/core/launcher_app.h"
#include "launcher/core/log.h"
#include "launcher/platform/system.h"
#include "launcher/update/integrity.h"
#include "launcher/update/manifest.h"
#include "launcher/update/preload_store.h"
#include "realpath/channels_fixture.h"
#include "realpath/published_service.h"
#include "support/stand_in.h"
#include "support/test_signer.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChannel = "pre";
constexpr const char* kArchive = "data/archive.bin";
constexpr const char* kNewFile = "data/new.bin";
constexpr std::size_t kArchiveSize = 2 * 1024 * 1024;
constexpr std::size_t kNewFileSize = 1536 * 1024;

// Release n: an incompressible archive with a few bytes rewritten per release (a patch applies),
// a text that never changes, and in release 2 a new incompressible file and a new text with a
// copy of it under another name (one object for both).
void writeRelease(const std::string& folder, int n) {
    // Marks accumulate from release 1 up to n, so release 2's archive carries release 1's mark at
    // offset 300000 and its own at 600000. Each mark is padded with '!' to 16 bytes, e.g. "release
    // 1!!!!!!!", and both sit well inside the 2097152-byte archive.
    std::string archive = test::noise(kArchiveSize);
    for (int i = 1; i <= n; ++i) {
        std::string mark = "release " + std::to_string(i);
        mark.resize(16, '!');
        archive.replace(static_cast<std::size_t>(i) * 300000, mark.size(), mark);
    }
    test::writeText(folder + "/" + kArchive, archive);
    test::writeText(folder + "/data/text.txt", test::patterned("text", 200000));
    if (n >= 2) {
        std::string fresh = test::noise(kNewFileSize);
        std::reverse(fresh.begin(), fresh.end());
        test::writeText(folder + "/" + kNewFile, fresh);
        // Both texts come from the same call with the same arguments, so the two names hold
        // identical bytes.
        test::writeText(folder + "/data/notes.txt", test::patterned("notes", 150000));
        test::writeText(folder + "/data/notes-copy.txt", test::patterned("notes", 150000));
    }
    // Each release folder gets the client script, so both published releases carry it.
    test::writeClientScript(folder);
}

// Served channels, each a base URL of its own with the channel "pre" below it:
//   up/       release 1 current, release 2 upcoming (its manifest and objects staged)
//   rel/      release 2 current, nothing upcoming
//   slow/up/  up/ behind nginx's throttle (whole answers slow, resumed ones at full speed)
//   bad/, other/, expired/  up/ with an upcoming manifest whose signature fails, that names
//             another channel, or that expired (the last two signed again)
//   low/      rel/ offering release 1 as upcoming
struct PreloadChannels {
    // A reference to one process-wide service, so every fixture and test shares its log, folders
    // and URL.
    test::PublishedService& service = test::PublishedService::instance();
    // Holds the first error met while building the channels; publish and variant return once it is
    // set, leaving any later channels unbuilt.
    std::string failure;

    // Source folder of release n, e.g. game(2) is the scratch folder "preload-game-2".
    std::string game(int n) const { return service.scratch("preload-game-" + std::to_string(n)); }
    // The folder served for a base, e.g. served("up/") is the channel folder "up/pre".
    std::string served(const std::string& base) const {
        return service.channelFolder(base + kChannel);
    }

    void publish() {
        // Builds nothing when the service is unavailable or has already failed.
        if (!service.skipReason().empty() || !service.failure().empty()) {
            return;
        }
        // Release n is published as version "n.0.0" and build n, with two releases of patch
        // history. The channel folder is copied right after each publish: after release 1 into
        // up/, after release 2 into rel/. up/ must be copied before release 2 is published over
        // the channel.
        for (int n = 1; n <= 2; ++n) {
            writeRelease(game(n), n);
            if (!service.publish(game(n), kChannel, std::to_string(n) + ".0.0", n,
                                 {"--delta-history", "2"}, failure)) {
                return;
            }
            copyTo(n == 1 ? "up/" : "rel/");
        }
        // The channel folder now holds release 2, which is staged into up/ as its upcoming
        // release.
        stage(service.channelFolder(kChannel), served("up/"));
        // slow/up/ is copied only after staging, so it has the same upcoming manifest and objects
        // as up/. The parent folder has to exist before the recursive copy can create
        // "slow/up/pre".
        fs::create_directories(service.channelFolder("slow/up"));
        fs::copy(served("up/"), served("slow/up/"), fs::copy_options::recursive);
        // The version is changed without signing again, so the kept signature no longer covers the
        // text.
        variant(
            "up/", "bad/", [](JsonValue& m) { m.members["version"].text = "2.0.1"; }, false);
        // Signed again, so this manifest can only be turned down for naming channel "beta".
        variant(
            "up/", "other/", [](JsonValue& m) { m.members["channel"].text = "beta"; }, true);
        // Signed again with an added "expires" member, so only the expiry check can turn it down.
        variant(
            "up/", "expired/",
            [](JsonValue& m) {
                JsonValue expires;
                expires.type = JsonType::String;
                expires.text = "2020-01-01T00:00:00Z";
                m.members["expires"] = expires;
            },
            true);
        // low/ starts as release 2 current, like rel/.
        copyTo("low/", served("rel/"));
        // Release 1's current manifest and its signature become low/'s upcoming pair unchanged, so
        // the signature holds while the offered build, 1, is below the installed build 2.
        fs::copy_file(served("up/") + "/manifest.json", served("low/") + "/upcoming-manifest.json");
        fs::copy_file(served("up/") + "/manifest.json.sig",
                      served("low/") + "/upcoming-manifest.json.sig");
    }

    // With no source given, copies the channel folder as it stands at that moment.
    void copyTo(const std::string& base, const std::string& from = std::string()) {
        fs::create_directories(service.channelFolder(base));
        fs::copy(from.empty() ? service.channelFolder(kChannel) : from, served(base),
                 fs::copy_options::recursive);
    }

    // What the release tool's staging leaves: the next release's manifest as upcoming, and its
    // objects beside the current ones.
    static void stage(const std::string& next, const std::string& into) {
        fs::copy_file(next + "/manifest.json", into + "/upcoming-manifest.json");
        fs::copy_file(next + "/manifest.json.sig", into + "/upcoming-manifest.json.sig");
        // skip_existing leaves objects both releases share as they are; without it the copy
        // reports an error on the first file that already exists.
        fs::copy(next + "/objects", into + "/objects",
                 fs::copy_options::recursive | fs::copy_options::skip_existing);
    }

    // Copies `from` to `base`, then rewrites its upcoming manifest through `change`. Without
    // `signAgain` the copied signature stays beside the rewritten text.
    void variant(const std::string& from, const std::string& base,
                 const std::function<void(JsonValue&)>& change, bool signAgain) {
        copyTo(base, served(from));
        const std::string path = served(base) + "/upcoming-manifest.json";
        JsonValue manifest;
        // An unreadable manifest records the failure and leaves the copy as it was.
        if (!parseJson(test::readText(path), manifest)) {
            failure = "no readable upcoming manifest in " + path;
            return;
        }
        change(manifest);
        const std::string text = toJsonText(manifest);
        test::writeText(path, text);
        if (signAgain) {
            test::writeText(path + ".sig", test::signWithDevelopmentKey(text));
        }
    }

    // The objects the pre-load fetches for an install of release 1.
    std::vector<PreloadObject> preloaded() const {
        // Parse errors are not checked; the result is the expected set of pre-load objects, staged
        // release 2 against current release 1, as read from up/.
        Manifest current;
        Manifest next;
        std::string error;
        parseManifest(test::readText(served("up/") + "/manifest.json"), current, error);
        parseManifest(test::readText(served("up/") + "/upcoming-manifest.json"), next, error);
        return objectsToPreload(next, current);
    }
};

bool isObjectRequest(const test::LoggedRequest& request) {
    // A request counts as an object request when the log names an object or its URI has
    // "/objects/" in it.
    return !request.object.empty() || request.uri.find("/objects/") != std::string::npos;
}

// Every file below the folder, relative, with its bytes.
std::map<std::string, std::string> storeFiles(const test::TempDir& install) {
    const std::string store = install.file("launcher/state/preload");
    // A store folder that is missing reads as an empty map, so "never created" and "emptied"
    // compare the same.
    return fs::exists(store) ? test::readTree(store) : std::map<std::string, std::string>();
}

// Requests for the channel's manifest.json itself (not its signature).
std::size_t manifestRequests(const std::vector<test::LoggedRequest>& requests) {
    // The "/" before "manifest.json" keeps "upcoming-manifest.json" and "manifest.json.sig" out of
    // the count.
    return static_cast<std::size_t>(std::count_if(
        requests.begin(), requests.end(),
        [](const test::LoggedRequest& r) { return r.uri.ends_with("/manifest.json"); }));
}

std::string heldManifestPath(const test::TempDir& install) {
    // Where the pre-load keeps the upcoming manifest it fetched, next to the installed one.
    return install.file("launcher/state/upcoming-manifest.json");
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    // The next search starts one character after the last hit, so overlapping hits count:
    // count("aaa", "aa") is 2.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

// Each test reads the prepared channels through channels() and the server and its request log
// through service().
class PreloadOverNginx : public test::ChannelsOverNginx<PreloadChannels> {
  protected:
    // `base` as "up/"; `update` is added to the settings' "update" object.
    static void configure(const test::TempDir& folder, const std::string& base,
                          const std::string& update = ",\"preloadFreeSpaceMarginMB\":0") {
        // Writes e.g. {"update":{"baseUrl":"<service
        // URL>/up/","channel":"pre","preloadFreeSpaceMarginMB":0}}. `update` must begin with a
        // comma, since it is appended after the channel member.
        test::writeText(folder.file("launcher.json"), "{\"update\":{\"baseUrl\":\"" +
                                                          service().url("/" + base) +
                                                          "\",\"channel\":\"pre\"" + update + "}}");
    }

    // Runs a blocking update of the install in `folder` against `base` and returns the final
    // snapshot.
    static LauncherSnapshot update(const test::TempDir& folder, const std::string& base) {
        configure(folder, base);
        LauncherApp app;
        EXPECT_TRUE(app.initializeIn({"quillmere-update"}, folder.folder())) << app.configError;
        runUpdate(app, false);
        // The log is reopened with an empty name once the run ends, before any test reads
        // launcher.log.
        LauncherLog::instance().open("");
        return app.copySnapshot();
    }

    // `whilePublished`, when given, is the snapshot listener's body.
    static PreloadOutcome preload(const test::TempDir& folder, const std::string& base,
                                  const std::string& update = ",\"preloadFreeSpaceMarginMB\":0",
                                  const std::function<void(LauncherApp&)>& whilePublished = {}) {
        configure(folder, base, update);
        LauncherApp app;
        EXPECT_TRUE(app.initializeIn({"quillmere-update"}, folder.folder())) << app.configError;
        // The listener holds references to the local app and to `whilePublished`, so it is cleared
        // right after the run, while both still exist.
        if (whilePublished) {
            app.setSnapshotListener([&app, &whilePublished] { whilePublished(app); });
        }
        const PreloadOutcome outcome = runPreload(app);
        app.setSnapshotListener(nullptr);
        LauncherLog::instance().open("");
        return outcome;
    }

    // Keeps only object requests logged from `offset` on; tests take the offset from logSize()
    // just before the step they measure.
    static std::vector<test::LoggedRequest> objectRequestsFrom(std::size_t offset) {
        std::vector<test::LoggedRequest> objects;
        for (const test::LoggedRequest& request : service().requestsFrom(offset)) {
            if (isObjectRequest(request)) {
                objects.push_back(request);
            }
        }
        return objects;
    }
};

TEST_F(PreloadOverNginx, AReleaseMadeCurrentAfterAPreloadFetchesNoObject) {
    // Each pass starts from a fresh install of release 1; the pass without a pre-load is the
    // baseline the pre-loaded one is compared with.
    for (const bool preloaded : {true, false}) {
        SCOPED_TRACE(preloaded ? "pre-loaded" : "never pre-loaded");
        test::TempDir install;
        ASSERT_EQ(update(install, "up/").headline, "Update installed.");
        if (preloaded) {
            const std::size_t logStart = service().logSize();
            ASSERT_EQ(preload(install, "up/"), PreloadOutcome::Ready);
            // The archive comes as its patch from release 1, never as itself.
            std::string archiveHash;
            // The hash of release 2's whole archive: a URI holding it would mean the archive was
            // fetched as itself.
            sha256Hex(test::readText(channels().game(2) + "/" + kArchive), archiveHash);
            const auto fetched = objectRequestsFrom(logStart);
            // One successful request per object listed for pre-load, with no retries or extras.
            EXPECT_EQ(fetched.size(), channels().preloaded().size());
            for (const test::LoggedRequest& request : fetched) {
                EXPECT_EQ(request.status, 200) << request.uri;
                EXPECT_EQ(request.uri.find(archiveHash), std::string::npos) << request.uri;
            }
            // One stored file per object, with no part files left over.
            EXPECT_EQ(storeFiles(install).size(), channels().preloaded().size());
            EXPECT_EQ(test::readText(heldManifestPath(install)),
                      test::readText(channels().served("up/") + "/upcoming-manifest.json"));
            // The install folder is release 1 until release 2 is current.
            EXPECT_EQ(test::installedGameFiles(install.path()), test::readTree(channels().game(1)));
        }

        const std::size_t logStart = service().logSize();
        const LauncherSnapshot s = update(install, "rel/");
        EXPECT_EQ(s.headline, "Update installed.") << s.detail;
        EXPECT_EQ(s.installedVersion, "2.0.0");
        EXPECT_EQ(test::installedGameFiles(install.path()), test::readTree(channels().game(2)));
        std::uint64_t objectBytes = 0;
        const auto fetched = objectRequestsFrom(logStart);
        for (const test::LoggedRequest& request : fetched) {
            objectBytes += request.bytesSent;
        }
        const std::string log = test::readText(install.file("launcher.log"));
        // The held manifest stood in for the served one: only its signature was asked for.
        EXPECT_EQ(manifestRequests(service().requestsFrom(logStart)), preloaded ? 0u : 1u);
        // The held manifest is gone once the update has used it.
        EXPECT_FALSE(fs::exists(heldManifestPath(install)));
        EXPECT_EQ(test::readText(install.file("launcher/state/installed-manifest.json")),
                  test::readText(channels().served("rel/") + "/manifest.json"));
        if (preloaded) {
            // No object requests at all: every object of release 2 came from the store.
            EXPECT_TRUE(fetched.empty()) << fetched.front().uri;
            EXPECT_EQ(objectBytes, 0u);
            EXPECT_EQ(s.downloadBytes, 0u);
            EXPECT_NE(log.find("Taken from the pre-load store: "), std::string::npos) << log;
            // Nothing is coming now (a 404, not logged): the store keeps nothing.
            EXPECT_EQ(preload(install, "rel/"), PreloadOutcome::NothingStaged);
            EXPECT_TRUE(storeFiles(install).empty());
            const std::string after = test::readText(install.file("launcher.log"));
            // "pcoming" matches both "Upcoming" and "upcoming", so no log line of any case
            // mentions an upcoming release.
            EXPECT_EQ(count(after, "pcoming"), 0u) << after;
        } else {
            // The new file exists only in release 2, so without a pre-load at least its 1572864
            // bytes must be fetched.
            EXPECT_GT(objectBytes, kNewFileSize);
        }
    }
}

TEST_F(PreloadOverNginx, AHeldManifestIsUsedOnlyWhenItIsTheOneServed) {
    struct Case {
        const char* name;
        // Changes the manifest and signature the pre-load kept.
        std::function<void(const std::string& manifest, const std::string& signature)> change;
        // The kind of held manifest decides what is logged; the first case expects no line at all.
        const char* logged;  // empty: nothing about the held manifest is logged
    };
    const std::vector<Case> cases = {
        {"another release's genuine manifest",
         [](const std::string& manifest, const std::string& signature) {
             // Swaps in up/'s current manifest, release 1's, with its genuine signature: valid,
             // but not the manifest rel/ serves.
             test::writeText(manifest, test::readText(channels().served("up/") + "/manifest.json"));
             test::writeText(signature,
                             test::readText(channels().served("up/") + "/manifest.json.sig"));
         },
         ""},
        {"the served signature over a damaged copy",
         [](const std::string& manifest, const std::string&) {
             std::string text = test::readText(manifest);
             // Turns the first "2.0.0" into "2.0.1", leaving the kept signature over the original
             // text.
             text.replace(text.find("2.0.0"), 5, "2.0.1");
             test::writeText(manifest, text);
         },
         "The pre-loaded manifest does not match its signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir install;
        ASSERT_EQ(update(install, "up/").headline, "Update installed.");
        ASSERT_EQ(preload(install, "up/"), PreloadOutcome::Ready);
        c.change(heldManifestPath(install), heldManifestPath(install) + ".sig");

        const std::size_t logStart = service().logSize();
        const LauncherSnapshot s = update(install, "rel/");
        EXPECT_EQ(s.headline, "Update installed.") << s.detail;
        // With the held manifest unusable, the update fetches the served manifest once.
        EXPECT_EQ(manifestRequests(service().requestsFrom(logStart)), 1u);
        EXPECT_EQ(test::installedGameFiles(install.path()), test::readTree(channels().game(2)));
        EXPECT_EQ(test::readText(install.file("launcher/state/installed-manifest.json")),
                  test::readText(channels().served("rel/") + "/manifest.json"));
        const std::string log = test::readText(install.file("launcher.log"));
        EXPECT_EQ(log.find("Manifest taken from the pre-load"), std::string::npos) << log;
        // An empty `logged` skips the count.
        if (*c.logged != '\0') {
            EXPECT_EQ(count(log, c.logged), 1u) << log;
        }
    }
}

TEST_F(PreloadOverNginx, AnInterruptedPreloadResumesWhereItStopped) {
    test::TempDir install;
    ASSERT_EQ(update(install, "up/").headline, "Update installed.");
    const std::string store = install.file("launcher/state/preload");
    std::string newObject;
    // The object whose name starts with the new file's path; its hash names both its part file and
    // its stored object.
    for (const PreloadObject& object : channels().preloaded()) {
        if (object.name.starts_with(kNewFile)) {
            newObject = object.sha256;
        }
    }
    ASSERT_FALSE(newObject.empty());
    const std::string part = storedPartPath(store, newObject);

    // Whole answers come slowly below slow/: the stop finds the new file part-way.
    const PreloadOutcome first =
        preload(install, "slow/up/", ",\"preloadFreeSpaceMarginMB\":0", [&](LauncherApp& app) {
            // Called on every snapshot: stops the run as soon as the part file has any bytes.
            // slow/ serves whole answers slowly, which leaves time to stop part-way.
            if (fs::exists(part) && fs::file_size(part) > 0) {
                app.stopRequested.store(true);
            }
        });
    EXPECT_EQ(first, PreloadOutcome::Stopped);
    ASSERT_TRUE(fs::exists(part));
    // The bytes the stopped run kept, which the second run must not fetch again.
    const std::uint64_t kept = fs::file_size(part);
    ASSERT_GT(kept, 0u);

    const std::size_t logStart = service().logSize();
    ASSERT_EQ(preload(install, "slow/up/"), PreloadOutcome::Ready);
    std::uint64_t resumedBytes = 0;
    for (const test::LoggedRequest& request : objectRequestsFrom(logStart)) {
        // The first run's cut request may reach the log only now; the resumed one is a 206.
        if (request.uri.find(newObject) != std::string::npos && request.status == 206) {
            resumedBytes += request.bytesSent;
        }
    }
    EXPECT_GT(resumedBytes, 0u);
    // The second run asked only for what the first had not kept.
    EXPECT_EQ(resumedBytes + kept, fs::file_size(storedObjectPath(store, newObject)));
    std::string hash;
    // The stored object's SHA-256 equals the hash it is stored under, so the joined pieces are
    // whole and in order.
    ASSERT_TRUE(sha256FileHex(storedObjectPath(store, newObject), hash));
    EXPECT_EQ(hash, newObject);
    // The part file is removed once the object is complete.
    EXPECT_FALSE(fs::exists(part));

    const std::size_t releaseStart = service().logSize();
    EXPECT_EQ(update(install, "rel/").headline, "Update installed.");
    // The update takes every object from the store and fetches none.
    EXPECT_TRUE(objectRequestsFrom(releaseStart).empty());
    EXPECT_EQ(test::installedGameFiles(install.path()), test::readTree(channels().game(2)));
}

TEST_F(PreloadOverNginx, ADamagedOrForeignObjectInTheStoreIsNeverInstalled) {
    struct Case {
        const char* name;
        // Changes the stored object of the new file; `other` is another stored object.
        std::function<void(const std::string& object, const std::string& other)> spoil;
    };
    const std::vector<Case> cases = {
        {"damaged",
         [](const std::string& object, const std::string&) {
             std::string bytes = test::readText(object);
             // Flips the lowest bit of the middle byte, so the size stays the same and only the
             // hash differs.
             bytes[bytes.size() / 2] ^= 0x01;
             test::writeText(object, bytes);
         }},
        {"foreign",
         [](const std::string& object, const std::string& other) {
             // Gives the new file's object another object's bytes: a whole, genuine object under
             // the wrong hash.
             test::writeText(object, test::readText(other));
         }},
    };
    std::string newObject;
    std::string otherObject;
    for (const PreloadObject& object : channels().preloaded()) {
        (object.name.starts_with(kNewFile) ? newObject : otherObject) = object.sha256;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir install;
        ASSERT_EQ(update(install, "up/").headline, "Update installed.");
        ASSERT_EQ(preload(install, "up/"), PreloadOutcome::Ready);
        const std::string store = install.file("launcher/state/preload");
        // Only the new file's object is spoiled; every other stored object stays good.
        c.spoil(storedObjectPath(store, newObject), storedObjectPath(store, otherObject));

        const std::size_t logStart = service().logSize();
        EXPECT_EQ(update(install, "rel/").headline, "Update installed.");
        EXPECT_EQ(test::installedGameFiles(install.path()), test::readTree(channels().game(2)));
        const auto fetched = objectRequestsFrom(logStart);
        // Exactly one object is fetched, the rejected one, while every other object still comes
        // from the store.
        ASSERT_EQ(fetched.size(), 1u);
        EXPECT_NE(fetched.front().uri.find(kNewFile), std::string::npos) << fetched.front().uri;
        const std::string log = test::readText(install.file("launcher.log"));
        // The rejection is logged once, naming the hash of the spoiled object.
        EXPECT_EQ(
            count(log, "Pre-loaded object rejected, it does not match the manifest: " + newObject),
            1u)
            << log;
    }
}

TEST_F(PreloadOverNginx, AnUpcomingManifestThatFailsACheckIsIgnoredWithOneLogLine) {
    struct Case {
        const char* name;
        std::string installFrom;
        std::string base;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"bad signature", "up/", "bad/", "signature rejected"},
        {"another channel", "up/", "other/", "beta"},
        {"expired", "up/", "expired/", "2020-01-01T00:00:00Z"},
        {"lower build", "rel/", "low/", "build 1 is not above the installed build 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir install;
        // The lower-build case installs release 2 from rel/ first, so low/'s offered build 1 is
        // below it.
        ASSERT_EQ(update(install, c.installFrom).headline, "Update installed.");
        const auto before = test::installedGameFiles(install.path());
        const std::size_t logStart = service().logSize();
        EXPECT_EQ(preload(install, c.base), PreloadOutcome::NothingStaged);
        // A manifest that is turned down leads to no object requests, an empty store and an
        // unchanged install.
        EXPECT_TRUE(objectRequestsFrom(logStart).empty());
        EXPECT_TRUE(storeFiles(install).empty());
        EXPECT_EQ(test::installedGameFiles(install.path()), before);
        const std::string log = test::readText(install.file("launcher.log"));
        EXPECT_EQ(count(log, "Upcoming release ignored: "), 1u) << log;
        // The expected reason is looked for on the one log line that says the release was ignored.
        // With no newline after it, find returns npos and substr runs to the end of the log.
        const std::size_t line = log.find("Upcoming release ignored: ");
        ASSERT_NE(line, std::string::npos);
        EXPECT_NE(log.substr(line, log.find('\n', line) - line).find(c.logged), std::string::npos)
            << log;
    }
}

TEST_F(PreloadOverNginx, APreloadThatWouldEatTheDiskMarginFetchesNothing) {
    test::TempDir install;
    ASSERT_EQ(update(install, "up/").headline, "Update installed.");
    const std::size_t logStart = service().logSize();
    // About two exabytes: no disk keeps that free.
    EXPECT_EQ(preload(install, "up/", ",\"preloadFreeSpaceMarginMB\":2000000000"),
              PreloadOutcome::NotEnoughSpace);
    // The space check comes before any fetch, so nothing is requested or stored.
    EXPECT_TRUE(objectRequestsFrom(logStart).empty());
    EXPECT_TRUE(storeFiles(install).empty());
    const std::string log = test::readText(install.file("launcher.log"));
    // One warning naming the release and its build, written as the pre-load is skipped.
    EXPECT_EQ(count(log, "[WARN] Pre-load of 2.0.0 (build 2) skipped: it needs "), 1u) << log;
}

// The window's worker pre-loads after the run, with Play already enabled; it never shows a
// pre-load while the run is busy.
TEST_F(PreloadOverNginx, TheWorkerPreloadsBehindAnEnabledPlay) {
    test::TempDir install;
    ASSERT_EQ(update(install, "up/").headline, "Update installed.");
    configure(install, "up/");
    LauncherApp app;
    ASSERT_TRUE(app.initializeIn({"quillmere-update"}, install.folder())) << app.configError;
    // Lets the window's worker start a pre-load once the run has finished.
    app.preloadAfterRuns = true;
    std::atomic<bool> heldBackPlay{false};
    // Flags any snapshot that shows a pre-load while the run is busy or Play is disabled.
    app.setSnapshotListener([&] {
        const LauncherSnapshot s = app.copySnapshot();
        if (s.preloadState != PreloadState::None && (s.busy || !s.canPlay)) {
            heldBackPlay.store(true);
        }
    });
    // Starts the run in the background; the test then waits for the pre-load to report Ready.
    startUpdateRun(app, false);
    EXPECT_TRUE(
        test::eventually([&] { return app.copySnapshot().preloadState == PreloadState::Ready; }));
    // The run is stopped and the log reopened with an empty name before the flag and the store are
    // checked.
    stopUpdateRun(app);
    LauncherLog::instance().open("");
    EXPECT_FALSE(heldBackPlay.load());
    EXPECT_EQ(storeFiles(install).size(), channels().preloaded().size());
}

// While the game runs the pre-load waits, unless the settings allow it.
TEST_F(PreloadOverNginx, ThePreloadWaitsWhileTheGameRunsUnlessAllowed) {
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "allowed while playing" : "waits");
        test::TempDir install;
        ASSERT_EQ(update(install, "up/").headline, "Update installed.");
        // Appended after the zero margin, giving e.g.
        // ,"preloadFreeSpaceMarginMB":0,"preloadWhilePlaying":false.
        configure(install, "up/",
                  std::string(",\"preloadFreeSpaceMarginMB\":0,\"preloadWhilePlaying\":") +
                      (allowed ? "true" : "false"));
        LauncherApp app;
        ASSERT_TRUE(app.initializeIn({"quillmere-update"}, install.folder())) << app.configError;
        // The client is placed at the configured path, started in the install folder, and running
        // once its report arrives, before the pre-load begins.
        const std::string client = app.config.clientPath;
        test::placeStandIn(client);
        std::string error;
        ASSERT_TRUE(startGameClient(client, app.config.installDir, error)) << error;
        test::StandInReport report;
        ASSERT_TRUE(test::waitForReport(client, report));

        const std::size_t logStart = service().logSize();
        std::atomic<bool> done{false};
        PreloadOutcome outcome = PreloadOutcome::Stopped;
        // The pre-load runs on its own thread so the test can watch it while the game runs;
        // `outcome` is read only after join.
        std::thread worker([&] {
            outcome = runPreload(app);
            done.store(true);
        });
        // When allowed, the pre-load finishes while the game still runs.
        if (allowed) {
            EXPECT_TRUE(test::eventually([&] { return done.load(); }));
        } else {
            // Otherwise it reports Paused, fetches nothing and does not end while the game runs.
            EXPECT_TRUE(test::eventually(
                [&] { return app.copySnapshot().preloadState == PreloadState::Paused; }));
            EXPECT_TRUE(objectRequestsFrom(logStart).empty());
            EXPECT_FALSE(done.load());
        }
        // Ending the game lets a waiting pre-load go on; join then waits for it to finish.
        EXPECT_TRUE(test::stopStandIn(client, test::findProcess(client)));
        worker.join();
        LauncherLog::instance().open("");
        // Both settings end with every object stored.
        EXPECT_EQ(outcome, PreloadOutcome::Ready);
        EXPECT_EQ(storeFiles(install).size(), channels().preloaded().size());
    }
}

TEST_F(PreloadOverNginx, TheHeadlessPreloadCommandSaysWhetherTheNextUpdateIsReady) {
    struct Case {
        const char* name;
        std::string base;
        std::string update;
        int status;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"staged", "up/", ",\"preloadFreeSpaceMarginMB\":0", ExitReady,
         "The next update is ready.\n"},
        {"nothing staged", "rel/", ",\"preloadFreeSpaceMarginMB\":0", ExitReady,
         "No next update is offered yet.\n"},
        {"disk too full", "up/", ",\"preloadFreeSpaceMarginMB\":2000000000", ExitPreloadNoSpace,
         "Not enough free disk space to pre-load the next update.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir install;
        // The install folder starts with only the settings; the "preload" command itself installs
        // the current release, as the ExitReady cases show.
        configure(install, c.base, c.update);
        std::ostringstream out;
        std::ostringstream err;
        FrontEndContext context{out, err};
        // The lock name carries the process id, so test processes running at once do not share a
        // lock.
        context.instanceLockName = "QuillmerePreloadTest" + std::to_string(os::currentProcessId());
        const int status =
            runFrontEnd({"quillmere-update", "preload", "--dir", install.folder()}, context);
        LauncherLog::instance().open("");
        EXPECT_EQ(status, c.status) << out.str() << err.str();
        EXPECT_NE((out.str() + err.str()).find(c.said), std::string::npos)
            << out.str() << err.str();
        if (c.status == ExitReady) {
            // Both ExitReady cases, staged and not, report the update installed first.
            EXPECT_NE(out.str().find("Update installed."), std::string::npos) << out.str();
        }
        // As a script reads it: a line per tenth of the way, from the first.
        EXPECT_EQ(out.str().find("Pre-loading the next update: 0 % of ") != std::string::npos,
                  c.said == "The next update is ready.\n")
            << out.str();
    }
}

}  // namespace
}  // namespace qm
