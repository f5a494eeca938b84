// launcher.json. Whatever the file holds, the loaded settings keep their rules: a known message or
// none, numbers clamped, a valid channel, a base URL that the HTTP policy takes when the service
// counts as configured, plain http and unsigned manifests only where libcurl really connects to
// this computer or a LAN address, https community links, usable game-server targets, and a game
// client inside the install folder that is none of the launcher's own programs.

#include <cstdint>
#include <set>
#include <string>

#include "fuzz/support/check.h"
#include "fuzz/support/connect_address.h"
#include "fuzz/support/scratch.h"
#include "launcher/core/config.h"
#include "launcher/core/names.h"
#include "launcher/core/paths.h"
#include "launcher/core/text.h"
#include "launcher/core/url.h"
#include "launcher/update/http_fetch.h"

namespace {

using qm::fuzz::printable;

bool isValidChannel(const std::string& channel) {
    if (channel.empty() || channel.size() > 32) {
        return false;
    }
    return channel.find_first_not_of(
               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
               "0123456789-_") == std::string::npos;
}

// An empty clientPath passes only when the load also reported a message, so settings that load
// without error must always name a client.
void checkClient(const qm::LauncherConfig& config) {
    if (config.clientPath.empty()) {
        FUZZ_CHECK(!config.loadError.empty(), "no game client, yet the settings count as usable");
        return;
    }
    const std::string& root = config.installDir;
    // The length test rules out a client path equal to installDir itself; the prefix test is by
    // bytes only, which is why the rest is checked as a relative path below.
    FUZZ_CHECK(config.clientPath.size() > root.size() && config.clientPath.starts_with(root),
               "game client " + printable(config.clientPath) + " outside " + printable(root));
    const std::string relative = config.clientPath.substr(root.size());
    FUZZ_CHECK(qm::isSafeRelativePath(relative), "game client " + printable(config.clientPath) +
                                                     " is not a plain path below the root");
    // Both sides are lowercased in ASCII before comparing, so a name that differs from the
    // launcher's or the updater's only in letter case still counts as that program.
    const std::string lower = qm::asciiLower(relative);
    FUZZ_CHECK(lower != qm::asciiLower(qm::launcherExecutableName()) &&
                   lower != qm::asciiLower(qm::updaterExecutableName()),
               "the game client is the launcher's own program: " + printable(config.clientPath));
}

// These first checks apply whether or not the service is configured; only the URL checks below
// need a configured service.
void checkUpdateService(const qm::LauncherConfig& config) {
    FUZZ_CHECK(
        config.updateServiceConfigured == config.updateServiceProblem.empty(),
        "configured flag and problem text disagree: " + printable(config.updateServiceProblem));
    FUZZ_CHECK(config.updateBaseUrl.empty() || config.updateBaseUrl.back() == '/',
               "base URL without its slash: " + printable(config.updateBaseUrl));
    // An empty channel is invalid, so even a file without a channel must leave a nonempty one in
    // the loaded settings.
    FUZZ_CHECK(isValidChannel(config.channel),
               "invalid channel kept: " + printable(config.channel));
    FUZZ_CHECK(!config.allowUnsignedOnLan || config.updateServiceConfigured,
               "unsigned manifests allowed for a service that is not configured");
    if (!config.updateServiceConfigured) {
        return;
    }
    // The first document every run fetches.
    const std::string url = config.updateBaseUrl + config.channel + "/version.json";
    // isAllowedUpdateUrl sets this when the URL it accepts uses plain http.
    bool plainHttp = false;
    FUZZ_CHECK(qm::isAllowedUpdateUrl(url, &plainHttp),
               "configured service, yet the HTTP policy refuses " + printable(url));
    qm::UrlParts parts;
    FUZZ_CHECK(qm::parseUrl(config.updateBaseUrl, parts), "configured base URL does not parse");
    // The local-or-LAN agreement is checked only when plain http or unsigned manifests are in
    // play; the full URL and the host parsed from the base URL both go to it.
    if (plainHttp || config.allowUnsignedOnLan) {
        qm::fuzz::checkLocalOrLanAgreement(url, parts.host);
    }
}

void checkLinks(const qm::LauncherConfig& config) {
    // Pointers let one loop check both fields without copying them; an empty link stands for none
    // and always passes.
    for (const std::string* link : {&config.discordUrl, &config.instagramUrl}) {
        qm::UrlParts parts;
        FUZZ_CHECK(link->empty() || (qm::parseUrl(*link, parts) && parts.scheme == "https"),
                   "community link kept that is not https: " + printable(*link));
    }
}

void checkStatus(const qm::LauncherConfig& config) {
    // Both ranges are inclusive: 5 to 300 seconds and 500 to 10000 milliseconds.
    FUZZ_CHECK(config.statusIntervalSeconds >= 5 && config.statusIntervalSeconds <= 300,
               "interval " + std::to_string(config.statusIntervalSeconds));
    FUZZ_CHECK(config.statusTimeoutMs >= 500 && config.statusTimeoutMs <= 10000,
               "time-out " + std::to_string(config.statusTimeoutMs));
    for (const qm::GameStatusTarget& target : config.statusTargets) {
        // Port 0 is refused along with anything above 65535.
        FUZZ_CHECK(!target.host.empty() && target.port >= 1 && target.port <= 65535,
                   "unusable target " + printable(target.host) + ":" + std::to_string(target.port));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Created once per process and reused; each input overwrites launcher.json in the same folder.
    static const qm::fuzz::ScratchFolder installFolder("config");
    static const std::set<std::string> kLoadErrors = {
        "",
        "launcher.json is missing.",
        "launcher.json is not valid JSON.",
        "client.executable in launcher.json is not a safe relative .exe path.",
    };
    installFolder.write("launcher.json", std::string(reinterpret_cast<const char*>(data), size));

    qm::LauncherConfig config;
    // The folder path gets a trailing slash before it is handed over.
    const bool usable = qm::loadLauncherConfig(config, installFolder.path() + "/");
    FUZZ_CHECK(kLoadErrors.count(config.loadError) == 1,
               "unknown message " + printable(config.loadError));
    // The four checks below run even when the load failed, so a failed load must still leave
    // clamped numbers, a valid channel and consistent flags.
    FUZZ_CHECK(usable == config.loadError.empty(), "result and message disagree");
    checkClient(config);
    checkUpdateService(config);
    checkLinks(config);
    checkStatus(config);
    return 0;
}
