/*
 * Helpers for the journal's apply and rollback. makeFolders uses parentFolderOf to climb to an
 * existing folder, then creates each level on the way back down. moveOrCopy moves a file, or
 * copies it and deletes the source.
 */
#include "launcher/install/install_files.h"

#include "launcher/core/paths.h"
#include "launcher/platform/files.h"

namespace qm {

std::string parentFolderOf(const std::string& path) {
    return pathToUtf8(pathFromUtf8(path).parent_path());
}

bool makeFolders(const std::string& folder) {
    if (folder.empty() || os::isDirectory(folder)) {
        return true;
    }
    const std::string parent = parentFolderOf(folder);
    // At a root, the parent equals the folder itself, which ends the recursion.
    if (parent != folder && !makeFolders(parent)) {
        return false;
    }
    // If another process created the folder first, it still counts as a success.
    return os::createDirectory(folder) || os::isDirectory(folder);
}

bool moveOrCopy(const std::string& from, const std::string& to, unsigned moveFlags) {
    bool moved = false;
    if (os::moveFile(from, to, moveFlags, moved)) {
        return true;
    }
    if (moved || os::entryType(from) == os::EntryType::Link) {
        return false;
    }
    if (!os::copyFile(from, to, false)) {
        return false;
    }
    // The result comes from the copy; a source left behind does not make the call fail.
    os::deleteFile(from);
    return true;
}

}  // namespace qm
