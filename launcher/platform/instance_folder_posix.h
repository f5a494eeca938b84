#pragma once
// Where this user's single-instance lock lives on POSIX: a folder that no other user can have
// made or can write to, so no one else can take the lock's name first or keep it from being
// taken.

#include <string>

namespace qm::os {

// The places tried, in order. Empty entries are skipped.
struct LockFolderPlaces {
    std::string runtimeDir;      // $XDG_RUNTIME_DIR
    std::string userRuntimeDir;  // /run/user/<uid>, made by the system for the user
    std::string sharedTempDir;   // /tmp/quillmere-<uid>, made by the launcher when missing
};

LockFolderPlaces defaultLockFolderPlaces();

// The first runtime folder that is a real folder (not a link) of this user that others cannot
// write to; else the shared-temp folder, made with mode 0700 when missing and `create` is set,
// used only when it is a real folder of this user (then closed to others if it was not). Empty
// with the reason in `error` when none of them can be used.
std::string lockFolder(const LockFolderPlaces& places, bool create, std::string& error);

}  // namespace qm::os
