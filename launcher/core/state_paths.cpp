/*
 * Derives every state file and folder path from the install folder by joining fixed names below
 * "launcher/state"; joinPath normalises each result to native separators. The config overloads
 * take config.installDir and forward to the install-folder or state-folder forms, so each layout
 * name is spelled in one place.
 */
#include "launcher/core/state_paths.h"

#include "launcher/core/config.h"
#include "launcher/core/paths.h"

namespace qm {

namespace {

// Every file directly in the state folder goes through here, so changing the state folder moves
// them all.
std::string inStateFolder(const std::string& installDir, const std::string& name) {
    return joinPath(stateFolderIn(installDir), name);
}

}  // namespace

std::string stateFolder(const LauncherConfig& config) {
    return stateFolderIn(config.installDir);
}

// With an empty install folder the result is the relative "launcher/state", in native separators.
std::string stateFolderIn(const std::string& installDir) {
    return joinPath(installDir, "launcher/state");
}

// backupFolderIn and backupFolder route through this, so all three agree on "backup".
std::string backupFolderInState(const std::string& stateDir) {
    return joinPath(stateDir, "backup");
}

// journalPathIn and journalPath both end here, so the journal name is written once.
std::string journalPathInState(const std::string& stateDir) {
    return joinPath(stateDir, "update-journal.txt");
}

std::string backupFolderIn(const std::string& installDir) {
    return backupFolderInState(stateFolderIn(installDir));
}

std::string journalPathIn(const std::string& installDir) {
    return journalPathInState(stateFolderIn(installDir));
}

std::string preloadFolder(const LauncherConfig& config) {
    return inStateFolder(config.installDir, "preload");
}

std::string backupFolder(const LauncherConfig& config) {
    return backupFolderIn(config.installDir);
}

std::string stagingFolder(const LauncherConfig& config) {
    return inStateFolder(config.installDir, "cache");
}

std::string changelogCachePath(const LauncherConfig& config) {
    return inStateFolder(config.installDir, "changelog.json");
}

std::string changelogSeenPath(const LauncherConfig& config) {
    return inStateFolder(config.installDir, "changelog-seen.txt");
}

std::string installedManifestPath(const LauncherConfig& config) {
    return inStateFolder(config.installDir, "installed-manifest.json");
}

std::string installedManifestSignaturePath(const LauncherConfig& config) {
    return inStateFolder(config.installDir, "installed-manifest.json.sig");
}

std::string heldUpcomingManifestPath(const LauncherConfig& config) {
    return inStateFolder(config.installDir, "upcoming-manifest.json");
}

std::string heldUpcomingSignaturePath(const LauncherConfig& config) {
    return inStateFolder(config.installDir, "upcoming-manifest.json.sig");
}

std::string hashCachePath(const LauncherConfig& config) {
    return inStateFolder(config.installDir, "hashcache.txt");
}

std::string journalPath(const LauncherConfig& config) {
    return journalPathIn(config.installDir);
}

}  // namespace qm
