#include "launcher/install/game_removal.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "launcher/core/file_io.h"
#include "launcher/core/names.h"
#include "launcher/core/paths.h"
#include "launcher/core/state_paths.h"
#include "launcher/install/update_journal.h"
#include "launcher/platform/files.h"
#include "launcher/update/manifest.h"

namespace qm {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kManifestSizeCap = 64ull * 1024 * 1024;

// The launcher's records in the install folder itself; the state folder goes as a whole.
constexpr const char* kRecordFiles[] = {"launcher.log", "launcher.log.old", "version.json"};

// A listed path that this removal may touch: below the install folder by the manifest rule, and
// none of the files that an update never places.
bool mayRemoveListed(const std::string& relativePath) {
    return isSafeRelativePath(relativePath) && !isProtectedPath(relativePath) &&
           !namesLauncherProgram(relativePath);
}

// Removes the file when it is one the update could have placed: a regular file (not a folder,
// not a link, which the player made) whose folder, with every link in it followed, lies inside
// the install folder. Returns whether something was removed.
bool removeListedFile(const std::string& installDir, const std::string& target,
                      const std::string& listedPath, GameRemovalReport& report) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(pathFromUtf8(target), ec);
    if (ec || !fs::is_regular_file(status) || !isEntryStrictlyInside(installDir, target)) {
        return false;
    }
    if (!fs::remove(pathFromUtf8(target), ec) || ec) {
        report.notRemoved.push_back(listedPath + ": " +
                                    (ec ? ec.message() : std::string("it could not be removed")));
        return false;
    }
    ++report.removedFiles;
    return true;
}

// Removes each folder that holds nothing any more, and then its parents while they are empty,
// up to (not including) the install folder.
void removeEmptiedFolders(const std::string& installDir, const std::set<std::string>& folders) {
    for (std::string folder : folders) {
        // removeDirectory takes only an empty folder, never a link to one.
        while (isStrictlyInside(installDir, folder) && os::removeDirectory(folder)) {
            folder = pathToUtf8(pathFromUtf8(folder).parent_path());
        }
    }
}

void removeLauncherRecords(const LauncherConfig& config) {
    removePathTree(stateFolder(config));
    for (const char* name : kRecordFiles) {
        os::deleteFile(joinPath(config.installDir, name));
    }
    os::removeDirectory(joinPath(config.installDir, "launcher"));  // when nothing else is in it
}

// The installed manifest; false with `report.problem` set when it exists but cannot be used.
// A missing one leaves `manifest` without files.
bool readInstalledManifest(const LauncherConfig& config, Manifest& manifest,
                           GameRemovalReport& report) {
    const std::string path = installedManifestPath(config);
    if (!os::isRegularFile(path)) {
        return true;
    }
    std::string text;
    std::string error;
    if (!readFile(path, text, kManifestSizeCap) || !parseManifest(text, manifest, error)) {
        report.problem = "The list of installed game files (" + displayPath(path) +
                         ") could not be read" + (error.empty() ? "" : " (" + error + ")") + ".";
        return false;
    }
    return true;
}

}  // namespace

bool removeInstalledGame(const LauncherConfig& config, GameRemovalReport& report) {
    report = GameRemovalReport{};
    if (config.installDir.empty()) {
        report.problem = "The install folder is unknown.";
        return false;
    }
    if (os::isRegularFile(journalPathIn(config.installDir))) {
        UpdateTransaction transaction(config.installDir);
        std::string error;
        if (!rollbackInterruptedUpdate(transaction, error)) {
            report.problem = "An interrupted update could not be rolled back (" + error + ").";
            return false;
        }
    }
    Manifest manifest;
    if (!readInstalledManifest(config, manifest, report)) {
        return false;
    }

    std::set<std::string> touchedFolders;
    for (const ManifestFile& file : manifest.files) {
        const std::string relative = normalizeRelativePath(file.path);
        if (!mayRemoveListed(relative)) {
            continue;
        }
        const std::string target = joinPath(config.installDir, relative);
        if (removeListedFile(config.installDir, target, file.path, report)) {
            touchedFolders.insert(pathToUtf8(pathFromUtf8(target).parent_path()));
        }
    }
    removeEmptiedFolders(config.installDir, touchedFolders);

    if (!report.notRemoved.empty()) {
        return false;
    }
    removeLauncherRecords(config);
    return true;
}

}  // namespace qm
