#pragma once
// `prune`: removes from a channel folder the objects that neither the last N releases of its
// record nor the next build's patches need. The current release's objects always stay.

#include <ostream>
#include <string>

namespace qm::publish {

struct PruneOptions {
    std::string outRoot;
    std::string channel;
    int keep = 0;  // releases kept, at least 1
    bool dryRun = false;
};

// Prints each object it removes (or would remove) and the bytes freed. False with a message, and
// nothing removed, when the releases to keep cannot all be read. The record keeps only the kept
// releases afterwards.
bool pruneChannel(const PruneOptions& options, std::ostream& out, std::string& error);

}  // namespace qm::publish
