/*
 * Reads, writes and queries releases.json, whose vector order is the record's order, newest first.
 * Parsing checks every manifest and document hash and rejects the whole record on the first bad
 * one. The text writer emits each entry back as JSON. stagedRelease and currentRelease each return
 * the first entry of their kind. recordRelease replaces an entry of the same build and puts the
 * new one first.
 */
#include "tools/publish/release_record.h"

#include "launcher/core/json.h"
#include "launcher/update/integrity.h"
#include "tools/publish/channel_files.h"
#include "tools/publish/json_build.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace qm::publish {

bool parseReleaseRecord(const std::string& text, ReleaseRecord& out, std::string& error) {
    // Cleared first so parsed entries never mix with the vector's earlier contents.
    out.clear();
    JsonValue root;
    if (!parseJson(text, root) || root.type != JsonType::Object || !root.has("releases") ||
        root.at("releases").type != JsonType::Array) {
        error = std::string(kReleaseRecordName) + " is not a release record";
        return false;
    }
    for (const JsonValue& element : root.at("releases").elements) {
        ReleaseRecordEntry entry;
        if (element.type == JsonType::Object) {
            entry.build = element.intOr("build", 0);
            entry.version = element.stringOr("version", "");
            entry.manifest = element.stringOr("manifest", "");
            entry.launcherManifest = element.stringOr("launcherManifest", "");
            entry.generatedAt = element.stringOr("generatedAt", "");
            // Only an explicit boolean true marks a staged release.
            entry.upcoming = element.has("upcoming") &&
                             element.at("upcoming").type == JsonType::Bool &&
                             element.at("upcoming").boolean;
            // legacyPaths is true unless the element holds an explicit boolean false.
            entry.legacyPaths = !element.has("legacyPaths") ||
                                element.at("legacyPaths").type != JsonType::Bool ||
                                element.at("legacyPaths").boolean;
            if (element.has("documents") && element.at("documents").type == JsonType::Object) {
                for (const auto& [place, hash] : element.at("documents").members) {
                    // One bad document hash rejects the whole record instead of skipping that
                    // entry, since prune must not guess.
                    if (hash.type != JsonType::String || !isHashText(hash.text)) {
                        error = std::string(kReleaseRecordName) +
                                ": a staged release names an entry text without a valid hash";
                        return false;
                    }
                    entry.documents[place] = hash.text;
                }
            }
        }
        // launcherManifest may be empty, but a non-empty one must be valid hash text, and manifest
        // always must be.
        if (!isHashText(entry.manifest) ||
            (!entry.launcherManifest.empty() && !isHashText(entry.launcherManifest))) {
            error = std::string(kReleaseRecordName) + ": a release without valid manifest hashes";
            return false;
        }
        out.push_back(std::move(entry));
    }
    return true;
}

bool readReleaseRecord(const fs::path& channelFolder, ReleaseRecord& out, std::string& error) {
    out.clear();
    const fs::path path = channelFolder / kReleaseRecordName;
    std::error_code ec;
    // symlink_status makes a dangling link count as present. It then fails to read and reports an
    // error instead of an empty record.
    if (!fs::exists(fs::symlink_status(path, ec))) {
        return true;
    }
    std::string text;
    return readWhole(path, text, error) && parseReleaseRecord(text, out, error);
}

std::string releaseRecordText(const ReleaseRecord& record) {
    std::vector<JsonValue> elements;
    for (const ReleaseRecordEntry& entry : record) {
        JsonValue element = jsonObject();
        element.members["build"] = jsonNumber(entry.build);
        element.members["generatedAt"] = jsonString(entry.generatedAt);
        // Omitted when empty, matching the parse, which reads an absent value as "".
        if (!entry.launcherManifest.empty()) {
            element.members["launcherManifest"] = jsonString(entry.launcherManifest);
        }
        element.members["manifest"] = jsonString(entry.manifest);
        element.members["version"] = jsonString(entry.version);
        // Only staged entries write upcoming, legacyPaths and documents. A current entry therefore
        // parses back with legacyPaths true and no documents.
        if (entry.upcoming) {
            element.members["upcoming"] = jsonBool(true);
            element.members["legacyPaths"] = jsonBool(entry.legacyPaths);
            JsonValue documents = jsonObject();
            for (const auto& [place, hash] : entry.documents) {
                documents.members[place] = jsonString(hash);
            }
            element.members["documents"] = std::move(documents);
        }
        elements.push_back(std::move(element));
    }
    JsonValue root = jsonObject();
    root.members["releases"] = jsonArray(std::move(elements));
    return toJsonText(root);
}

const ReleaseRecordEntry* stagedRelease(const ReleaseRecord& record) {
    for (const ReleaseRecordEntry& entry : record) {
        if (entry.upcoming) {
            return &entry;
        }
    }
    return nullptr;
}

const ReleaseRecordEntry* currentRelease(const ReleaseRecord& record) {
    for (const ReleaseRecordEntry& entry : record) {
        if (!entry.upcoming) {
            return &entry;
        }
    }
    return nullptr;
}

void recordRelease(ReleaseRecord& record, const ReleaseRecordEntry& entry) {
    // Example: builds [7,6,5] with a new entry for build 6 give [6,7,5].
    std::erase_if(record, [&](const ReleaseRecordEntry& old) { return old.build == entry.build; });
    record.insert(record.begin(), entry);
}

}  // namespace qm::publish
