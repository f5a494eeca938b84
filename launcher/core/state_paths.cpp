#include "launcher/core/state_paths.h"

#include "launcher/core/config.h"
#include "launcher/core/paths.h"

namespace qm {

namespace {

std::string inStateFolder(const LauncherConfig& config, const std::string& name) {
    return joinPath(stateFolder(config), name);
}

}  // namespace

std::string stateFolder(const LauncherConfig& config) {
    return joinPath(config.installDir, "launcher/state");
}

std::string backupFolder(const LauncherConfig& config) {
    return inStateFolder(config, "backup");
}

std::string stagingFolder(const LauncherConfig& config) {
    return inStateFolder(config, "cache");
}

std::string changelogCachePath(const LauncherConfig& config) {
    return inStateFolder(config, "changelog.json");
}

std::string changelogSeenPath(const LauncherConfig& config) {
    return inStateFolder(config, "changelog-seen.txt");
}

std::string installedManifestPath(const LauncherConfig& config) {
    return inStateFolder(config, "installed-manifest.json");
}

std::string installedManifestSignaturePath(const LauncherConfig& config) {
    return inStateFolder(config, "installed-manifest.json.sig");
}

std::string hashCachePath(const LauncherConfig& config) {
    return inStateFolder(config, "hashcache.txt");
}

std::string journalPath(const LauncherConfig& config) {
    return inStateFolder(config, "update-journal.txt");
}

}  // namespace qm
