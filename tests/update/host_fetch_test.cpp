/*
 * Tests fetching update documents across a base URL and its mirrors through UpdateHosts, each host
 * being its own local test server. The fixture clears the unsigned-allowed variable for each test
 * and restores it afterwards, starts libcurl with one easy handle that every request shares, and
 * opens a log file that the tests search for warnings. fetchFromHosts starts at the host in use
 * and moves to the next only on failures that allow it. Each move updates UpdateHosts' index and
 * announces the new host. fetchManifestFromHosts also moves on when a signature is rejected.
 * Retry-After and outages after the service has answered make the walk wait and then try again.
 */
#include "launcher/update/host_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/core/config.h"
#include "launcher/core/log.h"
#include "launcher/platform/system.h"
#include "launcher/update/update_hosts.h"
#include "support/signing_fixture.h"
#include "support/test_http_server.h"
#include "support/test_support.h"

namespace qm {
namespace {

// Cleared in SetUp and restored in TearDown, so the value it has outside the test cannot sway the
// results.
constexpr const char* kUnsignedVariable = "QUILLMERE_LAUNCHER_ALLOW_UNSIGNED";

// Hosts appear in the log and in announcements as address:port, without scheme or path.
std::string hostOf(const test::TestHttpServer& server) {
    return "127.0.0.1:" + std::to_string(server.port());
}

// A base URL and two mirrors, each its own server on 127.0.0.1.
class HostFetchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedVariable_ = os::environmentVariable(kUnsignedVariable);
        ASSERT_TRUE(os::setEnvironmentVariable(kUnsignedVariable, std::nullopt));
        ensureCurlGlobalInit();
        curl_ = CurlEasyHandle::create();
        ASSERT_TRUE(curl_);
        // A per-test log file means logText sees only this test's lines; TearDown opens an empty
        // path to let the file go.
        LauncherLog::instance().open(dir_.file("launcher.log"));
        config_.channel = "stable";
        // Documents live under the channel, so a request for "doc.json" arrives at each host as
        // /stable/doc.json.
        config_.updateBaseUrl = base_.url("/");
        config_.updateMirrors = {first_.url("/"), second_.url("/")};
    }
    void TearDown() override {
        LauncherLog::instance().open("");
        os::setEnvironmentVariable(kUnsignedVariable, savedVariable_);
    }

    std::string logText() const { return test::readText(dir_.file("launcher.log")); }

    // The channel's manifest.json through the hosts; the texts and error land in the fixture.
    ManifestFetchResult fetchTheManifest(UpdateHosts& hosts) {
        Manifest manifest;
        std::string manifestText;
        return fetchManifestFromHosts(curl_.get(), hosts, "manifest.json", manifest, manifestText,
                                      signatureText_, error_, nullptr, nullptr);
    }

    std::optional<std::string> savedVariable_;
    test::TempDir dir_;
    test::TestHttpServer base_;
    test::TestHttpServer first_;
    test::TestHttpServer second_;
    LauncherConfig config_;
    CurlEasyHandle curl_;
    std::string signatureText_;
    std::string error_;
};

// Each case builds fresh servers and a fresh UpdateHosts, so no case inherits an earlier host
// switch.
TEST_F(HostFetchTest, ADocumentComesFromTheNextHostOnlyAfterAFailureThatAllowsIt) {
    const struct {
        const char* name;
        // When no response is given, the base server is stopped before the request, so its
        // connection is refused.
        std::optional<test::TestResponse> base;  // none: the base URL's server is down
        bool fromMirror;
    } cases[] = {
        {"base down", std::nullopt, true},
        {"404 on the base", test::TestResponse{.status = 404, .body = "gone"}, true},
        {"503 on the base", test::TestResponse{.status = 503, .body = "busy"}, true},
        // How an S3 store answers an anonymous GET of a key it lacks.
        {"403 on the base", test::TestResponse{.status = 403, .body = "AccessDenied"}, true},
        {"401 on the base is an answer", test::TestResponse{.status = 401, .body = "no"}, false},
        {"the base answers", test::TestResponse{.body = "from base"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHttpServer base;
        test::TestHttpServer mirror;
        mirror.serve("/stable/doc.json", {.body = "from mirror"});
        if (c.base) {
            base.serve("/stable/doc.json", *c.base);
        } else {
            base.stop();
        }
        LauncherConfig config = config_;
        config.updateBaseUrl = base.url("/");
        config.updateMirrors = {mirror.url("/")};
        std::vector<std::string> announced;
        UpdateHosts hosts(config, [&](const std::string& host) { announced.push_back(host); });

        HttpResult result;
        const bool fetched = fetchFromHosts(curl_.get(), hosts, "doc.json", result, nullptr);
        // The mirror is asked exactly once when the walk moves on, and never when the base's
        // answer stands.
        EXPECT_EQ(mirror.requestCount("/stable/doc.json"), c.fromMirror ? 1u : 0u);
        if (c.fromMirror) {
            EXPECT_TRUE(fetched);
            EXPECT_EQ(result.body, "from mirror");
            // Index 0 is the base URL and the mirrors follow in order, so 1 is the one mirror.
            EXPECT_EQ(hosts.inUse(), 1u);
            // The listener hears only of the switch, not of the host the walk started from.
            EXPECT_EQ(announced, std::vector<std::string>{hostOf(mirror)});
            const std::string log = logText();
            EXPECT_NE(log.find("[WARN] Update host " + hostOf(base) + " failed ("),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find("), trying the next: " + hostOf(mirror)), std::string::npos);
            EXPECT_NE(log.find("[INFO] Update host in use: " + hostOf(mirror)), std::string::npos);
        } else {
            // An answer that stands still fails unless it is a 200, so the 401 case returns false
            // without moving on.
            EXPECT_EQ(fetched, c.base->status == 200);
            EXPECT_EQ(hosts.inUse(), 0u);
        }
    }
}

TEST_F(HostFetchTest, OnceAHostFailedLaterRequestsStartAtTheNextAndAllFailingEndsTheWalk) {
    // With the base down, a.json comes from the first mirror; b.json then fails there with 500 and
    // moves on to the second.
    base_.stop();
    first_.serve("/stable/a.json", {.body = "a"});
    first_.serve("/stable/b.json", {.status = 500, .body = "broken"});
    second_.serve("/stable/b.json", {.body = "b"});
    UpdateHosts hosts(config_);

    HttpResult result;
    ASSERT_TRUE(fetchFromHosts(curl_.get(), hosts, "a.json", result, nullptr));
    ASSERT_TRUE(fetchFromHosts(curl_.get(), hosts, "b.json", result, nullptr));
    EXPECT_EQ(result.body, "b");
    EXPECT_EQ(hosts.inUse(), 2u);
    // The host in use is asked first; the walk wraps round and gives up after every host.
    EXPECT_FALSE(fetchFromHosts(curl_.get(), hosts, "c.json", result, nullptr));
    // The walk for c.json goes second mirror, then the stopped base, then the first mirror, so the
    // 404 kept is the last host's.
    EXPECT_EQ(result.status, 404);
    EXPECT_EQ(second_.requestCount("/stable/c.json"), 1u);
    EXPECT_EQ(first_.requestCount("/stable/c.json"), 1u);
    // a.json was asked for once, so the later walks did not repeat the earlier success.
    EXPECT_EQ(first_.requestCount("/stable/a.json"), 1u);
}

TEST_F(HostFetchTest, ABusyServersRetryAfterIsWaitedForBeforeTheNextWalk) {
    // Only the base host is left, so a busy answer cannot be avoided by moving on.
    config_.updateMirrors.clear();
    // The first answer is a 503 carrying Retry-After of one second, and the second answer
    // succeeds.
    base_.serveSequence(
        "/stable/version.json",
        {{.status = 503, .body = "busy", .headers = {{"Retry-After", "1"}}}, {.body = "{}"}});
    base_.serve("/stable/other.json", {.status = 503, .body = "busy"});
    UpdateHosts hosts(config_);
    // The run is told of the wait, so the player sees it rather than a stall.
    std::vector<bool> told;
    hosts.waits().setWaitListener([&](bool waiting) { told.push_back(waiting); });

    HttpResult result;
    ASSERT_TRUE(fetchFromHosts(curl_.get(), hosts, "version.json", result, nullptr));
    const auto requests = base_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_GE(requests[1].arrived - requests[0].arrived, std::chrono::seconds(1));
    // The listener hears once that the wait starts and once that it ends, in that order.
    EXPECT_EQ(told, (std::vector<bool>{true, false}));

    // Without Retry-After a busy answer ends the request: only the server's word buys a wait.
    EXPECT_FALSE(fetchFromHosts(curl_.get(), hosts, "other.json", result, nullptr));
    EXPECT_EQ(result.status, 503);
    EXPECT_EQ(base_.requestCount("/stable/other.json"), 1u);

    // A manifest likewise.
    base_.serveSequence("/stable/manifest.json",
                        {{.status = 429, .body = "slow down", .headers = {{"Retry-After", "1"}}},
                         {.body = test::kSignedDocument}});
    base_.serve("/stable/manifest.json.sig", {.body = test::kSignedDocumentSignature});
    EXPECT_EQ(fetchTheManifest(hosts), ManifestFetchResult::Fetched) << error_;
    // The base's request log also holds the earlier documents and the signature, so only the
    // manifest requests are compared.
    std::vector<test::RecordedRequest> manifestRequests;
    for (const test::RecordedRequest& request : base_.requests()) {
        if (request.path == "/stable/manifest.json") {
            manifestRequests.push_back(request);
        }
    }
    ASSERT_EQ(manifestRequests.size(), 2u);
    EXPECT_GE(manifestRequests[1].arrived - manifestRequests[0].arrived, std::chrono::seconds(1));
}

// Every host refusing connections: before any answered, the request ends at once (offline play
// comes next); once one has answered, even with an error, the run waits for the service to come
// back.
TEST_F(HostFetchTest, AnOutageIsWaitedOutOnlyAfterTheServiceAnswered) {
    base_.stop();
    first_.stop();
    second_.stop();
    {
        UpdateHosts hosts(config_);
        HttpResult result;
        EXPECT_FALSE(fetchFromHosts(curl_.get(), hosts, "version.json", result, nullptr));
        // Every host refused and none had ever answered, so the failure is reported as refused and
        // no outage warning is logged.
        EXPECT_TRUE(result.refused);
        EXPECT_EQ(logText().find("stopped answering"), std::string::npos) << logText();
    }

    config_.updateMirrors.clear();
    // Kept in a unique_ptr so it can be destroyed partway through, freeing a port that a later
    // server takes over.
    auto service = std::make_unique<test::TestHttpServer>();
    const std::int32_t port = service->port();
    config_.updateBaseUrl = service->url("/");
    service->serve("/stable/version.json", {.status = 500, .body = "restarting"});
    UpdateHosts hosts(config_);
    HttpResult result;
    // The 500 counts as the service having answered, which makes the later refusals something to
    // wait out.
    ASSERT_FALSE(fetchFromHosts(curl_.get(), hosts, "version.json", result, nullptr));
    ASSERT_EQ(result.status, 500);
    // With the server gone, the next requests to that port are refused.
    service.reset();

    ManifestFetchResult fetched = ManifestFetchResult::FetchFailed;
    // The waiting fetch blocks, so it runs on its own thread while the test watches the log for
    // the warning.
    std::thread fetcher([&] { fetched = fetchTheManifest(hosts); });
    EXPECT_TRUE(test::waitForText(dir_.file("launcher.log"),
                                  "[WARN] The update service stopped answering"));
    // Reopening the saved port is what the waiting fetch reaches on its next try.
    test::TestHttpServer back(port);
    back.serve("/stable/manifest.json", {.body = test::kSignedDocument});
    back.serve("/stable/manifest.json.sig", {.body = test::kSignedDocumentSignature});
    // join returns only after the waiting fetch got through to the revived server.
    fetcher.join();
    EXPECT_EQ(fetched, ManifestFetchResult::Fetched) << error_;
}

TEST_F(HostFetchTest, AManifestRejectedOnOneHostIsTakenFromTheNext) {
    base_.serve("/stable/manifest.json", {.body = test::kSignedDocument});
    // corruptAt damages the base's signature, so the base's copy is rejected even though the
    // manifest itself arrives.
    base_.serve("/stable/manifest.json.sig",
                {.body = test::kSignedDocumentSignature, .corruptAt = 10});
    first_.serve("/stable/manifest.json", {.body = test::kSignedDocument});
    first_.serve("/stable/manifest.json.sig", {.body = test::kSignedDocumentSignature});
    UpdateHosts hosts(config_);

    EXPECT_EQ(fetchTheManifest(hosts), ManifestFetchResult::Fetched) << error_;
    // The signature kept is the intact one from the first mirror, and the in-use index moved to
    // that mirror.
    EXPECT_EQ(signatureText_, test::kSignedDocumentSignature);
    EXPECT_EQ(hosts.inUse(), 1u);

    // Bad everywhere: the security failure is what is reported, not the missing copies.
    first_.serve("/stable/manifest.json.sig",
                 {.body = test::kSignedDocumentSignature, .corruptAt = 10});
    EXPECT_EQ(fetchTheManifest(hosts), ManifestFetchResult::SignatureRejected);
    EXPECT_EQ(error_, "manifest signature rejected");
}

}  // namespace
}  // namespace qm
