#pragma once
// Shared pieces of the update-run tests: an install folder with its launcher.json, and a channel
// of the test's own making, signed with the development key and served on 127.0.0.1.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher/core/launcher_app.h"
#include "launcher/core/log.h"
#include "launcher/core/names.h"
#include "launcher/core/paths.h"
#include "launcher/platform/system.h"
#include "launcher/update/integrity.h"
#include "launcher/update/manifest_payload.h"
#include "support/test_http_server.h"
#include "support/test_signer.h"
#include "support/test_support.h"

namespace qm::test {

struct Release {
    std::map<std::string, std::string> files;  // manifest path -> content
    std::vector<std::string> removed;
    std::vector<std::string> executables;  // paths published with "executable": true
    std::string version = "1.0.0";
    int build = 1;
    std::string channel = "stable";
    std::optional<std::string> expires;  // "YYYY-MM-DDTHH:MM:SSZ"
    std::string maintenanceMessage;      // non-empty: the service is under maintenance
    // Non-empty: the manifest names this objects folder, and the files are served only there,
    // each under its own hash.
    std::string objects;
};

// Where a file of `release` with `content` is served below the channel root.
inline std::string servedPath(const Release& release, const std::string& path,
                              const std::string& content) {
    std::string hash;
    EXPECT_TRUE(sha256Hex(content, hash));
    return release.objects.empty() ? "files/" + path : objectPath(release.objects, hash);
}

// The manifest document of a release, as the release tool writes it.
inline std::string manifestText(const Release& release) {
    std::string files;
    for (const auto& [path, content] : release.files) {
        std::string hash;
        EXPECT_TRUE(sha256Hex(content, hash));
        const bool executable = std::find(release.executables.begin(), release.executables.end(),
                                          path) != release.executables.end();
        files += std::string(files.empty() ? "" : ",") + "{\"path\":\"" + path +
                 "\",\"size\":" + std::to_string(content.size()) + ",\"sha256\":\"" + hash +
                 (executable ? "\",\"executable\":true}" : "\"}");
    }
    std::string removed;
    for (const std::string& path : release.removed) {
        removed += std::string(removed.empty() ? "" : ",") + "\"" + path + "\"";
    }
    const std::string expires =
        release.expires ? ",\"expires\":\"" + *release.expires + "\"" : std::string();
    const std::string objects =
        release.objects.empty() ? std::string() : ",\"objects\":\"" + release.objects + "\"";
    return "{\"schema\":1,\"product\":\"Quillmere\",\"version\":\"" + release.version +
           "\",\"build\":" + std::to_string(release.build) + ",\"channel\":\"" + release.channel +
           "\"" + expires + objects + ",\"files\":[" + files + "],\"removed\":[" + removed + "]}\n";
}

// The signature of a document: by `key` when given, else by the development key.
inline std::string signatureOf(const std::string& document, const GeneratedKey* key) {
    return key != nullptr ? key->sign(document) : signWithDevelopmentKey(document);
}

// Serves a release below "/stable" of the server, signed by `key` (default: the development key).
inline void publish(TestHttpServer& server, const Release& release,
                    const GeneratedKey* key = nullptr) {
    std::string version =
        "{\"version\":\"" + release.version + "\",\"build\":" + std::to_string(release.build);
    if (!release.maintenanceMessage.empty()) {
        version +=
            ",\"maintenance\":true,\"maintenanceMessage\":\"" + release.maintenanceMessage + "\"";
    }
    server.serve("/stable/version.json", {.body = version + "}"});
    const std::string manifest = manifestText(release);
    server.serve("/stable/manifest.json", {.body = manifest});
    server.serve("/stable/manifest.json.sig", {.body = signatureOf(manifest, key)});
    for (const auto& [path, content] : release.files) {
        server.serve("/stable/" + servedPath(release, path, content), {.body = content});
    }
}

// Serves launcher-manifest.json with its signature and the files it lists below "/stable" of
// the server. `programs` maps manifest paths to contents; all are published as executables.
// `header` gives the release's version, build, channel and expiry.
inline void publishLauncher(TestHttpServer& server,
                            const std::map<std::string, std::string>& programs,
                            const Release& header = Release{}) {
    Release launcher = header;
    launcher.files = programs;
    launcher.removed.clear();
    launcher.executables.clear();
    for (const auto& [path, content] : programs) {
        launcher.executables.push_back(path);
    }
    const std::string manifest = manifestText(launcher);
    server.serve("/stable/launcher-manifest.json", {.body = manifest});
    server.serve("/stable/launcher-manifest.json.sig", {.body = signWithDevelopmentKey(manifest)});
    for (const auto& [path, content] : programs) {
        server.serve("/stable/" + servedPath(launcher, path, content), {.body = content});
    }
}

// launcher.json of `install` with `service` as the update service and nothing else set.
inline void writeSettingsFor(const TempDir& install, const TestHttpServer& service) {
    writeText(install.file("launcher.json"),
              "{\"update\":{\"baseUrl\":\"" + service.url("/") + "\"}}");
}

inline std::string clientName() {
    return defaultClientExecutable();
}

// An install folder whose launcher.json points at a test server; development mode off.
class UpdateFixture : public ::testing::Test {
  public:
    void SetUp() override {
        savedVariable = os::environmentVariable(kUnsignedVariable);
        ASSERT_TRUE(os::setEnvironmentVariable(kUnsignedVariable, std::nullopt));
    }
    void TearDown() override {
        LauncherLog::instance().open("");
        os::setEnvironmentVariable(kUnsignedVariable, savedVariable);
    }

    // launcher.json with the server as update service (or `baseUrl` when given).
    void writeConfig(bool offlineAllowed, std::optional<std::string> baseUrl = std::nullopt) {
        const std::string url = baseUrl ? *baseUrl : server.url("/");
        writeText(dir.file("launcher.json"), "{\"profile\":\"test\",\"update\":{\"baseUrl\":\"" +
                                                 url +
                                                 "\",\"channel\":\"stable\"},\"policy\":{"
                                                 "\"allowPlayWhenUpdateServiceUnavailable\":" +
                                                 (offlineAllowed ? "true" : "false") + "}}");
    }
    void initialize(LauncherApp& target) {
        ASSERT_TRUE(target.initializeIn({"quillmere-update"}, dir.folder())) << target.configError;
    }
    std::string logText() const { return readText(dir.file("launcher.log")); }
    bool logged(const std::string& piece) const {
        return logText().find(piece) != std::string::npos;
    }

    static constexpr const char* kUnsignedVariable = "QUILLMERE_LAUNCHER_ALLOW_UNSIGNED";
    std::optional<std::string> savedVariable;
    TempDir dir;
    TestHttpServer server;
};

}  // namespace qm::test
