/*
 * Walks a game build folder recursively, or a launcher folder one level deep, and turns each
 * regular file into a SourceFile with its '/'-separated path relative to the folder, its source
 * path, size and execute bit. readEntry fills these fields for both scans. scanGameFolder then
 * refuses anything a manifest may not hold, naming the path, and leaves out protected paths and
 * the launcher's programs with a warning. A case-folded map catches two paths that differ only in
 * letter case. Both scans clear `out` first and sort it by path bytes, so the result does not
 * depend on directory order.
 */
#include "tools/publish/source_scan.h"

#include "launcher/core/names.h"
#include "launcher/core/paths.h"
#include "launcher/core/text.h"

#include <algorithm>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace qm::publish {

namespace {

// Any one of the three execute bits counts, so a file that only its group may execute is still
// marked executable.
bool hasExecuteBit(const fs::file_status& status) {
    const fs::perms p = status.permissions();
    return (p & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
           fs::perms::none;
}

// Only a suffix shorter than the whole name is cut: "game.exe" becomes "game", while ".exe" alone
// stays ".exe". Callers lower-case first, so "Game.EXE" is cut too.
std::string stripExe(const std::string& lowered) {
    const std::string suffix = ".exe";
    if (lowered.size() > suffix.size() &&
        lowered.compare(lowered.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return lowered.substr(0, lowered.size() - suffix.size());
    }
    return lowered;
}

// Fills path and sourcePath for every entry, so callers can name even a non-regular one in a
// warning, but fills size and the execute bit only for regular files. A status that cannot be read
// makes the entry count as not regular rather than as an error. Returns false only when a regular
// file's size cannot be read.
bool readEntry(const fs::directory_entry& entry, const fs::path& root, SourceFile& file,
               bool& regular, std::string& error) {
    std::error_code ec;
    const fs::file_status status = entry.status(ec);
    regular = !ec && fs::is_regular_file(status);
    // lexically_relative works on the path text without touching the disk, and generic_string
    // gives '/' separators on every platform: root "C:\game" and entry "C:\game\data\a.pak" give
    // "data/a.pak".
    file.path = entry.path().lexically_relative(root).generic_string();
    file.sourcePath = entry.path().string();
    if (!regular) {
        return true;
    }
    file.size = entry.file_size(ec);
    if (ec) {
        error = "cannot read " + file.path + ": " + ec.message();
        return false;
    }
    file.executable = hasExecuteBit(status);
    return true;
}

}  // namespace

// Compares the lowered path, with one trailing ".exe" cut, against each of the three program names
// treated the same way, so "Launcher.EXE" and "launcher" both match a name "launcher.exe".
bool isLauncherProgramName(const std::string& relativePath) {
    const std::string name = stripExe(asciiLower(relativePath));
    return name == stripExe(asciiLower(launcherExecutableName())) ||
           name == stripExe(asciiLower(updaterExecutableName())) ||
           name == stripExe(asciiLower(frontEndExecutableName()));
}

bool scanGameFolder(const std::string& folder, std::vector<SourceFile>& out, std::ostream& warnings,
                    std::string& error) {
    out.clear();
    std::error_code ec;
    const fs::path root(folder);
    if (!fs::is_directory(root, ec)) {
        error = "the game folder " + folder + " is not a folder";
        return false;
    }
    // With directory_options::none, symlinked folders are not descended into, and an unreadable
    // subfolder fails the iteration instead of being skipped.
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec) {
        error = "cannot read the game folder " + folder + ": " + ec.message();
        return false;
    }
    std::map<std::string, std::string> byLowerPath;
    // increment(ec) records a failure instead of throwing; the loop then breaks, and the check
    // after it turns ec into an error.
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            break;
        }
        SourceFile file;
        bool regular = false;
        if (!readEntry(*it, root, file, regular, error)) {
            return false;
        }
        if (!regular) {
            // Folders pass silently. Anything else that is not regular, such as a device or a
            // broken link whose status cannot be read, is reported and left out rather than
            // failing the scan.
            if (!it->is_directory(ec)) {
                warnings << "warning: left out (not a regular file): " << file.path << "\n";
            }
            continue;
        }
        // A path the normalizer would rewrite is refused rather than rewritten, so the manifest
        // path always equals the file's relative path.
        const std::string normalized = normalizeRelativePath(file.path);
        if (normalized != file.path || !isSafeRelativePath(file.path)) {
            error = "unsafe path, the launcher would refuse it: " + file.path;
            return false;
        }
        // The lowered path serves both the reserved-folder test and the case map, so "_Bundles/x"
        // is refused as well.
        const std::string lower = asciiLower(file.path);
        if (lower.rfind("_bundles/", 0) == 0) {
            // The files/ folder keeps the bundles there; a game file could be overwritten.
            error = "the folder _bundles is reserved for bundles: " + file.path;
            return false;
        }
        // Left-out files are dropped before the size and case checks, so they can never make the
        // scan fail.
        if (isProtectedPath(file.path)) {
            warnings << "warning: left out (player data or launcher state, never updated): "
                     << file.path << "\n";
            continue;
        }
        if (isLauncherProgramName(file.path)) {
            warnings << "warning: left out (a program of the launcher, never taken from the game's "
                        "files): "
                     << file.path << "\n";
            continue;
        }
        if (file.size > kMaxFileSize) {
            error = "file larger than 1e12 bytes: " + file.path;
            return false;
        }
        // The map keeps the first spelling seen under its lowered key. For example, "Data/A.pak"
        // and then "data/a.pak" both lower to "data/a.pak"; the second emplace fails, and the
        // message names both spellings.
        const auto [found, inserted] = byLowerPath.emplace(lower, file.path);
        if (!inserted) {
            error = "two paths differ only in letter case: " + found->second + " and " + file.path;
            return false;
        }
        out.push_back(std::move(file));
    }
    if (ec) {
        error = "cannot read the game folder " + folder + ": " + ec.message();
        return false;
    }
    // A folder whose every file was left out counts as empty too.
    if (out.empty()) {
        error = "the game folder " + folder + " holds no files to publish";
        return false;
    }
    // std::string's operator< compares bytes, so "B.txt" sorts before "a.txt".
    std::sort(out.begin(), out.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    return true;
}

// Looks only at the folder's own entries, not below them, and keeps regular files named like one
// of the launcher's programs. Everything else is ignored without a warning, and none of the game
// scan's path or size rules apply.
bool scanLauncherFolder(const std::string& folder, std::vector<SourceFile>& out,
                        std::string& error) {
    out.clear();
    std::error_code ec;
    const fs::path root(folder);
    fs::directory_iterator it(root, ec);
    if (ec) {
        error = "cannot read the launcher folder " + folder + ": " + ec.message();
        return false;
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            break;
        }
        SourceFile file;
        bool regular = false;
        if (!readEntry(*it, root, file, regular, error)) {
            return false;
        }
        if (regular && isLauncherProgramName(file.path)) {
            out.push_back(std::move(file));
        }
    }
    if (ec) {
        error = "cannot read the launcher folder " + folder + ": " + ec.message();
        return false;
    }
    // The list is empty when no program name is found directly in the folder.
    if (out.empty()) {
        error = "the launcher folder " + folder + " holds neither " + launcherExecutableName() +
                " nor " + updaterExecutableName();
        return false;
    }
    std::sort(out.begin(), out.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    return true;
}

}  // namespace qm::publish
