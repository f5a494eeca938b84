#pragma once
// Path joining, folder creation and the rules for relative paths that come from outside
// (settings, manifests). Paths are UTF-8; the native separator is '\\' on Windows, '/' elsewhere.

#include <filesystem>
#include <string>

namespace qm {

// A path object from UTF-8 text and back, without exceptions: invalid UTF-8 becomes U+FFFD on
// Windows and stays as raw bytes elsewhere; the text ends at its first NUL byte.
std::filesystem::path pathFromUtf8(const std::string& text);
std::string pathToUtf8(const std::filesystem::path& path);

// Appends `second` to `base` by the standard path-append rule, then normalises lexically
// (native separators, repeated separators collapsed, "." removed, ".." applied). No disk access.
std::string joinPath(const std::string& base, const std::string& second);

// A path as the platform shows it to a person, in messages and log lines: '/' becomes the native
// separator ('\\' on Windows). Manifest paths keep their '/' everywhere else.
std::string displayPath(const std::string& path);

// Creates the folder and its missing parents; true when the path is a folder afterwards.
bool ensureDirectory(const std::string& path);
// ensureDirectory of the parent; a path without a parent gives true.
bool ensureParentDirectory(const std::string& path);
// Removes a file or a whole folder tree; true when nothing is left (also when nothing was there).
bool removePathTree(const std::string& path);

// Full path of the running executable; empty on failure.
std::string executablePath();
// Folder of the running executable with a trailing separator; empty on failure.
std::string installFolder();
// The same for a given executable path: its parent folder with a trailing separator, or empty.
std::string installFolderOf(const std::string& executable);

// '\\' becomes '/', then leading "./" pairs are removed.
std::string normalizeRelativePath(const std::string& path);
// The safe-relative-path rule for every relative path received from outside.
bool isSafeRelativePath(const std::string& path);
// True when `path` lies below `folder` (not equal to it). Letter case is folded where the
// file system folds it (Windows) and compared exactly elsewhere.
bool isStrictlyInside(const std::string& folder, const std::string& path);
// The same for the entry `path` names itself: a final symbolic link is not followed, since
// moving, deleting or replacing the entry acts on the link, not on what it points to.
bool isEntryStrictlyInside(const std::string& folder, const std::string& path);
// Player data and launcher state that an update never creates, replaces or removes.
bool isProtectedPath(const std::string& relativePath);
// A folder (relative path) that an update never removes, even when it emptied it: a protected
// path, a protected folder, or a folder that holds one ("launcher" holds "launcher/state").
bool isProtectedFolder(const std::string& relativeFolder);

}  // namespace qm
