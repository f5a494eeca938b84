#include "tools/publish/documents.h"

#include "tools/publish/json_out.h"

namespace qm::publish {

namespace {

std::int64_t asInteger(std::uint64_t value) {
    return static_cast<std::int64_t>(value);
}

}  // namespace

std::string manifestText(const ReleaseHeader& header, const std::vector<PublishedFile>& files,
                         const std::vector<std::string>& removed,
                         const std::vector<PublishedBundle>& bundles) {
    JsonOut json;
    json.beginObject().key("build").integer(header.build);
    if (!bundles.empty()) {
        json.key("bundles").beginArray();
        for (const PublishedBundle& bundle : bundles) {
            json.beginObject().key("members").beginArray();
            for (const std::string& member : bundle.members) {
                json.string(member);
            }
            json.endArray()
                .key("path")
                .string(bundle.path)
                .key("sha256")
                .string(bundle.sha256)
                .key("size")
                .integer(asInteger(bundle.size))
                .endObject();
        }
        json.endArray();
    }
    json.key("channel").string(header.channel).key("files").beginArray();
    for (const PublishedFile& file : files) {
        json.beginObject();
        // Linux clients restore the execute bit from this key; the manifest parser ignores it.
        if (file.executable) {
            json.key("executable").boolean(true);
        }
        if (file.lzmaSize != 0) {
            json.key("lzma")
                .beginObject()
                .key("sha256")
                .string(file.lzmaSha256)
                .key("size")
                .integer(asInteger(file.lzmaSize))
                .endObject();
        }
        json.key("path")
            .string(file.path)
            .key("sha256")
            .string(file.sha256)
            .key("size")
            .integer(asInteger(file.size))
            .endObject();
    }
    json.endArray()
        .key("generatedAt")
        .string(header.generatedAt)
        .key("product")
        .string(kProductName)
        .key("protocolBuild")
        .integer(header.protocolBuild)
        .key("removed")
        .beginArray();
    for (const std::string& path : removed) {
        json.string(path);
    }
    json.endArray().key("schema").integer(1).key("version").string(header.version).endObject();
    return json.text();
}

std::string versionText(const ReleaseHeader& header,
                        const std::optional<std::string>& maintenanceMessage) {
    JsonOut json;
    json.beginObject()
        .key("build")
        .integer(header.build)
        .key("channel")
        .string(header.channel)
        .key("maintenance")
        .boolean(maintenanceMessage.has_value());
    if (maintenanceMessage) {
        json.key("maintenanceMessage").string(*maintenanceMessage);
    }
    json.key("protocolBuild")
        .integer(header.protocolBuild)
        .key("version")
        .string(header.version)
        .endObject();
    return json.text();
}

}  // namespace qm::publish
