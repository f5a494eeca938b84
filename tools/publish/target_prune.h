#pragma once
// `prune --to`: removes from an S3 store or a mirror's folder the objects that neither the last N
// releases of the local channel's record, nor the next build's patches, nor what the local
// channel or the target serves now need.

#include <ostream>
#include <string>

#include "tools/publish/channel_prune.h"
#include "tools/publish/push_target.h"

namespace qm::publish {

// Prints each object it removes (or would remove) and the bytes freed. False with a message, and
// nothing removed, when a kept release's manifest can be read neither locally nor from the
// target, or a manifest the target serves is not one. The target's releases.json loses the
// releases whose manifests go, before any object goes, so it never names a removed release.
bool pruneTarget(const PruneOptions& options, PushTarget& target, std::ostream& out,
                 std::string& error);

}  // namespace qm::publish
