#pragma once
// Which objects a channel must keep: everything the last N releases of its record reference (their
// manifest texts and every payload those name), and the contents the next build makes patches
// from. Shared by the local prune and the prune of a store, which differ only in where they read
// the manifest texts and list the objects.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/publish/release_record.h"

namespace qm::publish {

// The first `keep` current releases of `record` and the staged one: those whose manifests are to
// be read.
ReleaseRecord keptReleases(const ReleaseRecord& record, int keep);

// Adds the manifest text's own hash and every payload hash it names (file bodies, .lzma and .zst
// copies, patches, bundles) to `keep`; false when the text is not a manifest.
bool addManifestObjects(const std::string& text, std::set<std::string>& keep, std::string& error);

// The hashes of the objects to keep. `manifestTexts` (hash text -> the text) must hold every
// manifest of the kept releases; `bases` are the contents the next build patches from. False
// (nothing is to be removed) when a kept release's manifest is missing or not a manifest.
bool objectsToKeep(const ReleaseRecord& record, int keep,
                   const std::map<std::string, std::string>& manifestTexts,
                   const std::set<std::string>& bases, std::set<std::string>& out,
                   std::string& error);

}  // namespace qm::publish
