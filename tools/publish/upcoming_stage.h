#pragma once
// `build --upcoming`: a release staged beside the current one. Its objects join the channel's
// objects/, upcoming-manifest.json(.sig) show launchers what to pre-load (byte for byte the
// manifest.json(.sig) the release will have), and every other entry text it will have is kept
// as an object named in releases.json, for `release` to make it current later. Nothing launchers
// of today read changes: the current entry documents, files/, patches/ and delta/ stay as they
// are.

#include <filesystem>
#include <string>

#include "tools/publish/release_record.h"

namespace qm::publish {

inline constexpr const char* kUpcomingManifestName = "upcoming-manifest.json";

// The entry texts of a release, in the order `release` writes them; version.json comes last.
inline constexpr const char* kReleaseDocuments[] = {
    "launcher-manifest.json", "launcher-manifest.json.sig", "manifest.json", "manifest.json.sig",
    "changelog.json",         "delta/releases.json",        "version.json"};
inline constexpr const char* kKeptBasesFolder = "delta/bases/";

// `staging` holds the release as a direct build would have made it; `record` already lists it
// first, marked upcoming. Moves its objects into `channel`, records its entry texts, then writes
// releases.json and, last, the upcoming manifest and its signature, each by an atomic rename.
bool stageUpcomingRelease(const std::filesystem::path& staging,
                          const std::filesystem::path& channel, ReleaseRecord& record,
                          std::string& error);

// Replaces `path` whole: written beside it, then renamed over it.
bool replaceWhole(const std::filesystem::path& path, const std::string& bytes, std::string& error);

}  // namespace qm::publish
