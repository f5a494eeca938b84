// Update runs through a proxy and under a speed cap, against nginx over TLS and HTTP/2 (and its
// plain-http port): a player behind a company proxy, or one who keeps bandwidth for a game.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/controller/update_run.h"
#include "launcher/core/launcher_app.h"
#include "launcher/core/log.h"
#include "launcher/platform/system.h"
#include "realpath/published_service.h"
#include "support/loopback_listener.h"
#include "support/test_proxy.h"
#include "support/test_support.h"

namespace qm {
namespace {

using test::noise;
using test::patterned;

constexpr const char* kInstalled = "Update installed.";
constexpr const char* kUser = "player7";
constexpr const char* kPassword = "pr0xy-pa55";
// Incompressible and too large for a bundle: the capped download carries all of it.
constexpr std::size_t kCappedBytes = 640 * 1024;

const char* const kProxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                       "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

class NetworkUpdateOverNginx : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        failure_ = std::make_unique<std::string>();
        if (!service().skipReason().empty() || !service().failure().empty()) {
            return;
        }
        const std::string game = service().scratch("network-game");
        test::writeClientScript(game);
        for (int i = 0; i < 3; ++i) {
            test::writeText(game + "/data/part" + std::to_string(i) + ".txt",
                            patterned("part" + std::to_string(i), 20000 + i * 5000));
        }
        const std::string capped = service().scratch("network-capped");
        test::writeClientScript(capped);
        test::writeText(capped + "/data/big.bin", noise(kCappedBytes));
        if (service().publish(game, "proxied", "1.0.0", 1, {}, *failure_)) {
            service().publish(capped, "capped", "1.0.0", 1, {}, *failure_);
        }
    }
    static void TearDownTestSuite() { failure_.reset(); }

    void SetUp() override {
        if (!service().skipReason().empty()) {
            GTEST_SKIP() << service().skipReason();
        }
        ASSERT_EQ(service().failure(), "");
        ASSERT_EQ(*failure_, "");
        // The machine's own proxy settings must not decide the outcome.
        for (const char* name : kProxyVariables) {
            saved_.push_back(os::environmentVariable(name));
            ASSERT_TRUE(os::setEnvironmentVariable(name, std::nullopt));
        }
    }
    void TearDown() override {
        LauncherLog::instance().open("");
        for (std::size_t i = 0; i < saved_.size(); ++i) {
            os::setEnvironmentVariable(kProxyVariables[i], saved_[i]);
        }
    }

    static test::PublishedService& service() { return test::PublishedService::instance(); }
    static std::string httpsBase() { return service().url("/"); }
    static std::string httpBase() {
        return "http://127.0.0.1:" + std::to_string(service().nginx().plainPort()) + "/";
    }

    // One update run in `folder` of `channel` from `baseUrl`, with `network` as the settings'
    // "network" object (empty: none).
    static LauncherSnapshot run(const test::TempDir& folder, const std::string& baseUrl,
                                const std::string& channel, const std::string& network,
                                double* fastestShown = nullptr) {
        std::string settings =
            "{\"update\":{\"baseUrl\":\"" + baseUrl + "\",\"channel\":\"" + channel + "\"}";
        if (!network.empty()) {
            settings += ",\"network\":" + network;
        }
        test::writeText(folder.file("launcher.json"), settings + "}");
        LauncherApp app;
        EXPECT_TRUE(app.initializeIn({"quillmere-update"}, folder.folder())) << app.configError;
        if (fastestShown != nullptr) {
            app.setSnapshotListener([&app, fastestShown] {
                const double shown = app.copySnapshot().bytesPerSecond;
                *fastestShown = shown > *fastestShown ? shown : *fastestShown;
            });
        }
        runUpdate(app, false);
        app.setSnapshotListener(nullptr);
        LauncherLog::instance().open("");
        return app.copySnapshot();
    }

    static std::unique_ptr<std::string> failure_;
    std::vector<std::optional<std::string>> saved_;
};

std::unique_ptr<std::string> NetworkUpdateOverNginx::failure_;

// Every kind of proxy the launcher meets: a tunnel for https and a forwarding proxy for plain
// http, each with and without Basic authentication, wrong credentials, and the environment's
// proxy when launcher.json names none.
TEST_F(NetworkUpdateOverNginx, UpdatesThroughEveryKindOfProxyWithoutLoggingItsCredentials) {
    struct Case {
        const char* name;
        bool https;
        const char* proxyCredentials;  // what the proxy demands; "" for nothing
        const char* givenCredentials;  // what launcher.json carries; "" for nothing
        bool fromEnvironment;          // no "proxy" key: https_proxy / http_proxy name it
        bool installs;
    };
    const std::string wrong = std::string(kUser) + ":not-" + kPassword;
    const std::string right = std::string(kUser) + ":" + kPassword;
    const std::string withAt = std::string(kUser) + ":at@" + kPassword;
    const Case cases[] = {
        {"https tunnel", true, "", "", false, true},
        {"https tunnel with authentication", true, right.c_str(), right.c_str(), false, true},
        {"http forwarding", false, "", "", false, true},
        {"http forwarding with authentication", false, right.c_str(), right.c_str(), false, true},
        {"https tunnel, wrong credentials", true, right.c_str(), wrong.c_str(), false, false},
        {"http forwarding, wrong credentials", false, right.c_str(), wrong.c_str(), false, false},
        {"https tunnel from the environment", true, right.c_str(), right.c_str(), true, true},
        {"a password with a plain '@'", true, withAt.c_str(), withAt.c_str(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestProxy proxy(c.proxyCredentials);
        ASSERT_TRUE(proxy.ready());
        const std::string given =
            *c.givenCredentials == '\0' ? "" : std::string(c.givenCredentials) + "@";
        const std::string proxyUrl =
            "http://" + given + "127.0.0.1:" + std::to_string(proxy.port());
        std::string network;
        if (c.fromEnvironment) {
            ASSERT_TRUE(
                os::setEnvironmentVariable(c.https ? "https_proxy" : "http_proxy", proxyUrl));
        } else {
            network = "{\"proxy\":\"" + proxyUrl + "\"}";
        }
        test::TempDir install;
        const LauncherSnapshot s =
            run(install, c.https ? httpsBase() : httpBase(), "proxied", network);
        os::setEnvironmentVariable("https_proxy", std::nullopt);
        os::setEnvironmentVariable("http_proxy", std::nullopt);

        EXPECT_EQ(s.headline == kInstalled, c.installs) << s.headline << " / " << s.detail;
        bool admitted = false;
        bool sawVersion = false;
        for (const test::ProxiedRequest& request : proxy.requests()) {
            admitted = admitted || request.admitted;
            sawVersion = sawVersion ||
                         request.target.find("/proxied/version.json") != std::string::npos ||
                         request.method == "CONNECT";
        }
        EXPECT_TRUE(sawVersion) << "nothing went through the proxy";
        EXPECT_EQ(admitted, c.installs);
        if (c.installs && !c.https) {
            // Forwarded requests name every document and file of the channel.
            bool sawFile = false;
            for (const test::ProxiedRequest& request : proxy.requests()) {
                sawFile = sawFile || request.target.find("/proxied/files/") != std::string::npos ||
                          request.target.find("/proxied/objects/") != std::string::npos;
            }
            EXPECT_TRUE(sawFile);
        }
        const std::string log = test::readText(install.file("launcher.log"));
        EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
        EXPECT_EQ(log.find(kUser), std::string::npos) << log;
        if (!c.fromEnvironment) {
            EXPECT_NE(log.find("[INFO] Using proxy: http://127.0.0.1:" +
                               std::to_string(proxy.port()) + "\n"),
                      std::string::npos)
                << log;
        }
        if (!c.installs) {
            EXPECT_NE(log.find("proxy authentication failed (HTTP 407)"), std::string::npos) << log;
        }
    }
}

// "proxy": "" goes direct even when the environment names a proxy (here one where nothing
// listens, so that using it would fail).
TEST_F(NetworkUpdateOverNginx, AnEmptyProxyGoesDirectPastTheEnvironmentsProxy) {
    const std::string dead = "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort());
    ASSERT_TRUE(os::setEnvironmentVariable("https_proxy", dead));
    test::TempDir install;
    EXPECT_NE(run(install, httpsBase(), "proxied", "").headline, kInstalled)
        << "the environment's proxy was not used";

    test::TempDir direct;
    EXPECT_EQ(run(direct, httpsBase(), "proxied", "{\"proxy\":\"\"}").headline, kInstalled);
}

// Under a cap of C bytes per second a download of N bytes takes at least N / C, less the one
// block that may overdraw the cap (libcurl hands over at most 16 KiB at a time; an eighth of a
// second is allowed), and the rate shown does not run ahead of the cap by more than that block
// over the half second before the first rate is shown. Only lower bounds on time: a slow
// machine passes too.
TEST_F(NetworkUpdateOverNginx, ACappedDownloadTakesAtLeastSizeOverCap) {
    constexpr double kCap = 256 * 1024;
    test::TempDir install;
    double fastestShown = 0.0;
    const auto start = std::chrono::steady_clock::now();
    const LauncherSnapshot s =
        run(install, httpsBase(), "capped",
            "{\"maxDownloadBytesPerSecond\":" + std::to_string(static_cast<int>(kCap)) + "}",
            &fastestShown);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(s.headline, kInstalled);
    EXPECT_EQ(test::readText(install.file("data/big.bin")), noise(kCappedBytes));
    EXPECT_GE(seconds, (static_cast<double>(kCappedBytes) - kCap / 8) / kCap);
    EXPECT_GT(fastestShown, 0.0);
    EXPECT_LE(fastestShown, kCap * 1.25);
}

}  // namespace
}  // namespace qm
