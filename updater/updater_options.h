#pragma once
// The updater's command line: "--dir", "--pid", "--new" and "--sha256", each followed by its value,
// and the paths that follow from the install folder.

#include <vector>

#include "native_text.h"

namespace qm::updater {

struct UpdaterOptions {
    NativeString dir;      // absolute, without trailing separators; empty when missing
    NativeString newPath;  // processed like dir
    NativeString sha256;   // lowercased
    unsigned long pid = 0;
};

// Reads the options from the arguments (program name first). Names ignore letter case, the first
// match wins, and an option given as the very last argument has no value.
UpdaterOptions readOptions(const std::vector<NativeString>& arguments);

// A path made absolute, then stripped of trailing separators down to a root ("C:\" or "/");
// empty when the path is empty or cannot be made absolute.
NativeString folderArgument(const NativeString& path);

// The folder of the updater's own executable, processed like "--dir"; empty when unknown.
NativeString ownFolder();

struct UpdaterPaths {
    NativeString launcherFolder;  // D + "\launcher"
    NativeString stateFolder;     // D + "\launcher\state"
    NativeString logFile;         // state folder + "\updater.log"
    NativeString currentLauncher;
    NativeString previousLauncher;  // state folder + launcher name + ".old"
    NativeString stagedLauncher;    // state folder + launcher name + ".new"
};

// The paths below the install folder D, formed by concatenation; a root folder ("C:\", "/")
// does not get a second separator.
UpdaterPaths updaterPaths(const NativeString& installFolder);

}  // namespace qm::updater
