/*
 * Keeps a store of payloads for an upcoming release, fetched ahead of the update, and hands them
 * to the install plan when the update runs. objectsToPreload picks one object to fetch for each
 * changed file. keepCompletedParts turns finished .part files into objects and totals the bytes
 * already held. pruneStore deletes whatever a keep set no longer names. takeFromStore stages
 * stored objects into the plan's part files and finishes them as downloads. Objects lie under a
 * folder named after the first two characters of their hash, with ".part" appended while
 * incomplete.
 */
#include "launcher/update/preload_store.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "launcher/core/log.h"
#include "launcher/core/paths.h"
#include "launcher/core/text.h"
#include "launcher/platform/files.h"
#include "launcher/update/download_engine.h"
#include "launcher/update/integrity.h"
#include "launcher/update/manifest_payload.h"

namespace qm {

namespace {

constexpr const char* kPartSuffix = ".part";

// The copy of a file that costs the fewest bytes.
PayloadKind smallestPayload(const ManifestFile& file) {
    // Ties keep the earlier kind: with the file at 100 bytes and both copies at 40, the .zst copy
    // wins because the .lzma copy is not strictly smaller.
    PayloadKind best = PayloadKind::Plain;
    for (const PayloadKind kind : {PayloadKind::Zstd, PayloadKind::Lzma}) {
        const std::uint64_t size = payloadSize(file, kind);
        if (size != 0 && size < payloadSize(file, best)) {
            best = kind;
        }
    }
    return best;
}

// Moves the stored object into the item's part file (copies it when `keepObject`: another item
// takes it too) and finishes it as a download; false (with the part and the staged file deleted)
// when it does not verify.
bool stageObject(const std::string& object, const std::string& partPath,
                 const InstallPlanItem& item, const std::atomic<bool>& stopFlag, bool patch,
                 PayloadKind kind, bool keepObject) {
    if (!ensureParentDirectory(partPath)) {
        return false;
    }
    const bool placed = keepObject ? os::copyFile(object, partPath, false)
                                   : os::moveFile(object, partPath, os::MoveReplaceExisting);
    if (!placed) {
        return false;
    }
    bool ok = false;
    if (patch) {
        std::string reason;
        ok = finishPatchedItem(item, stopFlag, std::string(), reason);
    } else {
        ok = finishDownloadedItem(item, stopFlag, std::string(), kind);
    }
    if (!ok) {
        // A plain payload is its own staged file, and a copy that failed its hash is left by
        // the finish: neither may be resumed from.
        os::deleteFile(partPath);
        os::deleteFile(item.stagedPath);
        // After a stop the failure may come from the stop rather than the bytes, so the object is
        // kept; without keepObject the object was moved and is already gone.
        if (keepObject && !stopFlag.load()) {
            os::deleteFile(object);  // what failed here fails for every file
        }
    }
    return ok;
}

}  // namespace

std::vector<PreloadObject> objectsToPreload(const Manifest& upcoming, const Manifest& installed) {
    std::map<std::string, const ManifestFile*> installedByPath;
    for (const ManifestFile& file : installed.files) {
        installedByPath.emplace(file.path, &file);
    }
    std::vector<PreloadObject> objects;
    std::unordered_set<std::string> seen;
    // Objects are deduplicated by hash, so two files with the same content yield one object
    // carrying the name of the first.
    const auto add = [&](const std::string& sha256, std::uint64_t size, std::string name) {
        if (seen.insert(sha256).second) {
            objects.push_back({sha256, size, std::move(name)});
        }
    };
    for (const ManifestFile& file : upcoming.files) {
        const auto found = installedByPath.find(file.path);
        const ManifestFile* current = found == installedByPath.end() ? nullptr : found->second;
        // A file whose installed hash already matches needs nothing.
        if (current != nullptr && current->sha256 == file.sha256) {
            continue;
        }
        // A patch is taken only when its base is exactly the installed file's hash; a file new to
        // the release always gets a full payload.
        const auto patch =
            current == nullptr
                ? file.patches.end()
                : std::find_if(file.patches.begin(), file.patches.end(),
                               [&](const ManifestPatch& p) { return p.from == current->sha256; });
        if (patch != file.patches.end()) {
            add(patch->sha256, patch->size, file.path + ".patch");
            continue;
        }
        const PayloadKind kind = smallestPayload(file);
        add(payloadSha256(file, kind), payloadSize(file, kind), file.path + payloadSuffix(kind));
    }
    return objects;
}

std::unordered_set<std::string> payloadHashes(const Manifest& manifest) {
    std::unordered_set<std::string> hashes;
    // Collects every hash forEachPayload visits, copies and patches included, so repeated hashes
    // collapse into one entry.
    forEachPayload(manifest,
                   [&](const std::string& sha256, const std::string&) { hashes.insert(sha256); });
    return hashes;
}

std::string storedObjectPath(const std::string& store, const std::string& sha256) {
    return joinPath(store, sha256.substr(0, 2) + "/" + sha256);
}

std::string storedPartPath(const std::string& store, const std::string& sha256) {
    return storedObjectPath(store, sha256) + kPartSuffix;
}

std::uint64_t keepCompletedParts(const std::string& store,
                                 const std::vector<PreloadObject>& objects) {
    std::uint64_t held = 0;
    for (const PreloadObject& object : objects) {
        const std::string path = storedObjectPath(store, object.sha256);
        // A finished object counts at its listed size without being hashed again.
        if (os::isRegularFile(path)) {
            held += object.size;
            continue;
        }
        const std::string part = storedPartPath(store, object.sha256);
        os::FileAttributes attributes;
        if (!os::queryFileAttributes(part, attributes) || attributes.isDirectory) {
            continue;
        }
        // A part shorter than expected counts as progress, so for a 1000-byte object a 400-byte
        // part adds 400. A part of full size or more is hashed and, if it matches, renamed into
        // the object; otherwise it is deleted.
        if (attributes.size < object.size) {
            held += attributes.size;
            continue;
        }
        if (fileHasSizeAndHash(part, object.size, object.sha256, std::string()) &&
            os::moveFile(part, path, os::MoveReplaceExisting)) {
            held += object.size;
        } else {
            os::deleteFile(part);
        }
    }
    return held;
}

std::size_t pruneStore(const std::string& store, const std::unordered_set<std::string>& keep) {
    std::vector<os::FolderEntry> folders;
    if (!os::listFolder(store, folders)) {
        return 0;
    }
    std::size_t removed = 0;
    for (const os::FolderEntry& folder : folders) {
        const std::string folderPath = joinPath(store, folder.name);
        std::vector<os::FolderEntry> entries;
        // A top-level entry that is not a folder, or a folder that cannot be listed, is removed
        // whole and counts as one removal.
        if (folder.type != os::EntryType::Directory || !os::listFolder(folderPath, entries)) {
            removed += removePathTree(folderPath) ? 1 : 0;
            continue;
        }
        for (const os::FolderEntry& entry : entries) {
            std::string sha256 = entry.name;
            // A ".part" name is judged by the hash in front of the suffix, so an unfinished
            // download of a kept object survives.
            if (sha256.ends_with(kPartSuffix)) {
                sha256.resize(sha256.size() - std::string(kPartSuffix).size());
            }
            // The entry must also sit in the folder named after the first two characters of its
            // hash.
            const bool wanted = entry.type == os::EntryType::File && isHashText(sha256) &&
                                sha256.compare(0, 2, folder.name) == 0 && keep.count(sha256) != 0;
            if (!wanted && removePathTree(joinPath(folderPath, entry.name))) {
                ++removed;
            }
        }
        os::removeDirectory(folderPath);  // only when it became empty
    }
    return removed;
}

PreloadTaken takeFromStore(const std::string& store, const std::vector<InstallPlanItem>& plan,
                           const std::atomic<bool>& stopFlag) {
    PreloadTaken taken;
    if (!os::isDirectory(store)) {
        return taken;
    }
    struct Candidate {
        std::string sha256;
        std::string partPath;
        bool patch;
        PayloadKind kind;
    };
    const auto candidatesOf = [](const InstallPlanItem& item) {
        std::vector<Candidate> candidates;
        // Candidates are tried in order: the patch, then the .zst copy, the .lzma copy and the
        // file itself, each form only when its size is nonzero.
        if (item.patch) {
            candidates.push_back(
                {item.patch->sha256, patchPartPathOf(item), true, PayloadKind::Plain});
        }
        for (const PayloadKind kind : {PayloadKind::Zstd, PayloadKind::Lzma, PayloadKind::Plain}) {
            if (payloadSize(item.file, kind) != 0) {
                candidates.push_back(
                    {payloadSha256(item.file, kind), partPathOf(item, kind), false, kind});
            }
        }
        return candidates;
    };
    const auto wanted = [](const InstallPlanItem& item) {
        // An item whose staged file already exists is left alone, so a second run does not redo
        // it.
        return item.action == InstallAction::Download && !os::isRegularFile(item.stagedPath);
    };
    // Files with the same content share one stored object: each but the last that may take it
    // gets a copy.
    std::unordered_map<std::string, std::size_t> usesLeft;
    // usesLeft counts, for each hash, the items that could take it, counting each item once
    // however many of its candidates share that hash.
    for (const InstallPlanItem& item : plan) {
        if (wanted(item)) {
            std::unordered_set<std::string> own;
            for (const Candidate& candidate : candidatesOf(item)) {
                if (own.insert(candidate.sha256).second) {
                    ++usesLeft[candidate.sha256];
                }
            }
        }
    }
    for (const InstallPlanItem& item : plan) {
        if (!wanted(item)) {
            continue;
        }
        if (stopFlag.load()) {
            break;
        }
        const std::vector<Candidate> candidates = candidatesOf(item);
        std::unordered_set<std::string> own;
        // Decrementing before trying means a nonzero count marks a later item that could still use
        // the object: with two items sharing a hash, the first sees 1 and copies it, the second
        // sees 0 and moves it.
        for (const Candidate& candidate : candidates) {
            if (own.insert(candidate.sha256).second) {
                --usesLeft[candidate.sha256];
            }
        }
        for (const Candidate& candidate : candidates) {
            const std::string object = storedObjectPath(store, candidate.sha256);
            if (!os::isRegularFile(object)) {
                continue;
            }
            if (stageObject(object, candidate.partPath, item, stopFlag, candidate.patch,
                            candidate.kind, usesLeft[candidate.sha256] != 0)) {
                ++taken.files;
                // The bytes added are the patch size or the preferred payload size, whichever
                // candidate was staged.
                taken.bytes += item.patch ? item.patch->size : downloadSize(item.file);
                break;
            }
            // A failure during a stop ends the whole take at once, without the warning or the
            // summary.
            if (stopFlag.load()) {
                return taken;
            }
            logWarn("Pre-loaded object rejected, it does not match the manifest: " +
                    candidate.sha256);
        }
    }
    if (taken.files != 0) {
        logInfo("Taken from the pre-load store: " + std::to_string(taken.files) + " files (" +
                formatBytes(taken.bytes) + ")");
    }
    return taken;
}

}  // namespace qm
