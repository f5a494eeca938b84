#include "launcher/platform/instance_folder_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "launcher/platform/unique_fd_posix.h"

namespace qm::os {

namespace {

// The folder itself, never a link in its place.
UniqueFd openFolder(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// A real folder (not a link) of this user that no one else can write to.
bool isPrivateFolder(const std::string& path) {
    if (path.empty() || path[0] != '/') {
        return false;
    }
    const UniqueFd dir = openFolder(path);
    struct stat info {};
    return dir.get() >= 0 && ::fstat(dir.get(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string sharedTempFolder(const std::string& folder, bool create, std::string& error) {
    if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "Cannot create the lock folder " + folder + ": " + std::strerror(errno);
        return "";
    }
    const UniqueFd dir = openFolder(folder);
    if (dir.get() < 0) {
        error = errno == ENOENT ? "The lock folder " + folder + " does not exist"
                                : "The lock folder " + folder + " is not a folder of its own (" +
                                      std::strerror(errno) + ")";
        return "";
    }
    struct stat info {};
    if (::fstat(dir.get(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = "The lock folder " + folder + " cannot be examined";
        return "";
    }
    if (info.st_uid != ::getuid()) {
        // Made by someone else first: using it would let them hold or fake the lock.
        error = "The lock folder " + folder +
                " belongs to another user; remove it, or set XDG_RUNTIME_DIR to a folder of "
                "your own";
        return "";
    }
    // The temporary folder is sticky, so once this folder is ours and closed to others, no one
    // else can replace it or anything in it.
    if ((info.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0) {
        error =
            "Cannot close the lock folder " + folder + " to other users: " + std::strerror(errno);
        return "";
    }
    return folder;
}

}  // namespace

LockFolderPlaces defaultLockFolderPlaces() {
    const std::string uid = std::to_string(::getuid());
    const char* xdg = ::getenv("XDG_RUNTIME_DIR");
    return {xdg != nullptr ? xdg : "", "/run/user/" + uid, "/tmp/quillmere-" + uid};
}

std::string lockFolder(const LockFolderPlaces& places, bool create, std::string& error) {
    for (const std::string* runtime : {&places.runtimeDir, &places.userRuntimeDir}) {
        if (isPrivateFolder(*runtime)) {
            return *runtime;
        }
    }
    return sharedTempFolder(places.sharedTempDir, create, error);
}

}  // namespace qm::os
