// A channel built over itself in place and read through a caching edge (nginx keeping every
// answer for an hour, as a CDN does) in front of the origin. Release 2 keeps release 1's file
// names, so the edge goes on serving release 1's bytes under files/; a launcher reads the
// immutable objects the signed manifest names and installs release 2 byte for byte.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "install/install_fixture.h"
#include "launcher/controller/update_run.h"
#include "launcher/core/launcher_app.h"
#include "launcher/core/log.h"
#include "launcher/update/http_fetch.h"
#include "realpath/nginx_server.h"
#include "realpath/published_service.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

test::PublishedService& service() {
    return test::PublishedService::instance();
}

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// What a launcher of today gets for `url`: a GET without Cache-Control, which the edge answers
// from its copy.
std::string fetchAsToday(const std::string& url) {
    ensureCurlGlobalInit();
    CurlEasyHandle curl = CurlEasyHandle::create();
    std::string body;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    EXPECT_EQ(curl_easy_perform(curl.get()), CURLE_OK) << url;
    return body;
}

LauncherSnapshot runThrough(const test::TempDir& install, const std::string& baseUrl) {
    test::writeText(install.file("launcher.json"), "{\"update\":{\"baseUrl\":\"" + baseUrl +
                                                       "\",\"channel\":\"edge\"},"
                                                       "\"network\":{\"proxy\":\"\"}}");
    LauncherApp app;
    EXPECT_TRUE(app.initializeIn({"quillmere-update"}, install.folder())) << app.configError;
    runUpdate(app, false);
    LauncherLog::instance().open("");
    return app.copySnapshot();
}

TEST(EdgeCacheOverNginx, AReleaseBuiltInPlaceInstallsByteForByteThroughACachingEdge) {
    if (!service().skipReason().empty()) {
        GTEST_SKIP() << service().skipReason();
    }
    ASSERT_EQ(service().failure(), "");
    const std::string one = service().scratch("edge-game-1");
    test::writeClientScript(one);
    test::writeText(one + "/data/level.bin", test::patterned("level one", 300000));
    test::writeText(one + "/data/sounds.bin", test::noise(120000));
    test::writeText(one + "/data/same.txt", test::patterned("unchanged", 5000));
    const std::string two = service().scratch("edge-game-2");
    fs::copy(one, two, fs::copy_options::recursive);
    test::writeText(two + "/data/level.bin", test::patterned("level two", 300000));
    test::writeText(two + "/data/sounds.bin", test::noise(120001));
    std::string error;
    ASSERT_TRUE(service().publish(one, "edge", "1.0.0", 1, {}, error)) << error;

    test::NginxSite site;
    site.folder = service().scratch("edge-nginx");
    site.documentRoot = service().scratch("edge-root");
    fs::create_directories(site.documentRoot);
    site.certificate = service().scratch("tls/server.crt");
    site.key = service().scratch("tls/server.key");
    site.untrustedCertificate = service().scratch("tls/untrusted.crt");
    site.untrustedKey = service().scratch("tls/untrusted.key");
    site.redirectPath = "/moved.json";
    site.cachingOrigin = "http://127.0.0.1:" + std::to_string(service().nginx().plainPort());
    test::NginxServer edge;
    ASSERT_TRUE(edge.start(site, error)) << error;
    const std::string edgeUrl = "http://127.0.0.1:" + std::to_string(edge.plainPort()) + "/";

    test::TempDir install;
    LauncherSnapshot s = runThrough(install, edgeUrl);
    ASSERT_EQ(s.headline, "Update installed.") << s.detail;
    EXPECT_EQ(test::installedGameFiles(install.path()), test::readTree(one));
    // A launcher of today reads release 1 through the edge, which keeps it.
    const std::string legacyLevel = edgeUrl + "edge/files/data/level.bin";
    ASSERT_EQ(fetchAsToday(legacyLevel), test::readText(one + "/data/level.bin"));

    ASSERT_TRUE(service().publish(two, "edge", "2.0.0", 2, {}, error)) << error;
    // The edge still answers release 1's bytes under the name release 2 reused.
    EXPECT_EQ(fetchAsToday(legacyLevel), test::readText(one + "/data/level.bin"));

    const std::size_t originLog = service().logSize();
    s = runThrough(install, edgeUrl);
    EXPECT_EQ(s.headline, "Update installed.") << s.detail;
    EXPECT_EQ(s.detail, "Version 2.0.0 (build 2)");
    EXPECT_EQ(test::installedGameFiles(install.path()), test::readTree(two));
    // Only objects and entry documents went through; none of the legacy names.
    for (const test::LoggedRequest& request : service().requestsFrom(originLog)) {
        if (request.object.empty()) {
            EXPECT_EQ(request.uri.find("/files/"), std::string::npos) << request.uri;
            EXPECT_EQ(request.uri.find("/patches/"), std::string::npos) << request.uri;
        }
    }
    edge.stop();
}

}  // namespace
}  // namespace qm
