/*
 * Works out which object hashes a channel must keep. keptReleases picks the releases that matter.
 * objectsToKeep starts from the patch bases, adds each kept release's document hashes, and passes
 * each of its manifests to addManifestObjects, which adds the manifest's own hash and every
 * payload hash it names. A missing or unparsable manifest fails the whole call.
 */
#include "tools/publish/object_keep.h"

#include "launcher/update/manifest.h"
#include "launcher/update/manifest_payload.h"
#include "tools/publish/digest.h"

namespace qm::publish {

ReleaseRecord keptReleases(const ReleaseRecord& record, int keep) {
    ReleaseRecord kept;
    int current = 0;
    for (const ReleaseRecordEntry& release : record) {
        // A staged release is kept whatever N is: its upcoming manifest is out there already.
        if (release.upcoming || current++ < keep) {
            kept.push_back(release);
        }
    }
    return kept;
}

bool addManifestObjects(const std::string& text, std::set<std::string>& keep, std::string& error) {
    Manifest manifest;
    if (!parseManifest(text, manifest, error)) {
        return false;
    }
    // The manifest is keyed by the hash of its exact text, the same way storeText names text
    // objects.
    keep.insert(sha256Hex(text));
    forEachPayload(manifest,
                   [&](const std::string& sha256, const std::string&) { keep.insert(sha256); });
    return true;
}

bool objectsToKeep(const ReleaseRecord& record, int keep,
                   const std::map<std::string, std::string>& manifestTexts,
                   const std::set<std::string>& bases, std::set<std::string>& out,
                   std::string& error) {
    // out is replaced rather than merged into. On failure it holds a partial set, and the false
    // result tells callers not to use it.
    out = bases;
    for (const ReleaseRecordEntry& release : keptReleases(record, keep)) {
        // The entry texts a staged release keeps for when it is made current.
        for (const auto& document : release.documents) {
            out.insert(document.second);
        }
        // A release may have no manifest or no launcher manifest; empty hashes are skipped rather
        // than looked up.
        for (const std::string& hash : {release.manifest, release.launcherManifest}) {
            if (hash.empty()) {
                continue;
            }
            const auto text = manifestTexts.find(hash);
            const std::string name =
                "the manifest " + hash + " of build " + std::to_string(release.build);
            if (text == manifestTexts.end()) {
                error = name + " cannot be read";
                return false;
            }
            if (!addManifestObjects(text->second, out, error)) {
                // error already holds the parser's message, so the manifest's name is put in front
                // of it rather than replacing it.
                error = name + " is not valid: " + error;
                return false;
            }
        }
    }
    return true;
}

}  // namespace qm::publish
