#pragma once
// `push`: copies a built channel to an S3 store or a mirror's folder in an order that shows
// clients one whole release at every moment: the immutable objects the target lacks, then the
// other files that differ, then the manifests and their signatures, changelog.json, and
// version.json last. Run again after a failure or a kill, it sends only what is still missing.

#include <ostream>
#include <string>

#include "tools/publish/push_target.h"

namespace qm::publish {

struct PushOptions {
    std::string outRoot;
    std::string channel;
    int jobs = 8;
    bool dryRun = false;
};

// The summary line ends the output: "Pushed N files (SIZE) to TARGET; M already there."
bool pushChannel(const PushOptions& options, PushTarget& target, std::ostream& out,
                 std::string& error);

}  // namespace qm::publish
