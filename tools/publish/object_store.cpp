/*
 * Keeps a content-addressed folder of objects under a channel, each file named by its SHA-256.
 * Writers check the name first, so an existing object is never rewritten. They prefer hard links
 * to avoid copies; otherwise they write a hidden temporary beside the target and move it in with
 * placeNew, which first tries a link that cannot replace an existing object. storeShared also
 * turns the source file into a link to its object, storeText stores a text under its own hash, and
 * carryFrom brings finished objects over from an earlier channel.
 */
#include "tools/publish/object_store.h"

#include "launcher/update/integrity.h"
#include "launcher/update/manifest_payload.h"
#include "tools/publish/channel_files.h"
#include "tools/publish/digest.h"

namespace fs = std::filesystem;

namespace qm::publish {

namespace {

bool isRegularFile(const fs::path& path) {
    std::error_code ec;
    // symlink_status is used so that a symbolic link is not taken for an object, even when it
    // points to a regular file; an error counts as absent.
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

bool makeFolder(const fs::path& folder, std::string& error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        error = "cannot create " + folder.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

fs::path ObjectStore::pathOf(const std::string& sha256) const {
    return channel_ / objectPath(kObjectsFolder, sha256);
}

bool ObjectStore::has(const std::string& sha256) const {
    return isRegularFile(pathOf(sha256));
}

// A link to the final name fails when the name exists, where a rename would replace it.
bool ObjectStore::placeNew(const fs::path& temporary, const fs::path& target, std::string& error) {
    std::error_code ec;
    fs::create_hard_link(temporary, target, ec);
    std::error_code ignored;
    // When the link failed because another writer already placed the object, that object is kept
    // and this call succeeds.
    if (ec && !isRegularFile(target)) {
        // No links on this file system: the rename is safe while the name is free.
        ec.clear();
        fs::rename(temporary, target, ec);
    }
    // The temporary is removed in every case: after a link, the object holds the other name, and
    // after a rename, the temporary no longer exists.
    fs::remove(temporary, ignored);
    if (ec && !isRegularFile(target)) {
        error = "cannot store the object " + target.string() + ": " + ec.message();
        return false;
    }
    return true;
}

bool ObjectStore::store(const fs::path& file, const std::string& sha256, std::string& error) {
    const fs::path target = pathOf(sha256);
    // An existing object is taken to match its hash, so it is neither checked nor rewritten.
    if (isRegularFile(target)) {
        return true;
    }
    if (!makeFolder(target.parent_path(), error)) {
        return false;
    }
    std::error_code ec;
    fs::create_hard_link(file, target, ec);
    // A link shares the source's contents without copying; the copy path runs only when linking
    // fails and no object appeared meanwhile.
    if (!ec || isRegularFile(target)) {
        return true;
    }
    const fs::path temporary = target.parent_path() / ("." + sha256 + ".new-" + uniqueSuffix());
    fs::copy_file(file, temporary, ec);
    if (ec) {
        error = "cannot copy " + file.string() + " to " + temporary.string() + ": " + ec.message();
        return false;
    }
    return placeNew(temporary, target, error);
}

bool ObjectStore::storeShared(const fs::path& file, const std::string& sha256, std::string& error) {
    if (!store(file, sha256, error)) {
        return false;
    }
    const fs::path object = pathOf(sha256);
    std::error_code ec;
    // Nothing is left to do when the file already is the object, for example after store linked
    // it; when equivalence cannot be checked, the file is left as it is.
    if (fs::equivalent(file, object, ec) || ec) {
        return true;
    }
    // Linked beside the file, then renamed over it: the name is never missing.
    const fs::path temporary = file.parent_path() / ("." + sha256 + ".link-" + uniqueSuffix());
    fs::create_hard_link(object, temporary, ec);
    if (ec) {
        return true;  // no links here: the file keeps its own copy
    }
    fs::rename(temporary, file, ec);
    if (ec) {
        std::error_code ignored;
        // On failure, the extra link is removed so that no stray temporary is left beside the
        // file.
        fs::remove(temporary, ignored);
        error = "cannot link " + file.string() + " to its object: " + ec.message();
        return false;
    }
    return true;
}

bool ObjectStore::storeText(const std::string& text, std::string& sha256, std::string& error) {
    // The hash is of the text itself, so equal texts share one object, and the caller gets the
    // name even when the object already existed.
    sha256 = sha256Hex(text);
    const fs::path target = pathOf(sha256);
    if (isRegularFile(target)) {
        return true;
    }
    if (!makeFolder(target.parent_path(), error)) {
        return false;
    }
    const fs::path temporary = target.parent_path() / ("." + sha256 + ".new-" + uniqueSuffix());
    // writeWhole fills the temporary first, so the final name appears only with complete contents.
    return writeWhole(temporary, text, error) && placeNew(temporary, target, error);
}

bool ObjectStore::carryFrom(const fs::path& previousChannel, std::string& error) {
    const fs::path folder = previousChannel / kObjectsFolder;
    std::error_code ec;
    // A missing objects folder in the earlier channel is not an error: there is nothing to carry.
    if (!fs::is_directory(folder, ec)) {
        return true;
    }
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only finished objects: a temporary of an interrupted run is never carried on.
        if (!it->is_regular_file(ec) || !isHashText(name)) {
            continue;
        }
        // Each object is stored under its file name, taken as its hash without rehashing; because
        // store links when it can, carrying makes no copy on the same file system.
        if (!store(it->path(), name, error)) {
            return false;
        }
    }
    if (ec) {
        error = "cannot read " + folder.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace qm::publish
