// Redirects held to the address rules. A plain-http LAN service (or whoever answers on its
// address) may not send the launcher on to a public host over plain http: the forwarding proxy
// on 127.0.0.1 stands in for the way out, so that the public host need not exist, and shows
// that nothing was even asked of it.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "launcher/core/config.h"
#include "launcher/core/log.h"
#include "launcher/core/network_settings.h"
#include "launcher/core/paths.h"
#include "launcher/core/state_paths.h"
#include "launcher/platform/system.h"
#include "launcher/update/download_engine.h"
#include "launcher/update/http_fetch.h"
#include "launcher/update/integrity.h"
#include "support/test_http_server.h"
#include "support/test_proxy.h"
#include "support/test_support.h"

namespace qm {
namespace {

const char* const kProxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                       "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

class RedirectRules : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(proxy.ready());
        // The machine's own proxy settings must not decide the outcome.
        for (const char* name : kProxyVariables) {
            os::setEnvironmentVariable(name, std::nullopt);
        }
        NetworkSettings settings;
        settings.proxyMode = ProxyMode::Explicit;
        settings.proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
        setActiveNetworkSettings(settings);
        ensureCurlGlobalInit();
        LauncherLog::instance().open(dir.file("launcher.log"));
    }
    void TearDown() override {
        setActiveNetworkSettings(NetworkSettings{});
        LauncherLog::instance().open("");
    }

    // What the proxy was asked for, as absolute URLs.
    std::vector<std::string> proxied() const {
        std::vector<std::string> targets;
        for (const test::ProxiedRequest& request : proxy.requests()) {
            targets.push_back(request.target);
        }
        return targets;
    }
    bool askedFor(const std::string& host) const {
        for (const std::string& target : proxied()) {
            if (target.find(host) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string publicUrl(const std::string& path) const {
        return "http://updates.example.com:" + std::to_string(server.port()) + path;
    }

    test::TempDir dir;
    test::TestHttpServer server;
    test::TestProxy proxy;
};

TEST_F(RedirectRules, ADocumentIsNotFollowedFromALanHostToAPublicPlainHttpHost) {
    server.serve("/stable/version.json", {.redirectTo = publicUrl("/stable/version.json")});
    server.serve("/stable/moved.json", {.redirectTo = server.url("/stable/here.json")});
    server.serve("/stable/here.json", {.body = "{}"});
    CurlEasyHandle curl = CurlEasyHandle::create();

    HttpResult result;
    EXPECT_FALSE(httpGet(curl.get(), server.url("/stable/version.json"), result, nullptr));
    EXPECT_EQ(result.error, kRedirectNotAllowedMessage);
    EXPECT_FALSE(result.transient);
    EXPECT_FALSE(askedFor("updates.example.com")) << ::testing::PrintToString(proxied());
    EXPECT_NE(
        test::readText(dir.file("launcher.log"))
            .find("[WARN] Redirect refused (address rules): " + publicUrl("/stable/version.json")),
        std::string::npos);

    // Within the LAN host itself a redirect is followed, and the document counts as its own.
    ASSERT_TRUE(httpGet(curl.get(), server.url("/stable/moved.json"), result, nullptr))
        << result.error;
    EXPECT_EQ(result.body, "{}");
    EXPECT_FALSE(result.servedElsewhere);
}

TEST_F(RedirectRules, AFileIsNotFollowedFromALanHostToAPublicPlainHttpHost) {
    LauncherConfig config;
    config.installDir = dir.folder();
    config.updateBaseUrl = server.url("/");
    config.channel = "stable";
    InstallPlanItem item;
    item.file.path = "a.bin";
    item.file.size = 3;
    ASSERT_TRUE(sha256Hex(std::string("abc"), item.file.sha256));
    item.targetPath = joinPath(config.installDir, "a.bin");
    item.stagedPath = joinPath(stagingFolder(config), "a.bin.qmtmp");
    server.serve("/stable/files/a.bin", {.redirectTo = publicUrl("/stable/files/a.bin")});

    std::atomic<bool> stop{false};
    std::string errorPath;
    EXPECT_NE(downloadPlan(config, {item}, nullptr, stop, errorPath, {}), DownloadResult::Complete);
    EXPECT_EQ(errorPath, "a.bin");
    EXPECT_FALSE(askedFor("updates.example.com")) << ::testing::PrintToString(proxied());
    // The part file stays for a later resumption, without a byte from elsewhere.
    EXPECT_EQ(test::readText(item.stagedPath), "");
}

}  // namespace
}  // namespace qm
