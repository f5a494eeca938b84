#pragma once
// File names of the launcher's own programs, with the platform's executable suffix.

#include <string>

namespace qm {

inline constexpr const char* kLauncherVersion = "1.0.1";
inline constexpr const char* kLauncherDisplayName = "Quillmere Launcher";

std::string launcherExecutableName();  // "QuillmereLauncher.exe" on Windows
std::string updaterExecutableName();   // "QuillmereUpdater.exe" on Windows
// The headless front-end; its stem differs from the game client's "Quillmere" in more than
// letter case, so the two never name the same file on a case-insensitive file system.
std::string frontEndExecutableName();   // "quillmere-update.exe" on Windows
std::string defaultClientExecutable();  // "Quillmere.exe" on Windows

// True when a relative path names one of the launcher's programs at the top of the install
// folder (the launcher, the updater, the front-end), in any ASCII letter case, with '\\' or '/'
// and any leading "./". None of them is ever the game: the game's updates do not touch them and
// Play does not start them.
bool namesLauncherProgram(const std::string& relativePath);

}  // namespace qm
