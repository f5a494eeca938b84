/*
 * Removes the objects of a channel that are not needed by the current manifests, the patch history
 * or the kept releases, then trims the release record to the kept releases. pruneChannel validates
 * the options and reads the record. It gathers the current needs through addCurrentNeeds, then
 * asks objectsToKeep for the full set, using manifest texts read back from their objects. Only
 * files under objects/ whose names are hashes and that are outside that set are removed. With
 * dryRun nothing changes, but the same lines are printed.
 */
#include "tools/publish/channel_prune.h"

#include "launcher/update/integrity.h"
#include "tools/publish/channel_files.h"
#include "tools/publish/delta_release.h"
#include "tools/publish/object_keep.h"
#include "tools/publish/object_store.h"

#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace qm::publish {

namespace {

// The kept releases' manifest texts, read back from their objects.
std::map<std::string, std::string> keptManifestTexts(const ObjectStore& objects,
                                                     const ReleaseRecord& kept) {
    std::map<std::string, std::string> texts;
    for (const ReleaseRecordEntry& release : kept) {
        for (const std::string& hash : {release.manifest, release.launcherManifest}) {
            std::string text;
            std::string ignored;
            // A manifest whose object is missing or unreadable is left out of the map, so
            // objectsToKeep receives only the texts that could be read.
            if (!hash.empty() && readWhole(objects.pathOf(hash), text, ignored)) {
                texts.emplace(hash, std::move(text));
            }
        }
    }
    return texts;
}

}  // namespace

bool addCurrentNeeds(const fs::path& channel, std::set<std::string>& keep, std::string& error) {
    for (const char* name : kCurrentManifestNames) {
        std::error_code ec;
        // A missing current manifest is skipped, but an unreadable or invalid one fails the whole
        // prune.
        if (!fs::exists(channel / name, ec)) {
            continue;
        }
        std::string text;
        if (!readWhole(channel / name, text, error) || !addManifestObjects(text, keep, error)) {
            // Prefixes the manifest name to whatever message the failing call left in error.
            error = std::string(name) + ": " + error;
            return false;
        }
    }
    ReleaseHistory history;
    readReleaseHistory(channel, history);
    for (const ReleaseFiles& release : history.releases) {
        for (const auto& entry : release) {
            // entry.second is the hash a history release lists for a path, and every one of them
            // is kept.
            keep.insert(entry.second);
        }
    }
    return true;
}

bool prunedChannelFolder(const PruneOptions& options, fs::path& channel, std::string& error) {
    if (!validChannelName(options.channel, error)) {
        return false;
    }
    // A keep of 0 is refused; 1 keeps only the current release.
    if (options.keep < 1) {
        error = "--keep needs 1 or more releases: the current release is always kept";
        return false;
    }
    channel = fs::path(options.outRoot) / options.channel;
    std::error_code ec;
    if (!fs::is_regular_file(channel / "manifest.json", ec)) {
        error = "no published channel at " + channel.string() + " (manifest.json is missing)";
        return false;
    }
    return true;
}

bool pruneChannel(const PruneOptions& options, std::ostream& out, std::string& error) {
    fs::path channel;
    if (!prunedChannelFolder(options, channel, error)) {
        return false;
    }
    ReleaseRecord record;
    if (!readReleaseRecord(channel, record, error)) {
        error += "; nothing was removed";
        return false;
    }
    const ObjectStore objects(channel);
    const ReleaseRecord kept = keptReleases(record, options.keep);
    std::set<std::string> current;
    std::set<std::string> keep;
    // Both steps run before anything is removed, so a failure here leaves the channel as it was.
    if (!addCurrentNeeds(channel, current, error) ||
        !objectsToKeep(record, options.keep, keptManifestTexts(objects, kept), current, keep,
                       error)) {
        error += "; nothing was removed";
        return false;
    }

    const char* verb = options.dryRun ? "would remove " : "removed ";
    std::size_t removed = 0;
    std::uint64_t freed = 0;
    const fs::path folder = channel / kObjectsFolder;
    // A channel published before objects existed has none to remove.
    std::error_code ec;
    const bool hasObjects = fs::is_directory(folder, ec);
    ec.clear();
    for (auto it = hasObjects ? fs::recursive_directory_iterator(folder, ec)
                              : fs::recursive_directory_iterator();
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Directories, names that are not hashes, and kept hashes are skipped, so no other file
        // under objects/ is ever removed.
        if (!it->is_regular_file(ec) || !isHashText(name) || keep.count(name) != 0) {
            continue;
        }
        const std::uintmax_t size = it->file_size(ec);
        // Bytes still linked under a legacy name are freed only when that name goes.
        const bool lastLink = it->hard_link_count(ec) == 1;
        if (!options.dryRun && !fs::remove(it->path(), ec)) {
            error = "cannot remove " + it->path().string() + ": " + ec.message();
            return false;
        }
        out << verb << objects.pathOf(name).lexically_relative(channel).generic_string() << " ("
            << size << " bytes)\n";
        ++removed;
        freed += lastLink ? size : 0;
    }
    if (ec) {
        error = "cannot read " + folder.string() + ": " + ec.message();
        return false;
    }
    if (!options.dryRun && hasObjects) {
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            std::error_code ignored;
            // Only empty folders directly under objects/ are removed, and errors here are ignored.
            if (entry.is_directory(ignored) && fs::is_empty(entry.path(), ignored)) {
                fs::remove(entry.path(), ignored);
            }
        }
        // Releases past the kept ones can no longer be read back: the record forgets them.
        if (kept.size() != record.size()) {
            // Reached only outside dryRun and when objects/ exists. The record is written under a
            // temporary name and then renamed over the old one, so it is never left half-written.
            const fs::path temporary =
                channel / ("." + std::string(kReleaseRecordName) + ".new-" + uniqueSuffix());
            if (!writeWhole(temporary, releaseRecordText(kept), error)) {
                return false;
            }
            fs::rename(temporary, channel / kReleaseRecordName, ec);
            if (ec) {
                fs::remove(temporary, ec);
                error = "cannot update " + std::string(kReleaseRecordName) + ": " + ec.message();
                return false;
            }
        }
    }
    out << (options.dryRun ? "Would remove " : "Removed ") << removed << " objects of channel "
        << options.channel << ", freeing " << freed << " bytes; " << kept.size()
        << " releases kept\n";
    return true;
}

}  // namespace qm::publish
