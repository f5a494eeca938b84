#pragma once
// The documents of a channel: version.json, manifest.json and launcher-manifest.json.

#include <cstdint>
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
};

struct PublishedFile {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    std::uint64_t lzmaSize = 0;
    std::string lzmaSha256;
    bool executable = false;

    std::uint64_t downloadSize() const { return lzmaSize != 0 ? lzmaSize : size; }
};

struct PublishedBundle {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    std::vector<std::string> members;
};

std::string manifestText(const ReleaseHeader& header, const std::vector<PublishedFile>& files,
                         const std::vector<std::string>& removed,
                         const std::vector<PublishedBundle>& bundles);
// Maintenance is on when a message is given.
std::string versionText(const ReleaseHeader& header,
                        const std::optional<std::string>& maintenanceMessage);

}  // namespace qm::publish
