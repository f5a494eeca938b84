#include "launcher/update/version_info.h"

#include <mutex>

#include "launcher/core/file_io.h"
#include "launcher/core/json.h"
#include "launcher/core/json_document.h"
#include "launcher/core/launcher_app.h"
#include "launcher/core/paths.h"
#include "launcher/core/text.h"

namespace qm {

namespace {

constexpr std::uint64_t kVersionFileCap = 67108864;  // the file reader's 64 MiB limit

JsonValue numberValue(std::int32_t number) {
    JsonValue value;
    value.type = JsonType::Number;
    value.number = number;
    return value;
}

JsonValue stringValue(const std::string& text) {
    JsonValue value;
    value.type = JsonType::String;
    value.text = text;
    return value;
}

bool isObject(const JsonValue& value) {
    return value.type == JsonType::Object;
}

bool isObject(const JsonNode& value) {
    return value.isObject();
}

// One mapping for both readers, which share their lookups.
template <typename Value>
bool mapVersionInfo(const Value& value, VersionInfo& out) {
    if (!isObject(value) || !value.hasString("version")) {
        return false;
    }
    VersionInfo info;
    // The document is unsigned: its texts reach the terminal, the log and the window only
    // without control characters.
    info.version = sanitizedServiceText(value.stringOr("version", info.version));
    info.build = value.intOr("build", info.build);
    info.protocolBuild = value.intOr("protocolBuild", info.protocolBuild);
    info.channel = sanitizedServiceText(value.stringOr("channel", info.channel));
    info.maintenance = value.boolOr("maintenance", info.maintenance);
    info.maintenanceMessage =
        sanitizedServiceText(value.stringOr("maintenanceMessage", info.maintenanceMessage));
    out = info;
    return true;
}

}  // namespace

bool parseVersionInfo(const JsonValue& value, VersionInfo& out) {
    return mapVersionInfo(value, out);
}

bool parseVersionText(std::string_view text, VersionInfo& out) {
    JsonDocument document;
    return document.parse(text) && mapVersionInfo(document.root(), out);
}

bool writeInstalledVersion(const std::string& path, const VersionInfo& info) {
    // The writer orders members by key: build, channel, protocolBuild, version.
    JsonValue record;
    record.type = JsonType::Object;
    record.members["build"] = numberValue(info.build);
    record.members["channel"] = stringValue(info.channel);
    record.members["protocolBuild"] = numberValue(info.protocolBuild);
    record.members["version"] = stringValue(info.version);
    return writeFileAtomic(path, toJsonText(record));
}

void loadInstalledVersion(LauncherApp& app) {
    VersionInfo info;
    bool loaded = false;
    // Without an install folder there is no record; a bare "version.json" would name a file in
    // whatever folder the process happens to run in.
    if (!app.config.installDir.empty()) {
        std::string text;
        loaded = readFile(joinPath(app.config.installDir, "version.json"), text, kVersionFileCap) &&
                 parseVersionText(text, info);
    }
    // The listener is not called: the next published change or repaint shows the record.
    std::lock_guard<std::mutex> lock(app.snapshotMutex);
    app.snapshot.hasInstalledVersion = loaded;
    app.snapshot.installedVersion = loaded ? info.version : std::string();
    app.snapshot.installedBuild = loaded ? info.build : 0;
}

}  // namespace qm
