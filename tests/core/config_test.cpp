#include "launcher/core/config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/core/json.h"
#include "launcher/core/names.h"
#include "launcher/core/network_settings.h"
#include "launcher/platform/system.h"
#include "support/test_support.h"

namespace qm {
namespace {

const char* const kClientMessage =
    "client.executable in launcher.json is not a safe relative .exe path.";
const char* const kHttpMessage =
    "update.baseUrl must use https (plain http only for this computer or a LAN IP address)";

bool onWindows() {
    return std::string(os::kExecutableSuffix) == ".exe";
}

class ConfigTest : public ::testing::Test {
  protected:
    // Loads `json` as launcher.json into a fresh configuration.
    bool load(const std::string& json) {
        test::writeText(dir_.file("launcher.json"), json);
        config_ = LauncherConfig();
        return loadLauncherConfig(config_, dir_.folder());
    }

    // A document with a usable update service and `extra` members added at the top level.
    bool loadWithService(const std::string& extra) {
        return load(R"({"update":{"baseUrl":"https://updates.quillmere.net/live"})" +
                    (extra.empty() ? std::string() : "," + extra) + "}");
    }

    test::TempDir dir_;
    LauncherConfig config_;
};

TEST_F(ConfigTest, EmptyObjectGivesDefaults) {
    ASSERT_TRUE(load("{}"));
    EXPECT_EQ(config_.installDir, dir_.folder());
    EXPECT_EQ(config_.profile, "unset");
    EXPECT_EQ(config_.serverName, "Quillmere KV");
    EXPECT_EQ(config_.channel, "stable");
    EXPECT_EQ(config_.clientExecutable, defaultClientExecutable());
    EXPECT_EQ(config_.clientPath, dir_.file(defaultClientExecutable()));
    EXPECT_EQ(config_.statusIntervalSeconds, 15);
    EXPECT_EQ(config_.statusTimeoutMs, 2500);
    EXPECT_TRUE(config_.statusTargets.empty());
    EXPECT_FALSE(config_.allowPlayWhenUpdateServiceUnavailable);
    EXPECT_TRUE(config_.closeLauncherOnPlay);
    EXPECT_FALSE(config_.updateServiceConfigured);
    EXPECT_EQ(config_.updateServiceProblem, "update.baseUrl is empty");
    EXPECT_EQ(config_.loadError, "");
    EXPECT_EQ(updateServiceAddress(config_), "");
}

TEST_F(ConfigTest, ReadsEveryKey) {
    ASSERT_TRUE(
        load("\xEF\xBB\xBF"
             R"({
        "profile": "dev", "profile": "ignored duplicate",
        "serverName": "Test realm",
        "update": {"baseUrl": "https://updates.quillmere.net:8443/live", "channel": "beta_2"},
        "links": {"register": "https://quillmere.net/join", "discord": "https://discord.gg/q",
                  "instagram": "https://instagram.com/q"},
        "client": {"executable": "bin/Game)" +
             std::string(os::kExecutableSuffix) + R"("},
        "policy": {"allowPlayWhenUpdateServiceUnavailable": true, "closeLauncherOnPlay": false},
        "gameStatus": {"intervalSeconds": 30, "timeoutMs": 1000,
                       "targets": [{"label": "EU", "host": "eu.quillmere.net", "port": 7777}]}
    } trailing text is ignored)"));
    EXPECT_EQ(config_.profile, "dev");
    EXPECT_EQ(config_.serverName, "Test realm");
    EXPECT_EQ(config_.updateBaseUrl, "https://updates.quillmere.net:8443/live/");
    EXPECT_EQ(config_.channel, "beta_2");
    EXPECT_TRUE(config_.updateServiceConfigured);
    EXPECT_EQ(config_.updateServiceProblem, "");
    EXPECT_EQ(updateServiceAddress(config_), "updates.quillmere.net:8443");
    EXPECT_EQ(config_.registerUrl, "https://quillmere.net/join");
    EXPECT_EQ(config_.discordUrl, "https://discord.gg/q");
    EXPECT_EQ(config_.instagramUrl, "https://instagram.com/q");
    EXPECT_EQ(config_.clientPath, dir_.file("bin/Game" + std::string(os::kExecutableSuffix)));
    EXPECT_TRUE(config_.allowPlayWhenUpdateServiceUnavailable);
    EXPECT_FALSE(config_.closeLauncherOnPlay);
    EXPECT_EQ(config_.statusIntervalSeconds, 30);
    EXPECT_EQ(config_.statusTimeoutMs, 1000);
    ASSERT_EQ(config_.statusTargets.size(), 1u);
    EXPECT_EQ(config_.statusTargets[0].label, "EU");
    EXPECT_EQ(config_.statusTargets[0].host, "eu.quillmere.net");
    EXPECT_EQ(config_.statusTargets[0].port, 7777);
}

TEST_F(ConfigTest, WrongTypesFallBackToDefaults) {
    ASSERT_TRUE(load(R"({"profile": 5, "serverName": true, "updateServerUrl": 1,
        "channel": ["beta"], "update": {"baseUrl": null, "channel": 3, "allowUnsignedOnLan": 1},
        "links": {"discord": 1, "register": false}, "client": {"executable": 7},
        "policy": {"allowPlayWhenUpdateServiceUnavailable": 1, "closeLauncherOnPlay": "no"},
        "gameStatus": {"intervalSeconds": "20", "timeoutMs": null, "targets": {"host": "a"}}})"));
    EXPECT_EQ(config_.profile, "unset");
    EXPECT_EQ(config_.serverName, "Quillmere KV");
    EXPECT_EQ(config_.channel, "stable");
    EXPECT_EQ(config_.updateServiceProblem, "update.baseUrl is empty");
    EXPECT_EQ(config_.registerUrl, "");
    EXPECT_EQ(config_.discordUrl, "");
    EXPECT_EQ(config_.clientPath, dir_.file(defaultClientExecutable()));
    EXPECT_FALSE(config_.allowPlayWhenUpdateServiceUnavailable);
    EXPECT_TRUE(config_.closeLauncherOnPlay);
    EXPECT_EQ(config_.statusIntervalSeconds, 15);
    EXPECT_EQ(config_.statusTimeoutMs, 2500);
    EXPECT_TRUE(config_.statusTargets.empty());
}

TEST_F(ConfigTest, FileProblemsAreFatalButDefaultsStillApply) {
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        void (*prepare)(const std::string& path);
        const char* message;
    } cases[] = {
        {"absent", [](const std::string&) {}, "launcher.json is missing."},
        {"folder", [](const std::string& path) { fs::create_directory(fs::u8path(path)); },
         "launcher.json is missing."},
        {"larger than 64 MiB",
         [](const std::string& path) {
             // Sparse where the file system allows it: only the size matters.
             test::writeText(path, "{}");
             fs::resize_file(fs::u8path(path), 70ull * 1024 * 1024);
         },
         "launcher.json is not valid JSON."},
        {"not JSON", [](const std::string& path) { test::writeText(path, "profile = dev"); },
         "launcher.json is not valid JSON."},
        {"broken JSON", [](const std::string& path) { test::writeText(path, "{\"a\":1,}"); },
         "launcher.json is not valid JSON."},
        {"root array", [](const std::string& path) { test::writeText(path, "[{}]"); },
         "launcher.json is not valid JSON."},
        {"empty file", [](const std::string& path) { test::writeText(path, ""); },
         "launcher.json is not valid JSON."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        c.prepare(dir.file("launcher.json"));
        LauncherConfig config;
        config.profile = "kept";
        EXPECT_FALSE(loadLauncherConfig(config, dir.folder()));
        EXPECT_EQ(config.loadError, c.message);
        EXPECT_EQ(config.profile, "kept");
        EXPECT_EQ(config.channel, "stable");
        EXPECT_EQ(config.updateServiceProblem, "update.baseUrl is empty");
        EXPECT_EQ(config.clientPath, dir.file(defaultClientExecutable()));
    }
}

TEST_F(ConfigTest, EmptyInstallFolderStopsAtOnce) {
    LauncherConfig config;
    EXPECT_FALSE(loadLauncherConfig(config, ""));
    EXPECT_EQ(config.loadError, "Could not determine the install folder.");
    EXPECT_EQ(config.clientPath, "");
}

TEST_F(ConfigTest, UpdateServiceAddressRules) {
    const struct {
        const char* document;
        const char* problem;
        const char* baseUrl;
        const char* address;
    } cases[] = {
        {R"({"updateServerUrl":"https://Updates.Quillmere.net"})", "",
         "https://Updates.Quillmere.net/", "updates.quillmere.net"},
        {R"({"updateServerUrl":"https://old.quillmere.net/","update":{"baseUrl":""}})",
         "update.baseUrl is empty", "", ""},
        {R"({"update":{"baseUrl":"https://updates.quillmere.net:443/x/"}})", "",
         "https://updates.quillmere.net:443/x/", "updates.quillmere.net"},
        {R"({"update":{"baseUrl":"http://192.168.1.20:8080/live"}})", "",
         "http://192.168.1.20:8080/live/", "192.168.1.20:8080"},
        {R"({"update":{"baseUrl":"http://[::1]/"}})", "", "http://[::1]/", "::1"},
        {R"({"update":{"baseUrl":"http://updates.quillmere.net/"}})", kHttpMessage,
         "http://updates.quillmere.net/", "updates.quillmere.net"},
        {R"({"update":{"baseUrl":"ftp://files.quillmere.net:21/"}})",
         "update.baseUrl must use https", "ftp://files.quillmere.net:21/",
         "files.quillmere.net:21"},
        {R"({"update":{"baseUrl":"ftp://files.quillmere.net/"}})",
         "update.baseUrl is not a valid URL", "ftp://files.quillmere.net/", ""},
        {R"({"update":{"baseUrl":"updates.quillmere.net"}})", "update.baseUrl is not a valid URL",
         "updates.quillmere.net/", ""},
        {R"({"update":{"baseUrl":"https://updates.EXAMPLE.com/"}})",
         "update.baseUrl still points to a placeholder (updates.example.com)",
         "https://updates.EXAMPLE.com/", "updates.example.com"},
        {R"({"update":{"baseUrl":"https://example.com/"}})",
         "update.baseUrl still points to a placeholder (example.com)", "https://example.com/",
         "example.com"},
        {R"({"update":{"baseUrl":"http://cdn.example/"}})",
         "update.baseUrl still points to a placeholder (cdn.example)", "http://cdn.example/",
         "cdn.example"},
        {R"({"update":{"baseUrl":"https://a.example.quillmere.net/"}})",
         "update.baseUrl still points to a placeholder (a.example.quillmere.net)",
         "https://a.example.quillmere.net/", "a.example.quillmere.net"},
        {R"({"update":{"baseUrl":"https://myexample.com/"}})", "", "https://myexample.com/",
         "myexample.com"},
        // Channel rule; a base-URL problem replaces the channel message.
        {R"({"update":{"baseUrl":"https://u.quillmere.net/","channel":"beta.1"}})",
         "update.channel is invalid", "https://u.quillmere.net/", "u.quillmere.net"},
        {R"({"channel":"a b","updateServerUrl":"https://u.quillmere.net/"})",
         "update.channel is invalid", "https://u.quillmere.net/", "u.quillmere.net"},
        {R"({"update":{"baseUrl":"https://u.quillmere.net/","channel":""}})",
         "update.channel is invalid", "https://u.quillmere.net/", "u.quillmere.net"},
        {R"({"update":{"baseUrl":"https://u.quillmere.net/",
             "channel":"abcdefghijklmnopqrstuvwxyz0123456"}})",
         "update.channel is invalid", "https://u.quillmere.net/", "u.quillmere.net"},
        {R"({"update":{"channel":"beta.1"}})", "update.baseUrl is empty", "", ""},
        // Mirrors are held to the base URL's rules; a bad one leaves the service unusable.
        {R"({"update":{"baseUrl":"https://u.quillmere.net/",
             "mirrors":["https://m1.quillmere.net/q","http://10.0.0.7:8080/"]}})",
         "", "https://u.quillmere.net/", "u.quillmere.net"},
        {R"({"update":{"baseUrl":"https://u.quillmere.net/","mirrors":[]}})", "",
         "https://u.quillmere.net/", "u.quillmere.net"},
        {R"({"update":{"baseUrl":"https://u.quillmere.net/",
             "mirrors":["https://m1.quillmere.net/","http://m2.quillmere.net/"]}})",
         "update.mirrors[1] must use https (plain http only for this computer or a LAN IP "
         "address)",
         "https://u.quillmere.net/", "u.quillmere.net"},
        {R"({"update":{"baseUrl":"https://u.quillmere.net/","mirrors":["https://cdn.example/"]}})",
         "update.mirrors[0] still points to a placeholder (cdn.example)",
         "https://u.quillmere.net/", "u.quillmere.net"},
        {R"({"update":{"baseUrl":"https://u.quillmere.net/","mirrors":[""]}})",
         "update.mirrors[0] is empty", "https://u.quillmere.net/", "u.quillmere.net"},
        {R"({"update":{"baseUrl":"https://u.quillmere.net/","mirrors":"https://m.quillmere.net/"}})",
         "update.mirrors is not a list", "https://u.quillmere.net/", "u.quillmere.net"},
        {R"({"update":{"baseUrl":"https://u.quillmere.net/","mirrors":[7]}})",
         "update.mirrors is not a list of addresses", "https://u.quillmere.net/",
         "u.quillmere.net"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        ASSERT_TRUE(load(c.document));
        EXPECT_EQ(config_.updateServiceProblem, c.problem);
        EXPECT_EQ(config_.updateServiceConfigured, std::string(c.problem).empty());
        EXPECT_EQ(config_.updateBaseUrl, c.baseUrl);
        EXPECT_EQ(updateServiceAddress(config_), c.address);
    }
    ASSERT_TRUE(load(R"({"update":{"baseUrl":"https://u.quillmere.net",
        "mirrors":["https://m1.quillmere.net/q","https://m2.quillmere.net/"]}})"));
    EXPECT_EQ(config_.updateMirrors, (std::vector<std::string>{"https://m1.quillmere.net/q/",
                                                               "https://m2.quillmere.net/"}));
}

// "network": the proxy as the HTTP library takes it (credentials kept for it, left out of the
// form that is logged), and the speed cap truncated and raised to its floor.
TEST_F(ConfigTest, NetworkSettings) {
    const char* const invalidProxy =
        "network.proxy is not a valid proxy URL (expected http://host:port, https://, socks4://, "
        "socks5:// or socks5h://)";
    const struct {
        const char* network;
        ProxyMode mode;
        const char* proxyUrl;
        const char* shown;
        std::uint64_t cap;
        const char* problem;
    } cases[] = {
        {"", ProxyMode::System, "", "", 0, ""},
        {R"("direct")", ProxyMode::System, "", "", 0, ""},
        {R"({"proxy":42,"maxDownloadBytesPerSecond":"500000"})", ProxyMode::System, "", "", 0, ""},
        {R"({"proxy":""})", ProxyMode::None, "", "", 0, ""},
        {R"({"proxy":"http://proxy.corp.quillmere.net:3128"})", ProxyMode::Explicit,
         "http://proxy.corp.quillmere.net:3128", "http://proxy.corp.quillmere.net:3128", 0, ""},
        {R"({"proxy":"Proxy.Corp:8080/"})", ProxyMode::Explicit, "http://proxy.corp:8080",
         "http://proxy.corp:8080", 0, ""},
        {R"({"proxy":"HTTPS://ann:p%40ss@Proxy.Corp"})", ProxyMode::Explicit,
         "https://ann:p%40ss@proxy.corp:443", "https://proxy.corp:443", 0, ""},
        {R"({"proxy":"socks5h://ann:a@b@[::1]"})", ProxyMode::Explicit,
         "socks5h://ann:a%40b@[::1]:1080", "socks5h://[::1]:1080", 0, ""},
        {R"({"proxy":"ftp://proxy.corp:21"})", ProxyMode::System, "", "", 0, invalidProxy},
        {R"({"proxy":"http://proxy.corp:3128/pac"})", ProxyMode::System, "", "", 0, invalidProxy},
        {R"({"proxy":"http://:3128"})", ProxyMode::System, "", "", 0, invalidProxy},
        {R"({"proxy":"http://proxy.corp:70000"})", ProxyMode::System, "", "", 0, invalidProxy},
        {R"({"maxDownloadBytesPerSecond":500000.7})", ProxyMode::System, "", "", 500000, ""},
        {R"({"maxDownloadBytesPerSecond":100})", ProxyMode::System, "", "", 1024, ""},
        {R"({"maxDownloadBytesPerSecond":0})", ProxyMode::System, "", "", 0, ""},
        {R"({"maxDownloadBytesPerSecond":-5})", ProxyMode::System, "", "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.network);
        const std::string extra =
            *c.network == '\0' ? std::string() : std::string(R"("network":)") + c.network;
        ASSERT_TRUE(loadWithService(extra));
        EXPECT_EQ(config_.network.proxyMode, c.mode);
        EXPECT_EQ(config_.network.proxyUrl, c.proxyUrl);
        EXPECT_EQ(config_.network.maxDownloadBytesPerSecond, c.cap);
        EXPECT_EQ(config_.updateServiceProblem, c.problem);
        EXPECT_EQ(config_.updateServiceConfigured, std::string(c.problem).empty());
        ProxyAddress address;
        EXPECT_EQ(parseProxyAddress(c.proxyUrl, address) ? address.displayForm() : "", c.shown);
    }
    // A problem of the base URL itself comes first.
    ASSERT_TRUE(load(R"({"network":{"proxy":"ftp://proxy.corp:21"}})"));
    EXPECT_EQ(config_.updateServiceProblem, "update.baseUrl is empty");
}

// The pre-load's two settings: waiting while the game runs unless allowed, and the free-space
// margin in MB, whose default stays for a value that is negative or not a number.
TEST_F(ConfigTest, PreloadSettings) {
    const struct {
        const char* update;
        bool whilePlaying;
        std::uint64_t margin;
    } cases[] = {
        {"", false, 1024ull << 20},
        {R"("preloadWhilePlaying":true,"preloadFreeSpaceMarginMB":0)", true, 0},
        {R"("preloadWhilePlaying":"yes","preloadFreeSpaceMarginMB":300)", false, 300ull << 20},
        {R"("preloadFreeSpaceMarginMB":-1)", false, 1024ull << 20},
        {R"("preloadFreeSpaceMarginMB":"5")", false, 1024ull << 20},
        {R"("preloadFreeSpaceMarginMB":2000000000)", false, 2000000000ull << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.update);
        const std::string extra = *c.update == '\0' ? "" : std::string(",") + c.update;
        ASSERT_TRUE(load(R"({"update":{"baseUrl":"https://u.quillmere.net")" + extra + "}}"));
        EXPECT_EQ(config_.preloadWhilePlaying, c.whilePlaying);
        EXPECT_EQ(config_.preloadFreeSpaceMarginBytes, c.margin);
    }
}

TEST_F(ConfigTest, LongestValidChannelIsKept) {
    ASSERT_TRUE(load(R"({"update":{"baseUrl":"https://u.quillmere.net/",
                          "channel":"abcdefghijklmnopqrstuvwxyz-01234"}})"));
    EXPECT_EQ(config_.channel, "abcdefghijklmnopqrstuvwxyz-01234");
    EXPECT_TRUE(config_.updateServiceConfigured);
}

TEST_F(ConfigTest, StatusNumbersAreTruncatedAndClamped) {
    const struct {
        const char* gameStatus;
        int interval;
        int timeout;
    } cases[] = {
        {R"({"intervalSeconds":1,"timeoutMs":100})", 5, 500},
        {R"({"intervalSeconds":1000,"timeoutMs":60000})", 300, 10000},
        {R"({"intervalSeconds":12.9,"timeoutMs":999.9})", 12, 999},
        {R"({"intervalSeconds":"20","timeoutMs":"3000"})", 15, 2500},
        {R"({"intervalSeconds":-7,"timeoutMs":1e12})", 5, 500},
        {R"({"intervalSeconds":300,"timeoutMs":10000})", 300, 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gameStatus);
        ASSERT_TRUE(load(std::string(R"({"gameStatus":)") + c.gameStatus + "}"));
        EXPECT_EQ(config_.statusIntervalSeconds, c.interval);
        EXPECT_EQ(config_.statusTimeoutMs, c.timeout);
    }
}

TEST_F(ConfigTest, TargetsSkipUnusableElements) {
    ASSERT_TRUE(load(R"({"gameStatus":{"targets":[
        {"label":"EU","host":"eu.quillmere.net","port":7777},
        {"port":7777},
        {"host":"","port":7777},
        {"host":"a.quillmere.net","port":0},
        {"host":"a.quillmere.net","port":65536},
        {"host":"a.quillmere.net","port":"7777"},
        {"host":"a.quillmere.net"},
        "eu.quillmere.net:7777",
        {"label":7,"host":"10.0.0.5","port":65535.9},
        {"label":"EU","host":"eu.quillmere.net","port":7777}
    ]}})"));
    ASSERT_EQ(config_.statusTargets.size(), 3u);
    EXPECT_EQ(config_.statusTargets[0].label, "EU");
    EXPECT_EQ(config_.statusTargets[1].label, "Game server");
    EXPECT_EQ(config_.statusTargets[1].host, "10.0.0.5");
    EXPECT_EQ(config_.statusTargets[1].port, 65535);
    EXPECT_EQ(config_.statusTargets[2].host, "eu.quillmere.net");
}

TEST_F(ConfigTest, UnsignedSwitchOnlyForLocalOrLanService) {
    const struct {
        const char* update;
        bool allowed;
    } cases[] = {
        {R"({"baseUrl":"http://127.0.0.1:8080/","allowUnsignedOnLan":true})", true},
        {R"({"baseUrl":"https://10.1.2.3/","allowUnsignedOnLan":true})", true},
        {R"({"baseUrl":"https://updates.quillmere.net/","allowUnsignedOnLan":true})", false},
        // The HTTP library reads a leading zero as octal: these are 87.0.0.1 and 8.1.2.3.
        {R"({"baseUrl":"https://0127.0.0.1/","allowUnsignedOnLan":true})", false},
        {R"({"baseUrl":"https://010.001.002.003/","allowUnsignedOnLan":true})", false},
        {R"({"baseUrl":"http://192.168.0.10/","allowUnsignedOnLan":false})", false},
        {R"({"baseUrl":"http://192.168.0.10/","allowUnsignedOnLan":"true"})", false},
        // A service that cannot be used never relaxes the signature check.
        {R"({"baseUrl":"http://192.168.0.10/","channel":"x.y","allowUnsignedOnLan":true})", false},
        // Every host must be near: a public mirror could otherwise serve development data.
        {R"({"baseUrl":"http://127.0.0.1:8080/","mirrors":["http://10.0.0.2/"],
             "allowUnsignedOnLan":true})",
         true},
        {R"({"baseUrl":"http://127.0.0.1:8080/","mirrors":["https://m.quillmere.net/"],
             "allowUnsignedOnLan":true})",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.update);
        ASSERT_TRUE(load(std::string(R"({"update":)") + c.update + "}"));
        EXPECT_EQ(config_.allowUnsignedOnLan, c.allowed);
    }
}

TEST_F(ConfigTest, LinksMustBeHttps) {
    ASSERT_TRUE(loadWithService(R"("registerUrl":"https://old.quillmere.net/",
        "links":{"register":"http://quillmere.net/join","discord":"http://discord.gg/q",
                 "instagram":"https://instagram.com/q"})"));
    EXPECT_EQ(config_.registerUrl, "http://quillmere.net/join");
    EXPECT_EQ(config_.discordUrl, "");
    EXPECT_EQ(config_.instagramUrl, "https://instagram.com/q");

    ASSERT_TRUE(loadWithService(R"("registerUrl":"https://old.quillmere.net/",
        "links":{"discord":"not a url","instagram":"ftp://instagram.com:21/q"})"));
    EXPECT_EQ(config_.registerUrl, "https://old.quillmere.net/");
    EXPECT_EQ(config_.discordUrl, "");
    EXPECT_EQ(config_.instagramUrl, "");
}

TEST_F(ConfigTest, ClientExecutableRule) {
    const std::string exe = os::kExecutableSuffix;
    const struct {
        std::string executable;  // JSON string content
        std::string relative;    // expected path below the install folder; empty when refused
    } common[] = {
        {"Game" + exe, "Game" + exe},
        {"bin\\\\Game" + exe, "bin/Game" + exe},
        {"./bin/Game" + exe, "bin/Game" + exe},
        {"bin/QuillmereLauncher" + exe, "bin/QuillmereLauncher" + exe},
        {"../Game" + exe, ""},
        {"C:/Game" + exe, ""},
        {"/opt/Game" + exe, ""},
        {"bin/../Game" + exe, ""},
        {"", ""},
    };
    std::vector<std::pair<std::string, std::string>> cases;
    for (const auto& c : common) {
        cases.emplace_back(c.executable, c.relative);
    }
    if (onWindows()) {
        cases.emplace_back("Game.EXE", "Game.EXE");
        cases.emplace_back("Game.bat", "");
        cases.emplace_back("Game", "");
        cases.emplace_back(".exe", "");
    } else {
        cases.emplace_back("Game.exe", "Game.exe");
        cases.emplace_back("game.sh", "game.sh");
    }
    for (const auto& [executable, relative] : cases) {
        SCOPED_TRACE(executable);
        const bool ok = loadWithService(R"("client":{"executable":")" + executable + "\"}");
        EXPECT_EQ(ok, !relative.empty());
        if (relative.empty()) {
            EXPECT_EQ(config_.loadError, kClientMessage);
            EXPECT_EQ(config_.clientPath, "");
        } else {
            EXPECT_EQ(config_.loadError, "");
            EXPECT_EQ(config_.clientPath, dir_.file(relative));
        }
        EXPECT_TRUE(config_.updateServiceConfigured);
    }
}

// Play must never start one of the launcher's own programs as the game: the front-end would wait
// for itself to end. Any letter case, any leading "./" and either slash name the same file.
TEST_F(ConfigTest, ClientNamingALauncherProgramIsAConfigurationError) {
    const std::string exe = os::kExecutableSuffix;
    const std::vector<std::string> names = {
        launcherExecutableName(),    updaterExecutableName(),     frontEndExecutableName(),
        "quillmerelauncher" + exe,   "QUILLMEREUPDATER" + exe,    "Quillmere-Update" + exe,
        "./QuillmereLauncher" + exe, ".\\quillmere-update" + exe,
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        JsonValue text;
        text.type = JsonType::String;
        text.text = name;
        EXPECT_FALSE(loadWithService(R"("client":{"executable":)" + toJsonText(text) + "}"));
        EXPECT_EQ(config_.loadError, "client.executable in launcher.json names " + name +
                                         ", a program of the launcher, not the game.");
        EXPECT_EQ(config_.clientPath, "");
    }
    // The same names elsewhere in the folder are other files.
    ASSERT_TRUE(
        loadWithService(R"("client":{"executable":"bin/)" + frontEndExecutableName() + "\"}"));
    EXPECT_EQ(config_.clientPath, dir_.file("bin/" + frontEndExecutableName()));
}

}  // namespace
}  // namespace qm
