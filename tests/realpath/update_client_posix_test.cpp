// The update client against Debian's nginx over TLS and HTTP/2, serving a channel made by the
// release tool, with a test CA trusted through the system store as a real deployment trusts its
// certificate authority.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "launcher/core/config.h"
#include "launcher/core/state_paths.h"
#include "launcher/install/install_plan.h"
#include "launcher/update/download_engine.h"
#include "launcher/update/http_fetch.h"
#include "launcher/update/manifest_fetch.h"
#include "launcher/update/version_info.h"
#include "realpath/published_service.h"
#include "support/test_support.h"

namespace qm {
namespace {

using test::noise;
using test::patterned;

constexpr int kLargeFiles = 12;  // above the engine's eight parallel transfers
constexpr int kSmallFiles = 10;  // small enough for the release tool to bundle them

// The channel "stable" of the shared service, published once for these tests.
struct World {
    // Binds to the shared service, which is built on the first use.
    test::PublishedService& service = test::PublishedService::instance();
    std::string failure;

    std::string game() const { return service.scratch("client-game"); }

    // Publishing is skipped when the service is skipped or failed; a publish error stays in
    // failure, which each test's SetUp asserts empty.
    void setUp() {
        if (!service.skipReason().empty() || !service.failure().empty()) {
            return;
        }
        writeGame();
        service.publish(game(), "stable", "1.2.0", 42, {}, failure);
    }

    void writeGame() const {
        // Example: pack0 is 70000 bytes and pack11 81000; s0 is 300 bytes and s9 3900. With
        // noise.bin that makes 23 files, the count the first test expects.
        for (int i = 0; i < kLargeFiles; ++i) {
            test::writeText(game() + "/data/pack" + std::to_string(i) + ".txt",
                            patterned("pack" + std::to_string(i), 70000 + i * 1000));
        }
        for (int i = 0; i < kSmallFiles; ++i) {
            test::writeText(game() + "/small/s" + std::to_string(i) + ".txt",
                            patterned("small" + std::to_string(i), 300 + i * 400));
        }
        // Incompressible and too large for a bundle: fetched as itself, so it can be resumed.
        test::writeText(game() + "/data/noise.bin", noise(200000));
    }

    std::string url(const std::string& path) const { return service.url(path); }
    std::vector<test::LoggedRequest> requestsFrom(std::size_t offset) const {
        return service.requestsFrom(offset);
    }
    std::size_t logSize() const { return service.logSize(); }
};

class UpdateClientOverNginx : public ::testing::Test {
  protected:
    // Runs once for the suite, so all tests share one published channel through world_.
    static void SetUpTestSuite() {
        world_ = std::make_unique<World>();
        world_->setUp();
    }
    // Reset after the last test, before the service itself goes at program end.
    static void TearDownTestSuite() { world_.reset(); }

    void SetUp() override {
        // The skip comes before the asserts, so without root the tests are skipped rather than
        // failed.
        if (!world_->service.skipReason().empty()) {
            GTEST_SKIP() << world_->service.skipReason();
        }
        ASSERT_EQ(world_->service.failure(), "");
        ASSERT_EQ(world_->failure, "");
        // Curl's global set-up must come before any handle is created.
        ensureCurlGlobalInit();
        // gtest builds the fixture anew for each test, so each test installs into a new TempDir.
        config_.installDir = install_.folder();
        config_.updateBaseUrl = world_->url("/");
        config_.channel = "stable";
    }

    Manifest fetchChannelManifest() {
        auto curl = CurlEasyHandle::create();
        Manifest manifest;
        std::string text;
        std::string signature;
        std::string error;
        // EXPECT rather than ASSERT lets the helper return a value; on failure the manifest stays
        // default and the caller's checks fail next.
        EXPECT_EQ(fetchManifest(curl.get(), world_->url("/stable/manifest.json"),
                                world_->url("/stable/manifest.json.sig"), manifest, text, signature,
                                error, nullptr, nullptr),
                  ManifestFetchResult::Fetched)
            << error;
        return manifest;
    }

    std::vector<InstallPlanItem> planFor(const Manifest& manifest) {
        HashCache cache;
        std::vector<InstallPlanItem> plan;
        std::vector<std::string> skipped;
        std::atomic<bool> stop{false};
        // With an empty install folder and a fresh HashCache, every manifest file is planned,
        // which the download test checks by count.
        EXPECT_EQ(buildInstallPlan(config_.installDir, cache, manifest, stagingFolder(config_),
                                   false, nullptr, stop, plan, skipped),
                  0);
        EXPECT_TRUE(skipped.empty());
        return plan;
    }

    DownloadResult download(const std::vector<InstallPlanItem>& plan, const Manifest& manifest) {
        std::atomic<bool> stop{false};
        std::string errorPath;
        // The manifest's bundles are passed so that small files can arrive through them.
        const DownloadResult result =
            downloadPlan(config_, plan, nullptr, stop, errorPath, manifest.bundles);
        EXPECT_EQ(errorPath, "");
        return result;
    }

    static std::unique_ptr<World> world_;
    test::TempDir install_;
    LauncherConfig config_;
};

std::unique_ptr<World> UpdateClientOverNginx::world_;

TEST_F(UpdateClientOverNginx, FetchesSignedDocumentsThroughTheSystemTrustStore) {
    auto curl = CurlEasyHandle::create();
    VersionInfo info;
    std::string error;
    ASSERT_TRUE(
        fetchVersionInfo(curl.get(), world_->url("/stable/version.json"), info, error, nullptr))
        << error;
    EXPECT_EQ(info.version, "1.2.0");
    EXPECT_EQ(info.build, 42);

    const Manifest manifest = fetchChannelManifest();
    EXPECT_EQ(manifest.versionInfo.version, "1.2.0");
    // Twelve large files, ten small ones and noise.bin: 23 entries.
    EXPECT_EQ(manifest.files.size(), static_cast<std::size_t>(kLargeFiles + kSmallFiles + 1));
}

// The README's recipe for compressed documents: nginx sends a manifest precompressed
// (gzip_static) to a client that asks for gzip; the launcher asks, keeps the decoded bytes
// exactly and verifies the signature over them.
TEST_F(UpdateClientOverNginx, EntryDocumentsArrivePrecompressedAndVerify) {
    const std::string document = world_->service.channelFolder("stable") + "/manifest.json";
    const std::string text = test::readText(document);
    // -k keeps manifest.json beside the .gz, and -f overwrites a .gz left from an earlier run.
    ASSERT_EQ(std::system(("gzip -k -9 -f '" + document + "'").c_str()), 0);
    // Later tests must see the channel as published.
    struct RemoveAfter {
        std::string path;
        // Removes the .gz even when an ASSERT below returns early.
        ~RemoveAfter() { std::remove(path.c_str()); }
    } compressed{document + ".gz"};
    const std::uint64_t compressedSize = test::readText(compressed.path).size();
    // Only a smaller .gz lets the byte count below tell which copy nginx sent.
    ASSERT_LT(compressedSize, text.size());

    // Requests logged before this offset belong to earlier tests.
    const std::size_t offset = world_->logSize();
    auto curl = CurlEasyHandle::create();
    Manifest manifest;
    std::string fetchedText;
    std::string signature;
    std::string error;
    ASSERT_EQ(fetchManifest(curl.get(), world_->url("/stable/manifest.json"),
                            world_->url("/stable/manifest.json.sig"), manifest, fetchedText,
                            signature, error, nullptr, nullptr),
              ManifestFetchResult::Fetched)
        << error;
    // The text the client keeps is the decoded manifest, byte for byte.
    EXPECT_EQ(fetchedText, text);
    bool seen = false;
    for (const test::LoggedRequest& request : world_->requestsFrom(offset)) {
        if (request.uri == "/stable/manifest.json") {
            seen = true;
            // Bytes sent equal the .gz size, so nginx served the precompressed copy.
            EXPECT_EQ(request.bytesSent, compressedSize);
        }
    }
    EXPECT_TRUE(seen);
}

// Both failures are refused; whether the launcher may try again later is the transient table's
// answer: a scheme change never becomes acceptable, a certificate check counts as network trouble.
TEST_F(UpdateClientOverNginx, RefusesADowngradeRedirectAndAnUntrustedCertificate) {
    auto curl = CurlEasyHandle::create();
    HttpResult result;
    // The redirect's target itself answers over plain http to this computer.
    ASSERT_TRUE(httpGet(curl.get(),
                        "http://127.0.0.1:" + std::to_string(world_->service.nginx().plainPort()) +
                            "/stable/version.json",
                        result, nullptr))
        << result.error;

    // moved.json is the site's redirect path; the call fails, and transient false means it is not
    // retried.
    EXPECT_FALSE(httpGet(curl.get(), world_->url("/stable/moved.json"), result, nullptr));
    EXPECT_FALSE(result.transient);
    EXPECT_NE(result.error, "");

    // A new handle keeps the first handle's connections out of the untrusted-port check.
    auto fresh = CurlEasyHandle::create();
    const std::string untrusted =
        "https://localhost:" + std::to_string(world_->service.nginx().untrustedPort()) +
        "/stable/version.json";
    EXPECT_FALSE(httpGet(fresh.get(), untrusted, result, nullptr));
    // Status 0: the TLS handshake failed, so no HTTP response came back.
    EXPECT_EQ(result.status, 0);
    // Compared with the table's own answer, so the check holds whichever way the table treats a
    // failed verification.
    EXPECT_EQ(result.transient, isTransientCurlCode(CURLE_PEER_FAILED_VERIFICATION));
    EXPECT_NE(result.error, "");
}

TEST_F(UpdateClientOverNginx, DownloadsAWholeChannelMultiplexedOverHttp2) {
    const Manifest manifest = fetchChannelManifest();
    const std::vector<InstallPlanItem> plan = planFor(manifest);
    // One item per manifest file, since the install folder is empty.
    ASSERT_EQ(plan.size(), manifest.files.size());
    // Bundles exist because the ten small files were small enough for the release tool to bundle.
    ASSERT_FALSE(manifest.bundles.empty());

    const std::size_t logStart = world_->logSize();
    ASSERT_EQ(download(plan, manifest), DownloadResult::Complete);
    for (const InstallPlanItem& item : plan) {
        EXPECT_TRUE(stagedFileMatches(item)) << item.file.path;
    }

    std::set<std::string> connections;
    bool sawBundle = false;
    bool sawCompressed = false;
    std::size_t fileRequests = 0;
    // Object requests come back under the legacy names requestsFrom gives them, which the bundle
    // and .zst checks below match.
    for (const test::LoggedRequest& request : world_->requestsFrom(logStart)) {
        EXPECT_EQ(request.protocol, "HTTP/2.0") << request.uri;
        EXPECT_EQ(request.status, 200) << request.uri;
        connections.insert(request.connection);
        sawBundle = sawBundle || request.uri.find("/files/_bundles/") != std::string::npos;
        // The .zst copy, which the launcher prefers to the .lzma one.
        sawCompressed = sawCompressed || request.uri.ends_with(".zst");
        ++fileRequests;
    }
    EXPECT_TRUE(sawBundle);
    EXPECT_TRUE(sawCompressed);
    // More than eight requests means more went through than the engine's parallel transfers.
    EXPECT_GT(fileRequests, 8u);
    // Requests share connections instead of opening one each.
    EXPECT_LE(connections.size(), 2u);
}

TEST_F(UpdateClientOverNginx, ResumesAPartFileWithARangeRequest) {
    const Manifest manifest = fetchChannelManifest();
    std::vector<InstallPlanItem> plan;
    for (const InstallPlanItem& item : planFor(manifest)) {
        if (item.file.path == "data/noise.bin") {
            plan.push_back(item);
        }
    }
    ASSERT_EQ(plan.size(), 1u);
    // lzmaSize 0: the manifest has no .lzma copy, so the file itself is fetched and can be
    // continued.
    ASSERT_EQ(plan[0].file.lzmaSize, 0u);
    const std::string whole = test::readText(world_->game() + "/data/noise.bin");
    // The first 100000 of 200000 bytes stand at the staged path; the rest must come by a Range
    // request.
    test::writeText(plan[0].stagedPath, whole.substr(0, whole.size() / 2));

    const std::size_t logStart = world_->logSize();
    ASSERT_EQ(download(plan, manifest), DownloadResult::Complete);
    EXPECT_TRUE(stagedFileMatches(plan[0]));
    const std::vector<test::LoggedRequest> requests = world_->requestsFrom(logStart);
    // Exactly one request: the part file is continued, not fetched anew.
    ASSERT_EQ(requests.size(), 1u);
    // 206 Partial Content is nginx's answer to the range request.
    EXPECT_EQ(requests[0].status, 206);
    // The object request reads as the file's legacy name, as requestsFrom maps it.
    EXPECT_EQ(requests[0].uri, "/stable/files/data/noise.bin");
}

}  // namespace
}  // namespace qm
