#pragma once
// Zstandard copies and patches of a release. The channel keeps, beside the files, what the next
// build needs to make patches from earlier releases: delta/releases.json (the file lists of the
// last releases before the current one, newest first) and delta/bases/<hash> (the content of each
// version those releases name that neither the current files/ nor objects/ holds: versions
// published before the channel kept objects).

#include "tools/publish/documents.h"

#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace qm::publish {

inline constexpr int kDefaultDeltaHistory = 3;

// What an existing channel offers to patch from.
struct ReleaseHistory {
    std::vector<ReleaseFiles> releases;                  // newest first: the current one first
    std::map<std::string, std::filesystem::path> bases;  // hash text -> a file with that content
};

// Reads the channel's current manifest and its delta/ folder. A channel without a manifest has
// no history; a missing or unreadable delta/ only leaves out the older releases.
void readReleaseHistory(const std::filesystem::path& channel, ReleaseHistory& out);

struct DeltaOptions {
    int history = kDefaultDeltaHistory;  // releases to patch from; 0: no patches
    bool terminal = false;
};

// Writes .zst copies of `files` (those that pay, and whose name is free: `lowerPaths` are the
// release's paths without letter case) beside them in `staging`/files/, patches from the last
// `options.history` releases of `history` into `staging`/patches/, and `staging`/delta/ for the
// next build. Only patches smaller than half of the file's download are kept.
bool writeCopiesAndPatches(const std::filesystem::path& staging, const ReleaseHistory& history,
                           const std::set<std::string>& lowerPaths, const DeltaOptions& options,
                           std::vector<PublishedFile>& files, std::ostream& out,
                           std::string& error);

}  // namespace qm::publish
