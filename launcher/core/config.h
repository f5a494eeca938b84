#pragma once
// The launcher's settings from launcher.json, with defaults, clamps and derived values.

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/core/network_settings.h"

namespace qm {

struct GameStatusTarget {
    std::string label = "Game server";
    std::string host;
    std::int32_t port = 0;
};

struct LauncherConfig {
    std::string installDir;
    std::string profile = "unset";
    std::string serverName = "Quillmere KV";
    std::string updateBaseUrl;
    // Further base URLs under the same rules, tried in order when the base URL fails; each ends
    // in '/' like updateBaseUrl.
    std::vector<std::string> updateMirrors;
    std::string channel = "stable";
    std::string registerUrl;
    std::string discordUrl;
    std::string instagramUrl;
    bool allowUnsignedOnLan = false;
    std::string clientExecutable;  // "Quillmere" + the platform's executable suffix by default
    std::vector<GameStatusTarget> statusTargets;
    std::int32_t statusIntervalSeconds = 15;
    std::int32_t statusTimeoutMs = 2500;
    bool allowPlayWhenUpdateServiceUnavailable = false;
    bool closeLauncherOnPlay = true;
    NetworkSettings network;  // "network": proxy and download speed cap
    // update.preloadWhilePlaying: the next release is pre-loaded while the game runs too (by
    // default the pre-load waits, so that it takes no bandwidth from the game).
    bool preloadWhilePlaying = false;
    // update.preloadFreeSpaceMarginMB: free space a pre-load leaves on the disk beyond what it
    // fetches, so that the player's disk never fills up for an update not yet due.
    std::uint64_t preloadFreeSpaceMarginBytes = 1024ull * 1024 * 1024;
    bool updateServiceConfigured = false;
    std::string updateServiceProblem;
    std::string loadError;
    std::string clientPath;
};

// The loadError of an install folder without launcher.json.
inline constexpr const char* kSettingsMissingError = "launcher.json is missing.";

// True when `installDir` holds launcher.json as a file (a folder of that name does not count).
bool hasSettingsFile(const std::string& installDir);
// Fills `config` from launcher.json in `installDir`; true when the configuration is usable.
bool loadLauncherConfig(LauncherConfig& config, const std::string& installDir);
// The update service's display form: the host, or host:port when the port is not the default.
std::string updateServiceAddress(const LauncherConfig& config);
// The same display form for any base URL; empty when it is not a valid URL.
std::string hostAddress(const std::string& baseUrl);

}  // namespace qm
