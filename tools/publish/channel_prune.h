#pragma once
// `prune`: removes from a channel folder the objects that neither the last N releases of its
// record nor the next build's patches need. The current release's objects always stay.

#include <filesystem>
#include <ostream>
#include <set>
#include <string>

namespace qm::publish {

struct PruneOptions {
    std::string outRoot;
    std::string channel;
    int keep = 0;  // releases kept, at least 1
    bool dryRun = false;
};

// The manifests a channel serves now, whose objects stay whatever the record says.
inline constexpr const char* kCurrentManifestNames[] = {"manifest.json", "launcher-manifest.json",
                                                        "upcoming-manifest.json"};

// The local channel folder `options` names, once the request is checked: a valid channel name,
// at least one release kept and a published channel there. False with a message otherwise.
bool prunedChannelFolder(const PruneOptions& options, std::filesystem::path& channel,
                         std::string& error);

// Adds what the local channel serves now (its current manifests' objects) and what its next
// build patches from (the delta/ contents) to `keep`; false when a current manifest is unreadable.
bool addCurrentNeeds(const std::filesystem::path& channel, std::set<std::string>& keep,
                     std::string& error);

// Prints each object it removes (or would remove) and the bytes freed. False with a message, and
// nothing removed, when the releases to keep cannot all be read. The record keeps only the kept
// releases afterwards.
bool pruneChannel(const PruneOptions& options, std::ostream& out, std::string& error);

}  // namespace qm::publish
