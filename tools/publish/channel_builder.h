#pragma once
// `build`: turns a game folder into ROOT/NAME/ — objects/ (every payload under its hash, those
// of earlier builds kept), files/ and patches/ under their legacy names, bundles,
// manifest.json(.sig), launcher-manifest.json(.sig), changelog.json, releases.json and, last,
// version.json — and swaps it in whole.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace qm::publish {

struct BuildOptions {
    std::string gameDir;
    std::string outRoot;
    std::string channel;
    std::string version;
    std::int32_t build = 0;
    std::int32_t protocolBuild = 1524;
    std::string keyPath;
    bool unsignedOutput = false;
    std::string launcherDir;
    std::string changelogPath;
    std::optional<std::string> maintenanceMessage;
    std::string generatedAt;  // empty: SOURCE_DATE_EPOCH, else now
    // Days from generatedAt to the manifests' "expires"; none: they never expire.
    std::optional<std::int32_t> expiresInDays;
    // Re-publishing the channel's current build is refused unless this is set; a lower build
    // is always refused.
    bool allowSameBuild = false;
    bool terminal = false;  // redraw progress in place
    int deltaHistory = 3;   // earlier releases to make patches from
    bool noLzma = false;    // .zst copies only
    // Objects only: no files/ and patches/ for launchers that do not know objects.
    bool noLegacyPaths = false;
    // Stages the release beside the current one instead of making it current: see
    // upcoming_stage.h. `release` makes it current later.
    bool upcoming = false;
};

// False with a message; the channel that was there before stays as it was.
bool buildChannel(const BuildOptions& options, std::ostream& out, std::ostream& warnings,
                  std::string& error);

}  // namespace qm::publish
