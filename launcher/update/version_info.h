#pragma once
// The version document and the installed version record (version.json in the install folder).

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

struct JsonValue;
class LauncherApp;
class UpdateHosts;

struct VersionInfo {
    std::string version = "0.0.0";
    std::int32_t build = 0;
    std::int32_t protocolBuild = 1524;
    std::string channel = "stable";
    bool maintenance = false;
    std::string maintenanceMessage;
};

// False when the value is not an object or has no string "version".
bool parseVersionInfo(const JsonValue& value, VersionInfo& out);
// The same for a version document's text, read without building a tree (see JsonDocument).
bool parseVersionText(std::string_view text, VersionInfo& out);
// GETs a version document with the caller's handle and maps it. On false `error` holds the GET's
// error text, or "version.json is not valid" when the body is not a usable version document.
bool fetchVersionInfo(CURL* curl, const std::string& url, VersionInfo& out, std::string& error,
                      const std::atomic<bool>* cancel);
// The same for the channel's version.json, walking the update hosts.
bool fetchVersionInfo(CURL* curl, UpdateHosts& hosts, VersionInfo& out, std::string& error,
                      const std::atomic<bool>* cancel);
// Writes {"build","channel","protocolBuild","version"} atomically.
bool writeInstalledVersion(const std::string& path, const VersionInfo& info);
// Reads version.json of the install folder into the snapshot's installed-version fields.
void loadInstalledVersion(LauncherApp& app);

}  // namespace qm
