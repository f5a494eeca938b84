#pragma once
// The documents of a channel: version.json, manifest.json and launcher-manifest.json.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm::publish {

inline constexpr const char* kProductName = "Quillmere";

struct ReleaseHeader {
    std::string version;
    std::int32_t build = 0;
    std::int32_t protocolBuild = 1524;
    std::string channel;
    std::string generatedAt;
    std::optional<std::string> expires;  // "YYYY-MM-DDTHH:MM:SSZ"; none: never
    std::string objects;                 // the manifests' "objects" folder; empty: no key
};

// A patch that rebuilds the file from an earlier version of it (hash text `from`).
struct PublishedPatch {
    std::string from;
    std::uint64_t size = 0;
    std::string sha256;
};

struct PublishedFile {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    std::uint64_t lzmaSize = 0;
    std::string lzmaSha256;
    std::uint64_t zstdSize = 0;  // 0: no .zst copy
    std::string zstdSha256;
    std::vector<PublishedPatch> patches;
    bool executable = false;

    // What a bundle carries for the file, as every launcher reads bundles.
    std::uint64_t downloadSize() const { return lzmaSize != 0 ? lzmaSize : size; }
    // What a launcher that knows .zst copies fetches for the file by itself.
    std::uint64_t fetchSize() const { return zstdSize != 0 ? zstdSize : downloadSize(); }
};

// One earlier release as the channel remembers it for patches: path -> hash text.
using ReleaseFiles = std::map<std::string, std::string>;

struct PublishedBundle {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    std::vector<std::string> members;
};

std::string manifestText(const ReleaseHeader& header, const std::vector<PublishedFile>& files,
                         const std::vector<std::string>& removed,
                         const std::vector<PublishedBundle>& bundles);
// The channel's memory of earlier releases, newest first: {"releases":[{"files":{path:hash}}]}.
std::string releaseHistoryText(const std::vector<ReleaseFiles>& releases);
// Maintenance is on when a message is given.
std::string versionText(const ReleaseHeader& header,
                        const std::optional<std::string>& maintenanceMessage);

}  // namespace qm::publish
