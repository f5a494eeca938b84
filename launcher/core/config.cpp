/*
 * Loads launcher.json into a LauncherConfig in a fixed order: every field is reset to its default,
 * the document is read and its known keys copied, numbers are clamped, the channel and every
 * update address are checked, and values such as the unsigned-on-LAN switch and the client path
 * are derived last, from the checked values. Problems with the update service go to
 * updateServiceProblem and leave the load usable; only loadError makes loadLauncherConfig return
 * false. The helpers all write into one config, so later steps see what earlier ones wrote, and
 * the first loadError set is the one kept.
 */
#include "launcher/core/config.h"

#include <cstdint>

#include "launcher/core/file_io.h"
#include "launcher/core/json.h"
#include "launcher/core/names.h"
#include "launcher/core/paths.h"
#include "launcher/core/text.h"
#include "launcher/core/url.h"
#include "launcher/platform/files.h"
#include "launcher/platform/system.h"

namespace qm {

namespace {

// 64 MiB (67,108,864 bytes); a larger launcher.json is refused by readFile and then counts as
// invalid JSON.
constexpr std::uint64_t kConfigSizeCap = 64ull * 1024 * 1024;
// Label given to a status target whose entry has no string "label".
constexpr const char* kDefaultTargetLabel = "Game server";

// Runs first on every load so that nothing from an earlier load into the same object survives; the
// margin is taken from a fresh LauncherConfig so that its default is written in one place only.
void resetConfig(LauncherConfig& config, const std::string& installDir) {
    // profile and the two policy flags keep the values the caller constructed them with.
    config.installDir = installDir;
    config.serverName = "Quillmere KV";
    config.channel = "stable";
    config.clientExecutable = defaultClientExecutable();
    config.statusIntervalSeconds = 15;
    config.statusTimeoutMs = 2500;
    config.updateBaseUrl.clear();
    config.updateMirrors.clear();
    config.preloadWhilePlaying = false;
    config.preloadFreeSpaceMarginBytes = LauncherConfig{}.preloadFreeSpaceMarginBytes;
    config.registerUrl.clear();
    config.discordUrl.clear();
    config.instagramUrl.clear();
    config.allowUnsignedOnLan = false;
    config.statusTargets.clear();
    config.network = NetworkSettings{};
    config.loadError.clear();
    config.updateServiceProblem.clear();
    config.updateServiceConfigured = false;
    config.clientPath.clear();
}

std::string settingsPath(const std::string& installDir) {
    return joinPath(installDir, "launcher.json");
}

// The root object of launcher.json, or false with loadError set.
bool readDocument(LauncherConfig& config, JsonValue& root) {
    // A missing file is not parsed. Loading carries on with defaults and this message, and the
    // client path check later keeps this message because loadError is already set.
    if (!hasSettingsFile(config.installDir)) {
        config.loadError = kSettingsMissingError;
        return false;
    }
    const std::string path = settingsPath(config.installDir);
    std::string bytes;
    // An unreadable file, one over the cap, bad syntax and a root that is a list or a scalar all
    // end with the same message.
    if (!readFile(path, bytes, kConfigSizeCap) || !parseJson(bytes, root) ||
        root.type != JsonType::Object) {
        config.loadError = "launcher.json is not valid JSON.";
        return false;
    }
    return true;
}

void readTargets(LauncherConfig& config, const JsonValue& gameStatus) {
    if (!gameStatus.has("targets") || gameStatus.at("targets").type != JsonType::Array) {
        return;
    }
    // Entries keep file order. One without a host or with a port outside 1–65535 is dropped
    // without a problem being reported; a missing port reads as 0 and an out-of-range number as
    // the int32 minimum, so both fail, while 8080.7 is truncated to 8080 and kept.
    for (const JsonValue& element : gameStatus.at("targets").elements) {
        GameStatusTarget target;
        target.label = element.stringOr("label", kDefaultTargetLabel);
        target.host = element.stringOr("host", "");
        target.port = element.intOr("port", 0);
        if (!target.host.empty() && target.port >= 1 && target.port <= 65535) {
            config.statusTargets.push_back(std::move(target));
        }
    }
}

// Reads update.mirrors; a value that is not a list of strings is a problem of the service.
void readMirrors(LauncherConfig& config, const JsonValue& update) {
    if (!update.has("mirrors")) {
        return;
    }
    const JsonValue& mirrors = update.at("mirrors");
    if (mirrors.type != JsonType::Array) {
        config.updateServiceProblem = "update.mirrors is not a list";
        return;
    }
    // One non-string element discards the elements already taken, so the mirrors are used whole or
    // not at all.
    for (const JsonValue& element : mirrors.elements) {
        if (element.type != JsonType::String) {
            config.updateServiceProblem = "update.mirrors is not a list of addresses";
            config.updateMirrors.clear();
            return;
        }
        config.updateMirrors.push_back(element.text);
    }
}

// Reads every known key; returns the development switch as written in the file.
bool readKeys(LauncherConfig& config, const JsonValue& root) {
    // Later sources override earlier ones: updateServerUrl is read first and update.baseUrl wins
    // when both are strings, and registerUrl likewise yields to links.register. A value of the
    // wrong type keeps the earlier value.
    config.profile = root.stringOr("profile", "unset");
    config.serverName = root.stringOr("serverName", config.serverName);
    config.updateBaseUrl = root.stringOr("updateServerUrl", config.updateBaseUrl);
    config.registerUrl = root.stringOr("registerUrl", config.registerUrl);
    config.channel = root.stringOr("channel", config.channel);

    bool allowUnsigned = false;
    if (const JsonValue* update = objectMember(root, "update")) {
        config.updateBaseUrl = update->stringOr("baseUrl", config.updateBaseUrl);
        config.channel = update->stringOr("channel", config.channel);
        // Only returned, not stored: whether unsigned data is allowed is decided after every
        // address has been checked.
        allowUnsigned = update->boolOr("allowUnsignedOnLan", false);
        readMirrors(config, *update);
        config.preloadWhilePlaying = update->boolOr("preloadWhilePlaying", false);
        // A negative or unreadable margin keeps the default rather than leaving none.
        const std::int32_t marginMb = update->intOr("preloadFreeSpaceMarginMB", -1);
        if (marginMb >= 0) {
            // Widened before multiplying, since 2048 MB is 2,147,483,648 bytes and would not fit
            // in int32.
            config.preloadFreeSpaceMarginBytes = static_cast<std::uint64_t>(marginMb) * 1024 * 1024;
        }
    }
    if (const JsonValue* links = objectMember(root, "links")) {
        config.registerUrl = links->stringOr("register", config.registerUrl);
        // Unlike the other keys, these two fall back to empty rather than to the earlier value.
        config.discordUrl = links->stringOr("discord", "");
        config.instagramUrl = links->stringOr("instagram", "");
    }
    if (const JsonValue* client = objectMember(root, "client")) {
        config.clientExecutable = client->stringOr("executable", config.clientExecutable);
    }
    if (const JsonValue* policy = objectMember(root, "policy")) {
        // The policy flags change only when a policy object is present; otherwise they keep what
        // the caller constructed.
        config.allowPlayWhenUpdateServiceUnavailable =
            policy->boolOr("allowPlayWhenUpdateServiceUnavailable", false);
        config.closeLauncherOnPlay = policy->boolOr("closeLauncherOnPlay", true);
    }
    if (const JsonValue* gameStatus = objectMember(root, "gameStatus")) {
        // Any int is accepted here; loadLauncherConfig clamps both values afterwards.
        config.statusIntervalSeconds =
            gameStatus->intOr("intervalSeconds", config.statusIntervalSeconds);
        config.statusTimeoutMs = gameStatus->intOr("timeoutMs", config.statusTimeoutMs);
        readTargets(config, *gameStatus);
    }
    return allowUnsigned;
}

std::int32_t clampInt(std::int32_t value, std::int32_t low, std::int32_t high) {
    return value < low ? low : (value > high ? high : value);
}

// Accepts 1 to 32 ASCII letters, digits, '-' or '_': "beta-2" passes, "beta 2" and "" fail.
bool isValidChannel(const std::string& channel) {
    if (channel.empty() || channel.size() > 32) {
        return false;
    }
    for (const char c : channel) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

// Names reserved for documentation by RFC 2606.
bool isPlaceholderHost(const std::string& host) {
    // A substring test, so "cdn.example.org" matches as well as the exact "example.com".
    return host.find(".example") != std::string::npos || host == "example.com";
}

// Empty when an address of the update service (`key` names its setting) can be used,
// otherwise the reason.
std::string updateServiceRule(const std::string& key, const std::string& baseUrl) {
    if (baseUrl.empty()) {
        return key + " is empty";
    }
    UrlParts url;
    if (!parseUrl(baseUrl, url)) {
        return key + " is not a valid URL";
    }
    if (isPlaceholderHost(url.host)) {
        return key + " still points to a placeholder (" + url.host + ")";
    }
    if (url.scheme == "http" && !isLocalOrLanHost(url.host)) {
        return key + " must use https (plain http only for this computer or a LAN IP address)";
    }
    if (url.scheme != "https" && url.scheme != "http") {
        return key + " must use https";
    }
    return "";
}

// An empty URL stays empty so that the rule still reports it as empty rather than as invalid.
void endWithSlash(std::string& url) {
    if (!url.empty() && url.back() != '/') {
        url += '/';
    }
}

// The first problem of the mirrors, each held to the base URL's rules; empty when none.
std::string mirrorsRule(std::vector<std::string>& mirrors) {
    // Each mirror gets its trailing slash in place, so the stored list is the normalised one; the
    // index in the message counts from 0.
    for (std::size_t i = 0; i < mirrors.size(); ++i) {
        endWithSlash(mirrors[i]);
        const std::string problem =
            updateServiceRule("update.mirrors[" + std::to_string(i) + "]", mirrors[i]);
        if (!problem.empty()) {
            return problem;
        }
    }
    return "";
}

// Every address the launcher may fetch updates from is on this computer or the LAN.
bool allHostsLocalOrLan(const LauncherConfig& config) {
    // The base URL must qualify as well as every mirror; with no mirrors the answer rests on the
    // base URL alone.
    UrlParts url;
    if (!parseUrl(config.updateBaseUrl, url) || !isLocalOrLanHost(url.host)) {
        return false;
    }
    for (const std::string& mirror : config.updateMirrors) {
        if (!parseUrl(mirror, url) || !isLocalOrLanHost(url.host)) {
            return false;
        }
    }
    return true;
}

void clearUnlessHttps(std::string& link) {
    UrlParts url;
    if (!link.empty() && !(parseUrl(link, url) && url.scheme == "https")) {
        link.clear();
    }
}

// The client must carry the platform's executable suffix and must not be one of the launcher's
// own programs (in their normalised form, so that "./" in front of one cannot make Play start
// the launcher itself).
bool isAcceptableClientName(const std::string& executable) {
    // Compared in lower case, and the name must be longer than the suffix, so a name that is only
    // the suffix fails; with a suffix of ".exe", "Game.EXE" passes.
    const std::string lower = asciiLower(executable);
    const std::string suffix = asciiLower(os::kExecutableSuffix);
    if (lower.size() <= suffix.size() || !lower.ends_with(suffix)) {
        return false;
    }
    return !namesLauncherProgram(executable);
}

std::string resolveClientPath(const LauncherConfig& config) {
    // Empty means unusable. The name, a non-empty install folder and the relative-path check must
    // all pass before joining, and the joined path must still lie strictly inside the install
    // folder, so the folder itself is never returned.
    if (!isAcceptableClientName(config.clientExecutable) || config.installDir.empty() ||
        !isSafeRelativePath(config.clientExecutable)) {
        return "";
    }
    const std::string path =
        joinPath(config.installDir, normalizeRelativePath(config.clientExecutable));
    return isStrictlyInside(config.installDir, path) ? path : "";
}

}  // namespace

bool hasSettingsFile(const std::string& installDir) {
    // Also false when the attributes cannot be read.
    os::FileAttributes attributes;
    return os::queryFileAttributes(settingsPath(installDir), attributes) && !attributes.isDirectory;
}

bool loadLauncherConfig(LauncherConfig& config, const std::string& installDir) {
    // Reset first, so even the early return below leaves defaults rather than leftovers.
    resetConfig(config, installDir);
    if (installDir.empty()) {
        config.loadError = "Could not determine the install folder.";
        return false;
    }

    bool allowUnsigned = false;
    std::string networkProblem;
    JsonValue root;
    // When the document cannot be read the steps below still run on defaults, so the configuration
    // is filled in and its update problem recorded alongside loadError.
    if (readDocument(config, root)) {
        allowUnsigned = readKeys(config, root);
        networkProblem = readNetworkSettings(root, config.network);
    }

    // Out-of-range values, including the int32 minimum that intOr gives for unreadable numbers,
    // are pulled into range: an interval of 1 becomes 5, 600 becomes 300, and a timeout of 20000
    // becomes 10000.
    config.statusIntervalSeconds = clampInt(config.statusIntervalSeconds, 5, 300);
    config.statusTimeoutMs = clampInt(config.statusTimeoutMs, 500, 10000);

    // An invalid channel is replaced by "stable" and reported as a problem of the update service,
    // not as a load error.
    if (!isValidChannel(config.channel)) {
        config.updateServiceProblem = "update.channel is invalid";
        config.channel = "stable";
    }
    endWithSlash(config.updateBaseUrl);
    // The mirrors are checked only when the base URL passes, so at most one address problem is
    // reported, and it outranks the network problem.
    std::string addressProblem = updateServiceRule("update.baseUrl", config.updateBaseUrl);
    if (addressProblem.empty()) {
        addressProblem = mirrorsRule(config.updateMirrors);
    }
    if (!addressProblem.empty()) {
        config.updateServiceProblem = addressProblem;
    } else if (!networkProblem.empty()) {
        // Not a fatal error: offline play stays possible. Not a fallback to going direct either:
        // a proxy that was asked for may be the only way out, or a rule of the network.
        config.updateServiceProblem = networkProblem;
    }
    // True exactly when no problem was recorded above, whether from the channel, an address or the
    // network settings.
    config.updateServiceConfigured = config.updateServiceProblem.empty();

    // A public mirror beside a LAN base URL could otherwise serve development-signed data.
    config.allowUnsignedOnLan =
        allowUnsigned && config.updateServiceConfigured && allHostsLocalOrLan(config);

    clearUnlessHttps(config.discordUrl);
    clearUnlessHttps(config.instagramUrl);

    config.clientPath = resolveClientPath(config);
    // Only the first load error is kept, so a missing or invalid file shows its own message rather
    // than this one.
    if (config.clientPath.empty() && config.loadError.empty()) {
        // Said plainly: the launcher's own program as the game would wait for itself forever.
        config.loadError =
            namesLauncherProgram(config.clientExecutable)
                ? "client.executable in launcher.json names " + config.clientExecutable +
                      ", a program of the launcher, not the game."
                : "client.executable in launcher.json is not a safe relative .exe path.";
    }
    // An update service problem alone still returns true.
    return config.loadError.empty();
}

std::string updateServiceAddress(const LauncherConfig& config) {
    return hostAddress(config.updateBaseUrl);
}

std::string hostAddress(const std::string& baseUrl) {
    UrlParts url;
    if (!parseUrl(baseUrl, url)) {
        return "";
    }
    if ((url.scheme == "https" && url.port == 443) || (url.scheme == "http" && url.port == 80)) {
        return url.host;
    }
    return url.host + ":" + std::to_string(url.port);
}

}  // namespace qm
