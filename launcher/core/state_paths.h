#pragma once
// Where the launcher keeps what it remembers between runs: "launcher/state" below the install
// folder (Windows: "launcher\\state").

#include <string>

namespace qm {

struct LauncherConfig;

std::string stateFolder(const LauncherConfig& config);
std::string backupFolder(const LauncherConfig& config);   // state/backup
std::string stagingFolder(const LauncherConfig& config);  // state/cache
// state/preload: objects of the next release, fetched before it is made current.
std::string preloadFolder(const LauncherConfig& config);
std::string changelogCachePath(const LauncherConfig& config);
std::string changelogSeenPath(const LauncherConfig& config);
std::string installedManifestPath(const LauncherConfig& config);
std::string installedManifestSignaturePath(const LauncherConfig& config);
// The upcoming release's manifest and signature as the last pre-load accepted them.
std::string heldUpcomingManifestPath(const LauncherConfig& config);
std::string heldUpcomingSignaturePath(const LauncherConfig& config);
std::string hashCachePath(const LauncherConfig& config);
std::string journalPath(const LauncherConfig& config);

// The same paths below an install folder given on its own (the install engine works on one).
std::string stateFolderIn(const std::string& installDir);
std::string backupFolderIn(const std::string& installDir);
std::string journalPathIn(const std::string& installDir);
// And inside a state folder given on its own.
std::string backupFolderInState(const std::string& stateDir);
std::string journalPathInState(const std::string& stateDir);

}  // namespace qm
