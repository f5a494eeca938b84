/*
 * Turns the raw arguments into options and paths: each option's value is found by name, folder
 * values are made absolute and trimmed, and the install folder's fixed layout is built by joining
 * names. ownFolder gives a default folder from the executable's own path, processed the same way
 * as "--dir".
 */
#include "updater_options.h"

#include "updater_os.h"

namespace qm::updater {

namespace {

// The value of the first matching option, or nothing. The last argument cannot be an option
// with a value, so the search stops before it.
const NativeString* optionValue(const std::vector<NativeString>& arguments,
                                const NativeChar* name) {
    // Index 0 is the program name; with {prog, "--dir"} the loop never runs, so an option with no
    // following value reads as missing.
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
        if (optionNameEquals(arguments[i], name)) {
            return &arguments[i + 1];
        }
    }
    return nullptr;
}

NativeString withoutTrailingSeparators(NativeString path) {
    // Stops at kRootLength so a root keeps its separator: "/opt/q//" becomes "/opt/q", while "/"
    // stays "/".
    while (path.size() > kRootLength && isSeparator(path.back())) {
        path.pop_back();
    }
    return path;
}

NativeString joined(const NativeString& folder, const NativeChar* tail) {
    NativeString path = folder;
    // Adds a separator only when none ends the folder, so "/" + "launcher" gives "/launcher".
    if (path.empty() || !isSeparator(path.back())) {
        path += kSeparator;
    }
    return path + tail;
}

}  // namespace

NativeString folderArgument(const NativeString& path) {
    if (path.empty()) {
        return {};
    }
    return withoutTrailingSeparators(absolutePath(path));
}

UpdaterOptions readOptions(const std::vector<NativeString>& arguments) {
    UpdaterOptions options;
    if (const NativeString* value = optionValue(arguments, QM_NATIVE("--dir"))) {
        options.dir = folderArgument(*value);
    }
    if (const NativeString* value = optionValue(arguments, QM_NATIVE("--new"))) {
        options.newPath = folderArgument(*value);
    }
    if (const NativeString* value = optionValue(arguments, QM_NATIVE("--sha256"))) {
        options.sha256 = lowercase(*value);
    }
    if (const NativeString* value = optionValue(arguments, QM_NATIVE("--pid"))) {
        // Text that is not a number gives pid 0.
        options.pid = parseUnsignedDecimal(*value);
    }
    return options;
}

NativeString ownFolder() {
    const NativeString executable = ownExecutablePath();
    std::size_t cut = executable.size();
    // Scans back to just after the last separator.
    while (cut > 0 && !isSeparator(executable[cut - 1])) {
        --cut;
    }
    if (cut == 0) {
        return {};
    }
    // Drops the last separator: "/opt/q/updater" gives "/opt/q"; "/updater" gives "", which is
    // handled below.
    NativeString folder = executable.substr(0, cut - 1);
    // An executable in a root folder: keep the root's separator ("C:" alone would name the
    // drive's working folder, and "" nothing at all).
    if (folder.empty() || folder.back() == QM_NATIVE(':')) {
        folder = executable.substr(0, cut);
    }
    return folderArgument(folder);
}

UpdaterPaths updaterPaths(const NativeString& installFolder) {
    UpdaterPaths paths;
    const NativeString launcherName = kLauncherFileName;
    paths.launcherFolder = joined(installFolder, QM_NATIVE("launcher"));
    paths.stateFolder = joined(paths.launcherFolder, QM_NATIVE("state"));
    paths.logFile = joined(paths.stateFolder, QM_NATIVE("updater.log"));
    paths.currentLauncher = joined(installFolder, kLauncherFileName);
    paths.previousLauncher = joined(paths.stateFolder, (launcherName + QM_NATIVE(".old")).c_str());
    paths.stagedLauncher = joined(paths.stateFolder, (launcherName + QM_NATIVE(".new")).c_str());
    return paths;
}

}  // namespace qm::updater
