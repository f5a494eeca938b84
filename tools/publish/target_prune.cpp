/*
 * Removes from a push target the objects that no kept release and nothing currently served needs.
 * pruneTarget first gathers everything it must keep: the local channel's current needs, the
 * objects of the manifests the target serves now, and the objects of the kept releases, whose
 * manifest texts come from local objects or from the target. It also works out a trimmed
 * releases.json, and any failure up to this point stops before anything is listed or removed. It
 * then lists the target and picks hash-named object files that are not kept. It writes the trimmed
 * record and only then removes those objects one by one. A dry run lists and reports but writes
 * and removes nothing.
 */
#include "tools/publish/target_prune.h"

#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "launcher/update/integrity.h"
#include "tools/publish/channel_files.h"
#include "tools/publish/digest.h"
#include "tools/publish/object_keep.h"
#include "tools/publish/object_store.h"

namespace qm::publish {
namespace {

namespace fs = std::filesystem;

// Objects sit in a bucket named by the first two hex digits: hash "ab12…" lives at kObjectsFolder
// + "ab/ab12…".
std::string objectRelative(const std::string& sha256) {
    return std::string(kObjectsFolder) + sha256.substr(0, 2) + "/" + sha256;
}

// The kept releases' manifest texts: from the local channel's objects, else from the target's
// (the local channel may have been pruned already). A text is taken only when it hashes to its
// name.
bool keptManifestTexts(const fs::path& channel, const ReleaseRecord& kept, PushTarget& target,
                       std::map<std::string, std::string>& texts, std::string& error) {
    const ObjectStore local(channel);
    for (const ReleaseRecordEntry& release : kept) {
        // Both the game and the launcher manifest of each kept release are gathered. An empty or
        // non-hash name, as for a release without a launcher manifest, is skipped rather than
        // treated as an error.
        for (const std::string& hash : {release.manifest, release.launcherManifest}) {
            if (hash.empty() || !isHashText(hash)) {
                continue;
            }
            std::string text;
            std::string ignored;
            std::string problem;
            bool found = false;
            // The local copy is tried first, and the target only when the local one is missing or
            // does not hash to its name. A text found nowhere is simply left out; only a target
            // read failure, which sets `problem`, stops the prune.
            if ((readWhole(local.pathOf(hash), text, ignored) && sha256Hex(text) == hash) ||
                (target.read(objectRelative(hash), text, found, problem) && found &&
                 sha256Hex(text) == hash)) {
                texts.emplace(hash, std::move(text));
            } else if (!problem.empty()) {
                error = problem;
                return false;
            }
        }
    }
    return true;
}

// What the target serves now: a launcher reading it needs these objects whatever the local
// record says (it may hold a release pushed from elsewhere, or an older one).
bool addTargetNeeds(PushTarget& target, std::set<std::string>& keep, std::string& error) {
    // A manifest name the target does not hold is skipped. A read failure, or a text that
    // addManifestObjects rejects, fails the prune; the rejection gets the target and the name
    // prefixed.
    for (const char* name : kCurrentManifestNames) {
        std::string text;
        bool found = false;
        if (!target.read(name, text, found, error)) {
            return false;
        }
        if (found && !addManifestObjects(text, keep, error)) {
            error = target.describe() + name + ": " + error;
            return false;
        }
    }
    return true;
}

// The target's own releases.json without the releases whose manifests go: the record names only
// releases that can be read back there. Empty `text` when nothing changes.
bool trimmedTargetRecord(PushTarget& target, const std::set<std::string>& keep, std::string& text,
                         std::string& error) {
    // A target with no releases.json counts as an empty record, so nothing is trimmed and `text`
    // stays empty.
    std::string current;
    bool found = false;
    if (!target.read(kReleaseRecordName, current, found, error)) {
        return false;
    }
    ReleaseRecord record;
    if (found && !parseReleaseRecord(current, record, error)) {
        error = target.describe() + kReleaseRecordName + ": " + error;
        return false;
    }
    ReleaseRecord trimmed;
    for (const ReleaseRecordEntry& release : record) {
        // A release stays only when its game manifest hash is kept; its launcherManifest is not
        // consulted here.
        if (keep.count(release.manifest) != 0) {
            trimmed.push_back(release);
        }
    }
    // An empty text tells the caller to leave releases.json alone. For example, a record of 5 with
    // 3 kept yields the text of those 3, while 5 kept yields "".
    text = trimmed.size() == record.size() ? std::string() : releaseRecordText(trimmed);
    return true;
}

// The upload reads from a file, so the text first goes to a hidden temporary beside the channel
// folder, with a unique suffix. The upload marks it no-cache and JSON, and the temporary is
// removed whether or not the upload succeeded.
bool writeRecord(const fs::path& channel, const std::string& text, PushTarget& target,
                 std::string& error) {
    const fs::path temporary =
        channel.parent_path() / ("." + channel.filename().string() + ".prune-" + uniqueSuffix());
    if (!writeWhole(temporary, text, error)) {
        return false;
    }
    PushFile file{kReleaseRecordName, temporary.string(), text.size(),
                  sha256Hex(text),    "no-cache",         "application/json"};
    const bool written = target.upload(
        {file}, 1, [](const PushFile&) {}, error);
    std::error_code ignored;
    fs::remove(temporary, ignored);
    if (!written) {
        error = "cannot write " + std::string(kReleaseRecordName) + " to " + target.describe() +
                ": " + error;
    }
    return written;
}

}  // namespace

bool pruneTarget(const PruneOptions& options, PushTarget& target, std::ostream& out,
                 std::string& error) {
    fs::path channel;
    if (!prunedChannelFolder(options, channel, error)) {
        return false;
    }
    ReleaseRecord record;
    std::set<std::string> current;
    std::map<std::string, std::string> texts;
    std::set<std::string> keep;
    std::string recordText;
    // The chain stops at its first failure. Every step here comes before the listing, so the
    // suffix "nothing was removed" holds.
    if (!readReleaseRecord(channel, record, error) || !addCurrentNeeds(channel, current, error) ||
        !addTargetNeeds(target, current, error) ||
        !keptManifestTexts(channel, keptReleases(record, options.keep), target, texts, error) ||
        !objectsToKeep(record, options.keep, texts, current, keep, error) ||
        !trimmedTargetRecord(target, keep, recordText, error)) {
        error += "; nothing was removed";
        return false;
    }

    out << "Listing " << target.describe() << "\n" << std::flush;
    std::map<std::string, RemoteFile> listed;
    if (!target.list(listed, error)) {
        return false;
    }
    std::map<std::string, std::uint64_t> unneeded;
    for (const auto& [relative, file] : listed) {
        // When there is no '/', rfind gives npos and npos + 1 wraps to 0, so a top-level name is
        // taken whole.
        const std::string name = relative.substr(relative.rfind('/') + 1);
        // Only a file at exactly its bucket path counts. A hash-named file in the wrong bucket or
        // a deeper folder, like anything else under the objects folder, is never removed.
        if (relative.rfind(kObjectsFolder, 0) == 0 && isHashText(name) &&
            relative == objectRelative(name) && keep.count(name) == 0) {
            unneeded.emplace(relative, file.size);
        }
    }

    // The record first: at no moment does it name a release whose objects are gone.
    if (!options.dryRun && !recordText.empty() &&
        !writeRecord(channel, recordText, target, error)) {
        return false;
    }
    const char* verb = options.dryRun ? "would remove " : "removed ";
    std::size_t removed = 0;
    std::uint64_t freed = 0;
    for (const auto& [relative, size] : unneeded) {
        // A failed removal stops at once. The objects removed before it stay removed, and the
        // trimmed record has already been written.
        if (!options.dryRun && !target.remove(relative, error)) {
            return false;
        }
        out << verb << relative << " (" << size << " bytes)\n";
        ++removed;
        freed += size;
    }
    // The kept count is the smaller of the record's size and options.keep: a record of 3 with keep
    // 10 prints 3.
    out << (options.dryRun ? "Would remove " : "Removed ") << removed << " objects from "
        << target.describe() << ", freeing " << freed << " bytes; "
        << std::min(record.size(), static_cast<std::size_t>(options.keep))
        << " releases of the channel's record kept\n";
    return true;
}

}  // namespace qm::publish
