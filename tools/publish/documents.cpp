/*
 * Turns release headers, file entries, bundles and remembered releases into the JSON text of the
 * channel documents. Each document is built as a JSON value, then rendered once by toJsonText.
 * Optional keys are left out entirely rather than written empty. In every builder, keys are set in
 * alphabetical order.
 */
#include "tools/publish/documents.h"

#include <utility>

#include "launcher/core/json.h"
#include "tools/publish/json_build.h"

namespace qm::publish {

namespace {

JsonValue fileEntry(const PublishedFile& file) {
    JsonValue entry = jsonObject();
    // Linux clients restore the execute bit from this key; the manifest parser ignores it.
    if (file.executable) {
        entry.members["executable"] = jsonBool(true);
    }
    // A size of 0 means the file has no .lzma copy, the same rule downloadSize uses, so no "lzma"
    // object is written.
    if (file.lzmaSize != 0) {
        JsonValue lzma = jsonObject();
        lzma.members["sha256"] = jsonString(file.lzmaSha256);
        lzma.members["size"] = jsonSize(file.lzmaSize);
        entry.members["lzma"] = std::move(lzma);
    }
    // A zstdSize of 0 means no .zst copy was kept: either compression did not save enough or the
    // name was taken.
    if (file.zstdSize != 0) {
        JsonValue zstd = jsonObject();
        zstd.members["sha256"] = jsonString(file.zstdSha256);
        zstd.members["size"] = jsonSize(file.zstdSize);
        entry.members["zstd"] = std::move(zstd);
    }
    // Patches are written in the order they were stored. writeCopiesAndPatches appends them in job
    // order, so the manifest does not depend on which encoder finished first.
    if (!file.patches.empty()) {
        std::vector<JsonValue> patches;
        for (const PublishedPatch& patch : file.patches) {
            JsonValue element = jsonObject();
            element.members["from"] = jsonString(patch.from);
            element.members["sha256"] = jsonString(patch.sha256);
            element.members["size"] = jsonSize(patch.size);
            patches.push_back(std::move(element));
        }
        entry.members["patches"] = jsonArray(std::move(patches));
    }
    entry.members["path"] = jsonString(file.path);
    entry.members["sha256"] = jsonString(file.sha256);
    entry.members["size"] = jsonSize(file.size);
    return entry;
}

JsonValue bundleEntry(const PublishedBundle& bundle) {
    JsonValue entry = jsonObject();
    entry.members["members"] = jsonStrings(bundle.members);
    entry.members["path"] = jsonString(bundle.path);
    entry.members["sha256"] = jsonString(bundle.sha256);
    entry.members["size"] = jsonSize(bundle.size);
    return entry;
}

}  // namespace

std::string releaseHistoryText(const std::vector<ReleaseFiles>& releases) {
    std::vector<JsonValue> entries;
    for (const ReleaseFiles& release : releases) {
        JsonValue files = jsonObject();
        // ReleaseFiles is a std::map, so paths come out sorted. Releases keep the caller's order,
        // newest first.
        for (const auto& [path, sha256] : release) {
            files.members[path] = jsonString(sha256);
        }
        JsonValue entry = jsonObject();
        entry.members["files"] = std::move(files);
        entries.push_back(std::move(entry));
    }
    JsonValue root = jsonObject();
    root.members["releases"] = jsonArray(std::move(entries));
    return toJsonText(root);
}

std::string manifestText(const ReleaseHeader& header, const std::vector<PublishedFile>& files,
                         const std::vector<std::string>& removed,
                         const std::vector<PublishedBundle>& bundles) {
    JsonValue root = jsonObject();
    root.members["build"] = jsonNumber(header.build);
    // The "bundles" key is omitted when there are no bundles, unlike "removed" below.
    if (!bundles.empty()) {
        std::vector<JsonValue> entries;
        for (const PublishedBundle& bundle : bundles) {
            entries.push_back(bundleEntry(bundle));
        }
        root.members["bundles"] = jsonArray(std::move(entries));
    }
    root.members["channel"] = jsonString(header.channel);
    // Signed with the rest: launchers refuse the manifest once it is past this moment.
    if (header.expires) {
        root.members["expires"] = jsonString(*header.expires);
    }
    std::vector<JsonValue> entries;
    entries.reserve(files.size());
    for (const PublishedFile& file : files) {
        entries.push_back(fileEntry(file));
    }
    root.members["files"] = jsonArray(std::move(entries));
    root.members["generatedAt"] = jsonString(header.generatedAt);
    // Signed: launchers that know it fetch every payload under its hash there.
    if (!header.objects.empty()) {
        root.members["objects"] = jsonString(header.objects);
    }
    // The product name is the fixed constant, not a header field.
    root.members["product"] = jsonString(kProductName);
    root.members["protocolBuild"] = jsonNumber(header.protocolBuild);
    // Always present, as an empty array when nothing was removed.
    root.members["removed"] = jsonStrings(removed);
    // The schema number is fixed at 1.
    root.members["schema"] = jsonNumber(1);
    root.members["version"] = jsonString(header.version);
    return toJsonText(root);
}

std::string versionText(const ReleaseHeader& header,
                        const std::optional<std::string>& maintenanceMessage) {
    JsonValue root = jsonObject();
    root.members["build"] = jsonNumber(header.build);
    root.members["channel"] = jsonString(header.channel);
    // The flag is true exactly when a message is given; "maintenanceMessage" exists only then.
    root.members["maintenance"] = jsonBool(maintenanceMessage.has_value());
    if (maintenanceMessage) {
        root.members["maintenanceMessage"] = jsonString(*maintenanceMessage);
    }
    root.members["protocolBuild"] = jsonNumber(header.protocolBuild);
    root.members["version"] = jsonString(header.version);
    return toJsonText(root);
}

}  // namespace qm::publish
