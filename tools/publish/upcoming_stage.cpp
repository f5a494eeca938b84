/*
 * Stages an upcoming release into a channel. The staged release's entry texts and kept delta bases
 * become objects recorded in the release's record entry, all staged objects move into the channel,
 * and then releases.json and the upcoming manifest with its signature are replaced. Each
 * replacement goes through replaceWhole, which writes a hidden temporary beside the target and
 * renames it over the target, so a reader sees either the old file or the new one. The order of
 * the steps makes anything a newer file names exist before that file appears.
 */
#include "tools/publish/upcoming_stage.h"

#include "launcher/update/integrity.h"
#include "tools/publish/channel_files.h"
#include "tools/publish/object_store.h"

namespace fs = std::filesystem;

namespace qm::publish {

// The temporary sits in the same folder as `path`. On a failed rename the temporary is removed,
// and `path` keeps its old bytes.
bool replaceWhole(const fs::path& path, const std::string& bytes, std::string& error) {
    const fs::path temporary =
        path.parent_path() / ("." + path.filename().string() + ".new-" + uniqueSuffix());
    if (!writeWhole(temporary, bytes, error)) {
        return false;
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        error = "cannot write " + path.string() + ": " + ec.message();
        return false;
    }
    return true;
}

namespace {

// Every entry text of the staged release, and the bases its delta/ keeps, become objects.
bool keepDocuments(const fs::path& staging, ObjectStore& objects,
                   std::map<std::string, std::string>& documents, std::string& error) {
    // A document the staging folder lacks is skipped. Each present one is stored by its text, and
    // `documents` maps its name to the hash, e.g. "changelog.json" to the changelog's hash.
    for (const char* name : kReleaseDocuments) {
        std::error_code ec;
        if (!fs::is_regular_file(staging / name, ec)) {
            continue;
        }
        std::string text;
        std::string sha256;
        if (!readWhole(staging / name, text, error) || !objects.storeText(text, sha256, error)) {
            return false;
        }
        documents[name] = sha256;
    }
    const fs::path bases = staging / kKeptBasesFolder;
    std::error_code ec;
    // A missing or unreadable bases folder ends the loop without an error. Only regular files
    // named by a hash are stored, under their own name, and recorded as "delta/bases/<hash>".
    for (fs::directory_iterator it(bases, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!it->is_regular_file(ec) || !isHashText(name)) {
            continue;
        }
        if (!objects.store(it->path(), name, error)) {
            return false;
        }
        documents[kKeptBasesFolder + name] = name;
    }
    return true;
}

}  // namespace

bool stageUpcomingRelease(const fs::path& staging, const fs::path& channel, ReleaseRecord& record,
                          std::string& error) {
    ObjectStore stagedObjects(staging);
    // keepDocuments writes the hashes into the front entry's documents, so releases.json, written
    // below from `record`, carries them.
    if (record.empty() || !record.front().upcoming ||
        !keepDocuments(staging, stagedObjects, record.front().documents, error)) {
        // keepDocuments sets a message when it fails, so an empty error means the record check
        // failed.
        if (error.empty()) {
            error = "the staged release is not first in the record";
        }
        return false;
    }
    std::string manifest;
    std::string signature;
    // Both texts are read before the channel changes, so a missing manifest or signature stops
    // with the channel untouched.
    if (!readWhole(staging / "manifest.json", manifest, error) ||
        !readWhole(staging / "manifest.json.sig", signature, error)) {
        return false;
    }
    // Objects first: what the record and the upcoming manifest name is there before they are.
    ObjectStore objects(channel);
    if (!objects.carryFrom(staging, error) ||
        !replaceWhole(channel / kReleaseRecordName, releaseRecordText(record), error)) {
        return false;
    }
    // The signature first: a launcher that reads the new manifest finds its signature.
    const std::string name = kUpcomingManifestName;
    // The && stops at a failed signature write, so the manifest is then not replaced.
    return replaceWhole(channel / (name + ".sig"), signature, error) &&
           replaceWhole(channel / name, manifest, error);
}

}  // namespace qm::publish
