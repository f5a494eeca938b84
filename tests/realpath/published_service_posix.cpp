/*
 * Runs one nginx per test program and reads back what it served. instance() builds the service on
 * its first call; the constructor stops at the first failed step, leaving a skip reason when not
 * root or a message in failure_, and otherwise makes the certificates, trusts the CA and starts
 * nginx over the document root into which publish() runs the release tool. url() reads the current
 * TLS port, so it must be asked again after stop() and start(). logSize() and requestsFrom() share
 * byte offsets into the access log: a caller notes logSize() first and then reads only the
 * requests logged after it.
 */
#include "realpath/published_service.h"

#include <filesystem>
#include <regex>
#include <sstream>

#include "install/install_fixture.h"
#include "launcher/core/names.h"
#include "launcher/update/manifest.h"
#include "launcher/update/manifest_payload.h"
#include "realpath/test_ca.h"
#include "tools/publish/cli.h"

namespace qm::test {

// The script takes the client's default executable name; owner_exec is added to the permission
// bits writeText left, not set in their place.
void writeClientScript(const std::string& game) {
    const std::string client = game + "/" + defaultClientExecutable();
    writeText(client, "#!/bin/sh\necho quillmere\n");
    std::filesystem::permissions(client, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
}

std::map<std::string, std::string> installedGameFiles(const std::string& root) {
    auto tree = readTree(root, {"launcher"});
    // Erasing by key removes only entries whose path is exactly one of these four names.
    for (const char* own : {"launcher.json", "launcher.log", "launcher.log.old", "version.json"}) {
        tree.erase(own);
    }
    return tree;
}

// A function-local static: built on the first call, once even when several threads call, and
// destroyed when the program ends, which also ends the CA's place in the trust store.
PublishedService& PublishedService::instance() {
    static PublishedService service;
    return service;
}

// Members are destroyed in reverse order of declaration, so nginx_ goes before trustedCa_ and
// before dir_.
PublishedService::PublishedService() {
    if (!runningAsRoot()) {
        skipReason_ = "needs root: the test CA goes into the system trust store";
        return;
    }
    // This call fills failure_ itself when nginx lacks TLS or HTTP/2.
    if (!nginxHasTlsAndHttp2(failure_)) {
        return;
    }
    // The folders must exist before openssl writes into tls and before nginx serves channels.
    std::filesystem::create_directories(dir_.file("tls"));
    std::filesystem::create_directories(dir_.file("channels"));
    // Short-circuit: the CA is installed only when all certificates were made.
    if (!makeTestCertificates(dir_.file("tls"), failure_) ||
        !trustedCa_.install(dir_.file("tls/ca.crt"), failure_)) {
        return;
    }
    site_.folder = dir_.file("nginx");
    site_.documentRoot = dir_.file("channels");
    site_.certificate = dir_.file("tls/server.crt");
    site_.key = dir_.file("tls/server.key");
    site_.untrustedCertificate = dir_.file("tls/untrusted.crt");
    site_.untrustedKey = dir_.file("tls/untrusted.key");
    // redirectPath and throttledPrefix are the paths the redirect and resume tests rely on.
    site_.redirectPath = "/stable/moved.json";
    site_.throttledPrefix = "/slow/";
    // A start failure lands in failure_, which every test checks before it runs.
    nginx_.start(site_, failure_);
}

bool PublishedService::publish(const std::string& game, const std::string& channel,
                               const std::string& version, int build,
                               const std::vector<std::string>& options, std::string& error) {
    // The fixed --generated-at gives every build the same timestamp; `options` come after all
    // fixed arguments.
    std::vector<std::string> args = {
        "build",
        "--game",
        game,
        "--out",
        dir_.file("channels"),
        "--channel",
        channel,
        "--version",
        version,
        "--build",
        std::to_string(build),
        "--key",
        std::string(QM_SOURCE_DIR) + "/keys/development-and-tests-only/update-signing-key.pem",
        "--generated-at",
        "2026-01-02T03:04:05Z"};
    args.insert(args.end(), options.begin(), options.end());
    std::ostringstream out;
    std::ostringstream err;
    // Only the tool's error stream is kept; what it prints on success is dropped.
    if (publish::runPublishTool(args, out, err) != 0) {
        error = "quillmere-publish build failed: " + err.str();
        return false;
    }
    return true;
}

std::string PublishedService::channelFolder(const std::string& channel) const {
    return dir_.file("channels/" + channel);
}

std::string PublishedService::url(const std::string& path) const {
    return "https://localhost:" + std::to_string(nginx_.tlsPort()) + path;
}

std::size_t PublishedService::logSize() const {
    // The log's size in bytes right now, the kind of offset requestsFrom takes.
    return readText(nginx_.accessLogPath()).size();
}

namespace {

// Legacy name (below the channel root) of every payload the channel's current manifests name,
// by the payload's hash.
std::map<std::string, std::string> legacyNamesOf(const std::string& channelFolder) {
    std::map<std::string, std::string> names;
    for (const char* document : {"manifest.json", "launcher-manifest.json"}) {
        Manifest manifest;
        std::string error;
        const std::string path = channelFolder + document;
        // A manifest that is missing or does not parse is skipped, so the map may be empty; for a
        // hash named twice, emplace keeps the first name, from manifest.json.
        if (!std::filesystem::exists(path) || !parseManifest(readText(path), manifest, error)) {
            continue;
        }
        forEachPayload(manifest, [&](const std::string& sha256, const std::string& legacy) {
            names.emplace(sha256, legacy);
        });
    }
    return names;
}

}  // namespace

std::vector<LoggedRequest> PublishedService::requestsFrom(std::size_t offset) const {
    // Launchers fetch payloads by their immutable object names; the tests speak of the file,
    // copy or patch those bytes are, so an object's request is read as the legacy name its
    // channel's manifest gives them (the object name stays in `object`).
    static const std::regex objectUri("^(.*/)objects/[0-9a-f]{2}/([0-9a-f]{64})$");
    // Manifests are read at most once per channel per call, on that channel's first object
    // request.
    std::map<std::string, std::map<std::string, std::string>> legacyByChannel;
    const auto legacyUri = [&](LoggedRequest& request) {
        std::smatch match;
        if (!std::regex_match(request.uri, match, objectUri)) {
            return;
        }
        const std::string channel = match[1];
        auto names = legacyByChannel.find(channel);
        if (names == legacyByChannel.end()) {
            names =
                legacyByChannel.emplace(channel, legacyNamesOf(site_.documentRoot + channel)).first;
        }
        const auto legacy = names->second.find(match[2]);
        // A hash no manifest names leaves uri as logged and object empty.
        if (legacy != names->second.end()) {
            request.object = request.uri;
            request.uri = channel + legacy->second;
        }
    };
    const std::string text = readText(nginx_.accessLogPath());
    // An offset at or past the end of the log gives no requests.
    std::istringstream lines(offset < text.size() ? text.substr(offset) : std::string());
    std::vector<LoggedRequest> requests;
    std::string method;
    LoggedRequest request;
    // Fields are split on whitespace; the method is read and dropped, and the first line that does
    // not parse ends the loop.
    while (lines >> request.connection >> request.protocol >> request.status >> method >>
           request.uri >> request.bytesSent) {
        // request is reused across lines, so object must be cleared before legacyUri, which sets
        // it only on a match.
        request.object.clear();
        legacyUri(request);
        requests.push_back(request);
    }
    return requests;
}

}  // namespace qm::test
