/*
 * Checks fetchVersionInfo against a local test server: it fetches a URL, parses the body into a
 * VersionInfo and reports any failure through error.
 */
#include <gtest/gtest.h>

#include "launcher/update/http_fetch.h"
#include "launcher/update/version_info.h"
#include "support/test_http_server.h"

namespace qm {
namespace {

// Each test gets a fresh server and curl easy handle. libcurl's global setup comes first, and the
// handle must exist before any fetch.
class FetchVersionInfoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ensureCurlGlobalInit();
        curl = CurlEasyHandle::create();
        ASSERT_TRUE(curl);
    }

    test::TestHttpServer server;
    CurlEasyHandle curl;
};

TEST_F(FetchVersionInfoTest, MapsAGoodDocument) {
    server.serve(
        "/stable/version.json",
        {.body = R"({"version":"2.0.1","build":17,"protocolBuild":1530,)"
                 R"("channel":"beta","maintenance":true,"maintenanceMessage":"Back soon"})"});
    VersionInfo info;
    std::string error;
    ASSERT_TRUE(
        fetchVersionInfo(curl.get(), server.url("/stable/version.json"), info, error, nullptr))
        << error;
    EXPECT_EQ(info.version, "2.0.1");
    EXPECT_EQ(info.build, 17);
    EXPECT_EQ(info.protocolBuild, 1530);
    EXPECT_EQ(info.channel, "beta");
    EXPECT_TRUE(info.maintenance);
    EXPECT_EQ(info.maintenanceMessage, "Back soon");
}

// Markup, a numeric version, a top-level array and an empty body all end in the same message. It
// makes no difference whether the body fails as JSON or as a version document.
TEST_F(FetchVersionInfoTest, RefusesBodiesThatAreNoVersionDocument) {
    const char* const bodies[] = {
        "<html>Service unavailable</html>",
        R"({"version":5,"build":3})",
        R"([{"version":"1.0.0"}])",
        "",
    };
    int n = 0;
    for (const char* body : bodies) {
        // Each body is served on its own path, /bad0 to /bad3.
        const std::string path = "/bad" + std::to_string(n++);
        server.serve(path, {.body = body});
        VersionInfo info;
        std::string error;
        EXPECT_FALSE(fetchVersionInfo(curl.get(), server.url(path), info, error, nullptr)) << body;
        EXPECT_EQ(error, "version.json is not valid") << body;
    }
}

// The GET's own error text comes back unchanged. An unserved path gives its 404 status, and plain
// http to a public host is refused by the URL rule.
TEST_F(FetchVersionInfoTest, PassesOnTheGetsError) {
    VersionInfo info;
    std::string error;
    EXPECT_FALSE(
        fetchVersionInfo(curl.get(), server.url("/missing/version.json"), info, error, nullptr));
    EXPECT_EQ(error, "HTTP status 404");
    EXPECT_FALSE(fetchVersionInfo(curl.get(), "http://updates.example.com/stable/version.json",
                                  info, error, nullptr));
    EXPECT_EQ(error,
              "URL not allowed (https required; http only for this computer or a LAN address)");
}

}  // namespace
}  // namespace qm
