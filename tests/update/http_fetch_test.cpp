/*
 * Tests the update URL policy, and httpGet against a local test server. isAllowedUpdateUrl allows
 * https to any host, but plain http only to loopback or private LAN addresses; it rejects
 * credentials, bad ports and other schemes, and its optional out-parameter says whether the URL is
 * plain http. httpGet fills a reused HttpResult with the status, body, error text and a transient
 * flag. It logs failed transfers and bad statuses as warnings, but not refusals made before the
 * network. Size caps count decoded bytes, and some document names get smaller caps. The fixture
 * gives each test its own server, curl easy handle and log file.
 */
#include "launcher/update/http_fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "launcher/core/log.h"
#include "support/gzip_writer.h"
#include "support/test_http_server.h"
#include "support/test_support.h"

namespace qm {
namespace {

TEST(UrlPolicy, AllowsHttpsAnywhereAndHttpOnlyToLocalOrLanHosts) {
    struct Case {
        const char* url;
        bool allowed;
        bool plainHttp;
    };
    // The 172 range ends at 172.31, so 172.32 is out; link-local addresses in both families are
    // refused, and names that only begin with 127 are not addresses. An empty port after the colon
    // passes, while 0 and 65536 do not.
    const Case cases[] = {
        {"https://updates.example.com/stable/version.json", true, false},
        {"https://example.com:/x", true, false},
        {"HTTPS://UPDATES.EXAMPLE.COM/", true, false},
        {"http://localhost:8080/", true, true},
        {"HTTP://LocalHost/", true, true},
        {"http://127.0.0.1/", true, true},
        {"http://127.200.3.4:1/", true, true},
        {"http://[::1]:8080/", true, true},
        {"http://10.1.2.3/", true, true},
        {"http://172.31.0.5/", true, true},
        {"http://192.168.0.10/", true, true},
        {"http://updates.example.com/", false, true},
        {"http://172.32.0.5/", false, true},
        {"http://169.254.1.1/", false, true},
        {"http://[fe80::1]/", false, true},
        {"http://192.169.0.1/", false, true},
        {"http://127.example.com/", false, true},
        {"http://127.0.0.1.example.com/", false, true},
        {"https://user@example.com/", false, false},
        {"http://user:pw@127.0.0.1/", false, false},
        {"https://example.com:0/", false, false},
        {"https://example.com:65536/", false, false},
        {"ftp://example.com/", false, false},
        {"ftp://127.0.0.1:21/", false, false},
        {"file:///etc/passwd", false, false},
        {"not a url", false, false},
    };
    for (const Case& c : cases) {
        // Starting from the opposite of the expected value makes the check below fail unless the
        // call actually writes the flag.
        bool plainHttp = !c.plainHttp;
        EXPECT_EQ(isAllowedUpdateUrl(c.url, &plainHttp), c.allowed) << c.url;
        if (c.allowed) {
            EXPECT_EQ(plainHttp, c.plainHttp) << c.url;
        }
        // Without the out-parameter the verdict must be the same.
        EXPECT_EQ(isAllowedUpdateUrl(c.url), c.allowed) << c.url;
    }
}

// A server, a handle and a log file of the test's own.
class HttpGetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ensureCurlGlobalInit();
        curl = CurlEasyHandle::create();
        ASSERT_TRUE(curl);
        LauncherLog::instance().open(logPath());
    }
    void TearDown() override { LauncherLog::instance().open(""); }

    std::string logPath() const { return dir.file("launcher.log"); }
    std::string logText() const { return test::readText(logPath()); }

    test::TempDir dir;
    test::TestHttpServer server;
    CurlEasyHandle curl;
};

TEST_F(HttpGetTest, ReturnsTheBodyAndSendsTheUserAgentAndNoCache) {
    server.serve("/version.json", {.body = R"({"version":"1.2.3"})"});
    HttpResult result;
    ASSERT_TRUE(httpGet(curl.get(), server.url("/version.json"), result, nullptr)) << result.error;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, R"({"version":"1.2.3"})");
    EXPECT_EQ(result.error, "");
    EXPECT_FALSE(result.transient);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The user agent is a fixed string, a plain GET sends no Range header, and a success writes
    // nothing to the log.
    EXPECT_EQ(requests[0].userAgent, "QuillmereLauncher/1.0.1");
    EXPECT_EQ(requests[0].cacheControl, "no-cache");
    EXPECT_EQ(requests[0].range, "");
    EXPECT_EQ(logText(), "");
}

TEST_F(HttpGetTest, StatusOutsideSuccessIsAFailureTransientFrom500) {
    struct Case {
        std::int32_t status;
        bool transient;
    };
    // Only the 5xx statuses are transient here; 404 and 403 are final answers.
    for (const Case c : {Case{404, false}, Case{403, false}, Case{503, true}, Case{500, true}}) {
        const std::string path = "/status" + std::to_string(c.status);
        server.serve(path, {.status = c.status, .body = "refused"});
        HttpResult result;
        EXPECT_FALSE(httpGet(curl.get(), server.url(path), result, nullptr));
        EXPECT_EQ(result.status, c.status);
        // The error text is httpStatusText's, and the same text appears in the warning.
        EXPECT_EQ(result.error, httpStatusText(c.status));
        EXPECT_EQ(result.transient, c.transient) << c.status;
        EXPECT_NE(logText().find("[WARN] HTTP GET bad status: " + server.url(path) + " -> " +
                                 httpStatusText(c.status)),
                  std::string::npos)
            << logText();
    }
}

// An S3 store's 403 for a key it lacks would read like a permission problem of the player's.
TEST(HttpStatusText, SaysWhatA403FromTheServiceMeans) {
    EXPECT_EQ(httpStatusText(404), "HTTP status 404");
    // Only 403 gets the explanation added; 404 is the bare status text.
    EXPECT_EQ(httpStatusText(403),
              "HTTP status 403 (missing on this server, or not readable there)");
}

TEST_F(HttpGetTest, AReusedResultAndHandleCarryNothingOver) {
    server.serve("/down", {.status = 503});
    server.serve("/up", {.body = "fine"});
    HttpResult result;
    // A transient 503 on the same result and handle must leave nothing behind for the successful
    // request that follows.
    ASSERT_FALSE(httpGet(curl.get(), server.url("/down"), result, nullptr));
    ASSERT_TRUE(result.transient);
    ASSERT_TRUE(httpGet(curl.get(), server.url("/up"), result, nullptr));
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, "fine");
    EXPECT_EQ(result.error, "");
    EXPECT_FALSE(result.transient);
}

TEST_F(HttpGetTest, AcceptsExactly32MiBAndRefusesOneByteMore) {
    // The cap is 33554432 bytes, as the size check below confirms; a body of exactly that size
    // passes.
    const std::string cap(kMaxDocumentBytes, 'x');
    server.serve("/cap", {.body = cap});
    server.serve("/over", {.body = cap + "y"});

    HttpResult result;
    ASSERT_TRUE(httpGet(curl.get(), server.url("/cap"), result, nullptr)) << result.error;
    EXPECT_EQ(result.body.size(), 33554432u);

    // One byte over fails with status 0 rather than the server's 200, and it is not transient, so
    // it is not retried as a passing glitch.
    EXPECT_FALSE(httpGet(curl.get(), server.url("/over"), result, nullptr));
    EXPECT_EQ(result.error, "response too large");
    EXPECT_FALSE(result.transient);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(
        logText().find("[WARN] HTTP GET failed: " + server.url("/over") + " -> response too large"),
        std::string::npos)
        << logText();
}

TEST_F(HttpGetTest, EachDocumentHasACapThatFitsWhatItCarries) {
    // Unsigned documents and signatures are small: an answer far past that is refused before it
    // can cost memory.
    struct Case {
        const char* path;
        std::size_t cap;
        const char* message;
    };
    // Caps follow the file name at the end of the path: 64 KiB, 16 KiB and 4 MiB, each tried at
    // its limit and one byte past it.
    for (const Case c : {Case{"/live/version.json", 65536,
                              "response too large: version.json may hold at most 64 KiB"},
                         Case{"/live/manifest.json.sig", 16384,
                              "response too large: manifest.json.sig may hold at most 16 KiB"},
                         Case{"/live/changelog.json", 4194304,
                              "response too large: changelog.json may hold at most 4 MiB"}}) {
        server.serve(c.path, {.body = std::string(c.cap, '0')});
        HttpResult result;
        EXPECT_TRUE(httpGet(curl.get(), server.url(c.path), result, nullptr)) << c.path;
        // Serving the same path again replaces the earlier response.
        server.serve(c.path, {.body = std::string(c.cap + 1, '0')});
        EXPECT_FALSE(httpGet(curl.get(), server.url(c.path), result, nullptr)) << c.path;
        EXPECT_EQ(result.error, c.message);
        EXPECT_FALSE(result.transient);
    }
}

// Documents ask for compression and arrive decoded: what a signature covers and what the caps
// count are the document's own bytes, not the bytes on the wire.
TEST_F(HttpGetTest, DocumentsTravelCompressedAndArriveDecoded) {
    std::string manifest = R"({"schema":1,"files":[)";
    // Two thousand near-identical entries compress well, so the bytes sent are far fewer than the
    // bytes decoded.
    for (int i = 0; i < 2000; ++i) {
        manifest += R"({"path":"data/file)" + std::to_string(i) + R"(.dat","size":0},)";
    }
    manifest += "{}]}";
    const std::string gzip = test::gzipOf(manifest);
    server.serve("/live/manifest.json", {.body = gzip, .headers = {{"Content-Encoding", "gzip"}}});
    HttpResult result;
    ASSERT_TRUE(httpGet(curl.get(), server.url("/live/manifest.json"), result, nullptr))
        << result.error;
    EXPECT_EQ(result.body, manifest);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The request asked for gzip, which is why the server's compressed body was acceptable.
    EXPECT_NE(requests[0].acceptEncoding.find("gzip"), std::string::npos)
        << requests[0].acceptEncoding;
}

// A few hundred kilobytes that decode to 64 MiB: the cap stops the decoding at the document's
// limit, so the bomb costs no more memory than an honest document.
TEST_F(HttpGetTest, ACompressionBombStopsAtTheCapOfTheDecodedBytes) {
    // 64u << 20 is 67108864 zero bytes, which compress far below the 4 MiB cap, so only the count
    // of decoded bytes can stop it.
    const std::string bomb = test::gzipOf(std::string(64u << 20, '0'));
    ASSERT_LT(bomb.size(), 4194304u) << "the bomb itself must pass the cap";
    server.serve("/live/changelog.json", {.body = bomb, .headers = {{"Content-Encoding", "gzip"}}});
    HttpResult result;
    EXPECT_FALSE(httpGet(curl.get(), server.url("/live/changelog.json"), result, nullptr));
    EXPECT_EQ(result.error, "response too large: changelog.json may hold at most 4 MiB");
    EXPECT_FALSE(result.transient);
    // What was kept of the body stays within the cap even though decoding was cut short.
    EXPECT_LE(result.body.size(), 4194304u);
}

// A document on a slow line that keeps moving arrives, however long it takes (within a generous
// bound): a whole-request limit of 20 s used to end it and send every run to offline play.
TEST_F(HttpGetTest, ASlowLineThatKeepsMovingGetsItsDocument) {
    // 2 KiB every 200 ms, 21.5 s in all: slow, but far above the 1 KB/s low-speed rule.
    const std::string document(220 * 1024, 'm');
    server.serve("/live/manifest.json", {.body = document, .dripBytes = 2048});
    HttpResult result;
    ASSERT_TRUE(httpGet(curl.get(), server.url("/live/manifest.json"), result, nullptr))
        << result.error;
    EXPECT_EQ(result.body.size(), document.size());
}

TEST_F(HttpGetTest, CancelEndsASlowTransferWithLibcurlsCancellation) {
    // A few bytes every 200 ms of a megabyte: hours at this pace.
    server.serve("/slow", {.body = std::string(1 << 20, 's'), .dripBytes = 16});
    std::atomic<bool> cancel{false};
    HttpResult result;
    bool ok = true;
    // httpGet blocks, so it runs on its own thread; waiting until the server has seen the request
    // makes the cancel land on a transfer already in progress.
    std::thread client([&] { ok = httpGet(curl.get(), server.url("/slow"), result, &cancel); });
    ASSERT_TRUE(server.waitForRequests("/slow", 1));
    cancel = true;
    client.join();

    EXPECT_FALSE(ok);
    // A cancel shows up as libcurl's aborted-by-callback text and is not transient, so nothing
    // retries it.
    EXPECT_EQ(result.error, curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK));
    EXPECT_FALSE(result.transient);
    EXPECT_NE(
        logText().find("[WARN] HTTP GET failed: " + server.url("/slow") + " -> " + result.error),
        std::string::npos)
        << logText();
}

TEST_F(HttpGetTest, BrokenTransfersAreTransient) {
    // The server announces 1000 bytes, sends 10 and closes the connection.
    server.serve("/cut", {.body = std::string(1000, 'c'), .truncateAfter = 10});
    HttpResult result;
    EXPECT_FALSE(httpGet(curl.get(), server.url("/cut"), result, nullptr));
    // A body cut short counts as transient, since the same request can succeed later.
    EXPECT_EQ(result.error, curl_easy_strerror(CURLE_PARTIAL_FILE));
    EXPECT_TRUE(result.transient);

    // Nothing listens on the port of a stopped server.
    test::TestHttpServer gone;
    // The URL is taken before the server stops, so it names a port that nothing listens on any
    // more.
    const std::string url = gone.url("/version.json");
    gone.stop();
    EXPECT_FALSE(httpGet(curl.get(), url, result, nullptr));
    EXPECT_EQ(result.error, curl_easy_strerror(CURLE_COULDNT_CONNECT));
    EXPECT_TRUE(result.transient);
    // No answer came, so no status is set.
    EXPECT_EQ(result.status, 0);
}

TEST_F(HttpGetTest, RedirectsAreFollowedOnlyWithinTheScheme) {
    // A redirect to the same server over the same scheme is followed to its body.
    server.serve("/moved", {.redirectTo = server.url("/here")});
    server.serve("/here", {.body = "arrived"});
    HttpResult result;
    ASSERT_TRUE(httpGet(curl.get(), server.url("/moved"), result, nullptr)) << result.error;
    EXPECT_EQ(result.body, "arrived");

    // Following would reach the same plain server over TLS and fail transiently; libcurl must
    // refuse the https location before connecting.
    const std::string tlsTarget = "https://127.0.0.1:" + std::to_string(server.port()) + "/tls";
    server.serve("/upgrade", {.redirectTo = tlsTarget});
    EXPECT_FALSE(httpGet(curl.get(), server.url("/upgrade"), result, nullptr));
    EXPECT_EQ(result.error, curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
    EXPECT_FALSE(result.transient);
    // The https location was never requested, so the redirect was refused before any connection;
    // it is still logged as a failed GET.
    EXPECT_EQ(server.requestCount("/tls"), 0u);
    EXPECT_NE(logText().find("[WARN] HTTP GET failed: " + server.url("/upgrade")),
              std::string::npos);
}

TEST_F(HttpGetTest, RefusalsBeforeTheNetworkAreNotLogged) {
    HttpResult result;
    // A null handle fails with its own message and no network use.
    EXPECT_FALSE(httpGet(nullptr, server.url("/x"), result, nullptr));
    EXPECT_EQ(result.error, "curl not initialized");
    EXPECT_FALSE(result.transient);

    for (const char* url : {"http://updates.example.com/version.json", "ftp://127.0.0.1/x",
                            "https://user@example.com/"}) {
        EXPECT_FALSE(httpGet(curl.get(), url, result, nullptr));
        EXPECT_EQ(result.error,
                  "URL not allowed (https required; http only for this computer or a LAN "
                  "address)");
        EXPECT_FALSE(result.transient);
        EXPECT_EQ(result.status, 0);
    }
    // Both kinds of refusal leave the log empty and send nothing to the server.
    EXPECT_EQ(logText(), "");
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace qm
