// Updates through patches and .zst copies against nginx, over channels the release tool built:
// what is fetched for each player, and the fallback to the whole file when a patch fails.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "install/install_fixture.h"
#include "launcher/controller/update_run.h"
#include "launcher/core/json.h"
#include "launcher/core/launcher_app.h"
#include "launcher/core/log.h"
#include "launcher/core/names.h"
#include "launcher/platform/system.h"
#include "launcher/update/integrity.h"
#include "launcher/update/manifest_payload.h"
#include "realpath/channels_fixture.h"
#include "realpath/published_service.h"
#include "support/test_signer.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kArchiveSize = 2 * 1024 * 1024;
constexpr const char* kArchive = "data/archive.bin";

// Release n: an incompressible archive with a few bytes rewritten per release (the file patches
// are for), a compressible text that never changes, and the client.
void writeRelease(const std::string& folder, int n) {
    std::string archive = test::noise(kArchiveSize);
    for (int i = 1; i <= n; ++i) {
        std::string mark = "release " + std::to_string(i);
        mark.resize(16, '!');
        archive.replace(static_cast<std::size_t>(i) * 300000, mark.size(), mark);
    }
    test::writeText(folder + "/" + kArchive, archive);
    test::writeText(folder + "/data/text.txt", test::patterned("text", 200000));
    test::writeClientScript(folder);
}

// Channels, published once with two releases of history:
//   delta-v1 .. delta-v3  releases 1 to 3 as they were published (to install from)
//   delta                 release 4, with patches from releases 3 and 2
//   delta-corrupt         delta with one byte of the patch from release 3 changed
//   delta-plain           delta as a launcher that knows neither patches nor .zst copies reads
//                         it: those keys taken out of the manifest, which is signed again
struct DeltaChannels {
    test::PublishedService& service = test::PublishedService::instance();
    std::string failure;

    std::string game(int n) const { return service.scratch("delta-game-" + std::to_string(n)); }

    std::string hashOf(int n) const {
        std::string hash;
        sha256Hex(test::readText(game(n) + "/" + kArchive), hash);
        return hash;
    }

    void publish() {
        if (!service.skipReason().empty() || !service.failure().empty()) {
            return;
        }
        for (int n = 1; n <= 4; ++n) {
            writeRelease(game(n), n);
            if (!service.publish(game(n), "delta", std::to_string(n) + ".0.0", n,
                                 {"--delta-history", "2"}, failure)) {
                return;
            }
            if (n < 4) {
                copyChannelTo("v" + std::to_string(n));
            }
        }
        copyChannelTo("corrupt");
        const std::string patch = service.channelFolder("corrupt/delta") + "/patches/" + kArchive +
                                  "/" + hashOf(3) + ".zst";
        std::string bytes = test::readText(patch);
        if (bytes.empty()) {
            failure = "no patch from release 3 in " + patch;
            return;
        }
        // The patch's object too: launchers that know objects fetch it there.
        std::string patchHash;
        sha256Hex(bytes, patchHash);
        const std::string object =
            service.channelFolder("corrupt/delta") + "/" + objectPath("objects/", patchHash);
        bytes[bytes.size() / 2] ^= 0x20;
        test::writeText(patch, bytes);
        test::writeText(object, bytes);
        writePlainChannel();
    }

    // A manifest names its channel, so a copy keeps the name and gets a base URL of its own.
    void copyChannelTo(const std::string& base) {
        fs::create_directories(service.channelFolder(base));
        fs::copy(service.channelFolder("delta"), service.channelFolder(base + "/delta"),
                 fs::copy_options::recursive);
    }

    void writePlainChannel() {
        copyChannelTo("plain");
        const std::string folder = service.channelFolder("plain/delta");
        JsonValue manifest;
        if (!parseJson(test::readText(folder + "/manifest.json"), manifest)) {
            failure = "channel delta has no readable manifest";
            return;
        }
        for (JsonValue& entry : manifest.members["files"].elements) {
            entry.members.erase("patches");
            entry.members.erase("zstd");
        }
        const std::string text = toJsonText(manifest);
        test::writeText(folder + "/manifest.json", text);
        test::writeText(folder + "/manifest.json.sig", test::signWithDevelopmentKey(text));
    }
};

class DeltaUpdateOverNginx : public test::ChannelsOverNginx<DeltaChannels> {
  protected:
    // `base`: "" for the channel as published, else the folder of a copy ("v3/", "corrupt/").
    static LauncherSnapshot run(const test::TempDir& folder, const std::string& base) {
        test::writeText(folder.file("launcher.json"), "{\"update\":{\"baseUrl\":\"" +
                                                          service().url("/" + base) +
                                                          "\",\"channel\":\"delta\"}}");
        LauncherApp app;
        EXPECT_TRUE(app.initializeIn({"quillmere-update"}, folder.folder())) << app.configError;
        runUpdate(app, false);
        LauncherLog::instance().open("");
        return app.copySnapshot();
    }

    static std::size_t count(const std::string& text, const std::string& part) {
        std::size_t found = 0;
        for (std::size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + 1)) {
            ++found;
        }
        return found;
    }
};

TEST_F(DeltaUpdateOverNginx, EachPlayerFetchesThePatchFromItsVersionOrFallsBackToTheFile) {
    struct Case {
        const char* name;
        int installed;     // release installed first
        std::string base;  // the channel copy updated to
        std::function<void(const test::TempDir&)> damage;
        int patchFrom;    // 0: no patch is fetched
        bool wholeFile;   // the archive itself is fetched
        bool patchFails;  // one WARN line, then the file
    };
    // Same size and write time: only the hash cache speaks for the file, and it is wrong.
    const auto changeBehindTheCache = [](const test::TempDir& folder) {
        const std::string path = folder.file(kArchive);
        const auto written = fs::last_write_time(path);
        std::string bytes = test::readText(path);
        bytes[1000] ^= 0x01;
        test::writeText(path, bytes);
        fs::last_write_time(path, written);
    };
    const std::vector<Case> cases = {
        {"one release behind", 3, "", nullptr, 3, false, false},
        {"two releases behind", 2, "", nullptr, 2, false, false},
        {"beyond the history", 1, "", nullptr, 0, true, false},
        {"base no longer matches", 3, "", changeBehindTheCache, 3, true, true},
        {"corrupt patch", 3, "corrupt/", nullptr, 3, true, true},
        {"launcher that ignores patches", 3, "plain/", nullptr, 0, true, false},
    };
    const std::string archiveUri = std::string("/files/") + kArchive;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir install;
        ASSERT_EQ(run(install, "v" + std::to_string(c.installed) + "/").headline,
                  "Update installed.");
        if (c.damage) {
            c.damage(install);
        }
        const std::size_t logStart = service().logSize();

        const LauncherSnapshot s = run(install, c.base);
        EXPECT_EQ(s.headline, "Update installed.") << s.detail;
        EXPECT_EQ(s.installedVersion, "4.0.0");
        EXPECT_EQ(test::installedGameFiles(install.path()), test::readTree(channels().game(4)));

        std::uint64_t patchBytes = 0;
        int patchRequests = 0;
        bool fileFetched = false;
        for (const test::LoggedRequest& request : service().requestsFrom(logStart)) {
            if (request.uri.find("/patches/") != std::string::npos) {
                ++patchRequests;
                patchBytes += request.bytesSent;
                EXPECT_NE(request.uri.find(channels().hashOf(c.patchFrom)), std::string::npos)
                    << request.uri;
            }
            fileFetched = fileFetched || request.uri.find(archiveUri) != std::string::npos;
        }
        EXPECT_EQ(patchRequests, c.patchFrom != 0 ? 1 : 0);
        // The download the run announced counts the patch's bytes, not the file's.
        EXPECT_EQ(s.downloadFiles, 1u);
        if (c.patchFrom != 0) {
            EXPECT_EQ(s.downloadBytes, patchBytes);
        }
        EXPECT_LT(patchBytes, kArchiveSize / 100);
        EXPECT_EQ(fileFetched, c.wholeFile);
        const std::string log = test::readText(install.file("launcher.log"));
        EXPECT_EQ(count(log, "[WARN] Patch not used ("), c.patchFails ? 1u : 0u) << log;
        if (c.patchFails) {
            EXPECT_NE(log.find("), downloading the whole file: " + std::string(kArchive)),
                      std::string::npos)
                << log;
        }
        EXPECT_FALSE(test::fileExists(install.file("launcher/state/update-journal.txt")));
    }
}

// A first install takes the .zst copy of a compressible file, never its .lzma copy.
TEST_F(DeltaUpdateOverNginx, FirstInstallFetchesZstandardCopies) {
    test::TempDir install;
    const std::size_t logStart = service().logSize();
    ASSERT_EQ(run(install, "").headline, "Update installed.");
    EXPECT_EQ(test::installedGameFiles(install.path()), test::readTree(channels().game(4)));
    bool zstd = false;
    for (const test::LoggedRequest& request : service().requestsFrom(logStart)) {
        EXPECT_EQ(request.uri.find(".lzma"), std::string::npos) << request.uri;
        EXPECT_EQ(request.uri.find("/patches/"), std::string::npos) << request.uri;
        zstd = zstd || request.uri.ends_with("/files/data/text.txt.zst");
    }
    EXPECT_TRUE(zstd);
}

}  // namespace
}  // namespace qm
