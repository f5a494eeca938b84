#pragma once
// releases.json in the channel folder: the channel's releases, newest first, each naming the
// objects that hold its manifest texts. Publisher data: prune and push read it, launchers never.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qm::publish {

inline constexpr const char* kReleaseRecordName = "releases.json";

struct ReleaseRecordEntry {
    std::int32_t build = 0;
    std::string version;
    std::string manifest;          // hash text of manifest.json's bytes
    std::string launcherManifest;  // empty: the release had no launcher-manifest.json
    std::string generatedAt;
    // A staged release (`build --upcoming`) that `release` makes current later. It keeps every
    // entry text of the release as an object: place in the channel folder -> hash text.
    bool upcoming = false;
    std::map<std::string, std::string> documents;
    bool legacyPaths = true;  // whether `release` writes files/ and patches/ for it
};

using ReleaseRecord = std::vector<ReleaseRecordEntry>;  // newest first

// An absent record is empty; a record that cannot be read or parsed is an error, since prune
// must never guess which releases there were.
bool readReleaseRecord(const std::filesystem::path& channelFolder, ReleaseRecord& out,
                       std::string& error);
bool parseReleaseRecord(const std::string& text, ReleaseRecord& out, std::string& error);
std::string releaseRecordText(const ReleaseRecord& record);

// The staged release of the record; null when there is none.
const ReleaseRecordEntry* stagedRelease(const ReleaseRecord& record);
// The first release that is not staged: the one the channel serves; null when there is none.
const ReleaseRecordEntry* currentRelease(const ReleaseRecord& record);

// Puts `entry` first, in place of an entry of the same build (a build published again).
void recordRelease(ReleaseRecord& record, const ReleaseRecordEntry& entry);

}  // namespace qm::publish
