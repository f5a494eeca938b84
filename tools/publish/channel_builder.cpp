/*
 * Builds a channel release from a game folder and an optional launcher folder inside a staging
 * folder beside the channel, then either swaps it in whole or stages it as upcoming. buildChannel
 * checks the options, the previous manifest and the release record before creating anything, then
 * scans the sources. It encodes every file through encodeInto, makes copies and patches for game
 * files, writes bundles, and stores every payload in the ObjectStore. Signed manifests, the
 * record, the changelog and version.json follow in that order. Any failure returns false before
 * the swap, and the StagingFolder destructor then deletes the partial output.
 */
#include "tools/publish/channel_builder.h"

#include "launcher/core/json.h"
#include "launcher/core/paths.h"
#include "launcher/core/text.h"
#include "launcher/patchnotes/changelog.h"
#include "launcher/update/manifest_payload.h"
#include "tools/publish/bundles.h"
#include "tools/publish/channel_files.h"
#include "tools/publish/delta_release.h"
#include "tools/publish/documents.h"
#include "tools/publish/encode_pool.h"
#include "tools/publish/object_store.h"
#include "tools/publish/release_record.h"
#include "tools/publish/signing.h"
#include "tools/publish/source_scan.h"
#include "tools/publish/upcoming_stage.h"

#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace qm::publish {

namespace {

// What the channel's current manifest holds: its paths and its build. An unreadable or invalid one
// stops the build, because the "removed" list cannot be made without it.
struct PreviousRelease {
    // Set as soon as manifest.json exists, before it is read. A first build leaves it false, and
    // buildNumberAllowed then lets any build number through unless --upcoming is given.
    bool found = false;
    std::vector<std::string> paths;
    std::int32_t build = 0;
};

bool readPreviousRelease(const fs::path& channelFolder, PreviousRelease& previous,
                         std::string& error) {
    previous = PreviousRelease{};
    const fs::path manifestPath = channelFolder / "manifest.json";
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(manifestPath, ec))) {
        return true;
    }
    previous.found = true;
    std::string text;
    std::string readError;
    if (!readWhole(manifestPath, text, readError)) {
        error = "cannot read the previous manifest " + manifestPath.string() +
                "; the channel was left as it was";
        return false;
    }
    JsonValue root;
    // Only the top-level shape is checked. Entries that are not objects or have no string path are
    // skipped rather than refused.
    if (!parseJson(text, root) || root.type != JsonType::Object || !root.has("files") ||
        root.at("files").type != JsonType::Array) {
        error = "the previous manifest " + manifestPath.string() +
                " is not a valid manifest; the channel was left as it was";
        return false;
    }
    for (const JsonValue& entry : root.at("files").elements) {
        if (entry.type == JsonType::Object && entry.hasString("path")) {
            // Stored normalized; removedPaths later compares these, lower-cased, with the scanned
            // game paths.
            previous.paths.push_back(normalizeRelativePath(entry.at("path").text));
        }
    }
    // A manifest without a build reads as 0, so any positive build is above it.
    previous.build = root.intOr("build", 0);
    return true;
}

// Launchers refuse a manifest older than what they installed, so a lower build would strand
// every player who has the current one; the same build again is allowed only when asked for.
bool buildNumberAllowed(const BuildOptions& options, const PreviousRelease& previous,
                        std::string& error) {
    // Launchers pre-load only for an install they hold, and only a build above it.
    if (options.upcoming && !previous.found) {
        error = "nothing is current in channel " + options.channel +
                " yet: build it without --upcoming first";
        return false;
    }
    // Example: with current build 41, --upcoming needs 42 or more. 41 is refused here even with
    // allowSameBuild, because this check runs before that one.
    if (options.upcoming && options.build <= previous.build) {
        error = "an upcoming release needs a build above the channel's current build " +
                std::to_string(previous.build);
        return false;
    }
    // Example: with current build 41, build 42 passes here, 41 falls through to the allowSameBuild
    // check, and 40 is refused below.
    if (!previous.found || options.build > previous.build) {
        return true;
    }
    const std::string current = std::to_string(previous.build);
    if (options.build < previous.build) {
        error = "build " + std::to_string(options.build) +
                " is lower than the channel's current build " + current +
                "; launchers that installed it would refuse it. Publish the old content "
                "under a new, higher build";
        return false;
    }
    if (!options.allowSameBuild) {
        error = "build " + current +
                " is the channel's current build; give a higher build, or "
                "--allow-same-build to publish build " +
                current + " again";
        return false;
    }
    return true;
}

// Returns the previous paths that are no longer published, sorted and free of duplicates through
// the std::set. A previous path that is unsafe or protected is never listed, whatever the new file
// list holds.
std::vector<std::string> removedPaths(const std::vector<std::string>& previous,
                                      const std::vector<SourceFile>& files) {
    // Compared without letter case: on Windows, removing Data/A.bin would delete a new data/a.bin.
    std::set<std::string> current;
    for (const SourceFile& file : files) {
        current.insert(asciiLower(file.path));
    }
    std::set<std::string> removed;
    for (const std::string& path : previous) {
        if (isSafeRelativePath(path) && !isProtectedPath(path) &&
            current.count(asciiLower(path)) == 0) {
            removed.insert(path);
        }
    }
    return {removed.begin(), removed.end()};
}

// Builds one EncodeJob per source in source order and pairs results[i] with sources[i] by index,
// so the published list keeps the order of `sources`.
bool encodeInto(const fs::path& filesFolder, const std::vector<SourceFile>& sources,
                const std::set<std::string>& allLowerPaths, bool lzma,
                std::vector<PublishedFile>& out, std::ostream& progress, bool terminal,
                std::string& error) {
    std::vector<EncodeJob> jobs;
    std::error_code ec;
    for (const SourceFile& source : sources) {
        const fs::path copy = filesFolder / source.path;
        // Parent folders are made before any encoding, so every job can write its copy and its
        // .lzma beside it.
        fs::create_directories(copy.parent_path(), ec);
        if (ec) {
            error = "cannot create " + copy.parent_path().string() + ": " + ec.message();
            return false;
        }
        EncodeJob job;
        job.source = source.sourcePath;
        job.copyPath = copy.string();
        job.lzmaPath = copy.string() + ".lzma";
        // A game file named like this file's compressed copy keeps its own place under files/.
        job.tryCompress = lzma && allLowerPaths.count(asciiLower(source.path + ".lzma")) == 0;
        job.size = source.size;
        jobs.push_back(std::move(job));
    }
    std::vector<EncodedFile> results;
    if (!encodeAll(jobs, results, progress, terminal, error)) {
        return false;
    }
    // `out` is replaced only after every job succeeded, so on failure it keeps what it held.
    out.clear();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        PublishedFile file;
        file.path = sources[i].path;
        file.size = results[i].size;
        file.sha256 = results[i].sha256;
        file.lzmaSize = results[i].lzmaSize;
        file.lzmaSha256 = results[i].lzmaSha256;
        file.executable = sources[i].executable;
        out.push_back(std::move(file));
    }
    return true;
}

// Writes the manifest and its signature, and keeps its text as an object (`sha256` receives its
// hash) so that the release can be read back after later builds replace the document.
bool writeSigned(const fs::path& folder, const std::string& name, const std::string& text,
                 const SigningKey* key, ObjectStore& objects, std::string& sha256,
                 std::string& error) {
    // With no key (unsigned output) the signature stays empty, and an empty .sig file is still
    // written.
    std::string signature;
    if (key && !key->signDocument(text, signature, error)) {
        return false;
    }
    // Short-circuits: the object copy is made only after both files are written, and error keeps
    // the message of the first failing step.
    return writeWhole(folder / name, text, error) &&
           writeWhole(folder / (name + ".sig"), signature, error) &&
           objects.storeText(text, sha256, error);
}

// Every payload the release names becomes an object: bodies, compressed copies, patches and
// bundles, from where the staging folder holds them under their legacy names, which then name
// the object.
bool storeObjects(const fs::path& staging, const std::vector<PublishedFile>& files,
                  const std::vector<PublishedBundle>& bundles, ObjectStore& objects,
                  std::string& error) {
    const fs::path filesFolder = staging / "files";
    for (const PublishedFile& file : files) {
        const fs::path body = filesFolder / file.path;
        // Each body is stored under its sha256. A compressed copy is stored only when its size is
        // nonzero, which is how a file without that copy is marked.
        if (!objects.storeShared(body, file.sha256, error) ||
            (file.lzmaSize != 0 &&
             !objects.storeShared(body.string() + ".lzma", file.lzmaSha256, error)) ||
            (file.zstdSize != 0 &&
             !objects.storeShared(body.string() + ".zst", file.zstdSha256, error))) {
            return false;
        }
        for (const PublishedPatch& patch : file.patches) {
            // Patches sit under patchPath(file.path, patch.from) relative to the staging root, not
            // under files/.
            if (!objects.storeShared(staging / patchPath(file.path, patch.from), patch.sha256,
                                     error)) {
                return false;
            }
        }
    }
    for (const PublishedBundle& bundle : bundles) {
        // Bundles are read from files/ under their bundle path.
        if (!objects.storeShared(filesFolder / bundle.path, bundle.sha256, error)) {
            return false;
        }
    }
    return true;
}

// Leaves out files/ and patches/, which only launchers that do not know objects read.
bool removeLegacyPaths(const fs::path& staging, std::string& error) {
    // Runs only after storeObjects has read every payload from these folders, since they are the
    // source of the objects.
    for (const char* folder : {"files", "patches"}) {
        std::error_code ec;
        // remove_all on a folder that does not exist is not an error, so a staging folder without
        // patches/ still passes.
        fs::remove_all(staging / folder, ec);
        if (ec) {
            error = "cannot remove " + (staging / folder).string() + ": " + ec.message();
            return false;
        }
    }
    return true;
}

// Both paths are made absolute and then weakly canonical, so "out" and "./out/x/.." compare alike.
// The result is true when they are equal or when either one lies strictly inside the other.
bool overlaps(const std::string& a, const std::string& b) {
    std::error_code ec;
    const fs::path first = fs::weakly_canonical(fs::absolute(a, ec), ec);
    const fs::path second = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return first == second || isStrictlyInside(first.string(), second.string()) ||
           isStrictlyInside(second.string(), first.string());
}

}  // namespace

bool buildChannel(const BuildOptions& options, std::ostream& out, std::ostream& warnings,
                  std::string& error) {
    if (!validChannelName(options.channel, error)) {
        return false;
    }
    if (options.version.empty()) {
        error = "--version must not be empty";
        return false;
    }
    SigningKey key;
    // The key is loaded before any scan or write, so a bad key path fails without touching the
    // output root.
    if (!options.unsignedOutput && !loadSigningKey(options.keyPath, key, error)) {
        return false;
    }

    std::string changelogText;
    if (!options.changelogPath.empty()) {
        if (!readWhole(options.changelogPath, changelogText, error)) {
            return false;
        }
        // The changelog is parsed only to refuse a malformed one; the text as read is what gets
        // published.
        ChangelogState parsed;
        std::string parseError;
        if (!parseChangelog(changelogText, parsed, parseError)) {
            error = "changelog " + options.changelogPath + " refused: " + parseError;
            return false;
        }
    }

    const fs::path root(options.outRoot);
    const fs::path target = root / options.channel;
    // Output inside the game folder would be published with the next build; a game folder inside
    // the channel would be deleted when the new channel replaces the old one.
    if (overlaps(options.gameDir, root.string()) || overlaps(options.gameDir, target.string()) ||
        (!options.launcherDir.empty() && overlaps(options.launcherDir, target.string()))) {
        // launcherDir is checked against the channel folder only, while gameDir is checked against
        // both the root and the channel.
        error = "the output folder and the source folders must not contain one another";
        return false;
    }
    PreviousRelease previous;
    // Nothing has been created yet, so a refused build number or a bad previous manifest leaves
    // the output root as it was.
    if (!readPreviousRelease(target, previous, error) ||
        !buildNumberAllowed(options, previous, error)) {
        return false;
    }
    ReleaseRecord record;
    if (!readReleaseRecord(target, record, error)) {
        error += "; the channel was left as it was";
        return false;
    }
    // A new build, staged or not, takes the place of a release staged before it.
    if (const ReleaseRecordEntry* staged = stagedRelease(record)) {
        out << "The staged build " << staged->build << " is replaced by build " << options.build
            << (options.upcoming ? " (upcoming)" : "") << "\n";
        // Only upcoming entries are erased; the current release and earlier ones stay in the
        // record.
        std::erase_if(record, [](const ReleaseRecordEntry& entry) { return entry.upcoming; });
    }
    ReleaseHistory history;
    // Called without a failure check, unlike the record above.
    readReleaseHistory(target, history);

    std::vector<SourceFile> gameFiles;
    if (!scanGameFolder(options.gameDir, gameFiles, warnings, error)) {
        return false;
    }
    std::vector<SourceFile> launcherFiles;
    if (!options.launcherDir.empty() &&
        !scanLauncherFolder(options.launcherDir, launcherFiles, error)) {
        return false;
    }

    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) {
        error = "cannot create " + root.string() + ": " + ec.message();
        return false;
    }
    // The name starts with '.' and carries six random hex digits after ".building-" for the
    // channel. Every early return below leaves the destructor to delete it.
    StagingFolder staging(root / ("." + options.channel + ".building-" + uniqueSuffix()));
    const fs::path filesFolder = staging.path() / "files";
    fs::create_directories(filesFolder, ec);
    if (ec) {
        error = "cannot create " + filesFolder.string() + ": " + ec.message();
        return false;
    }
    // The objects of earlier builds stay: launchers and caches may still be fetching them.
    ObjectStore objects(staging.path());
    if (!objects.carryFrom(target, error)) {
        return false;
    }

    std::set<std::string> lowerPaths;
    for (const SourceFile& file : gameFiles) {
        lowerPaths.insert(asciiLower(file.path));
    }
    // Game files come first, so the first gameFiles.size() results belong to the game; the split
    // below depends on this order.
    std::vector<SourceFile> allSources = gameFiles;
    allSources.insert(allSources.end(), launcherFiles.begin(), launcherFiles.end());
    std::vector<PublishedFile> published;
    if (!encodeInto(filesFolder, allSources, lowerPaths, !options.noLzma, published, out,
                    options.terminal, error)) {
        return false;
    }
    std::vector<PublishedFile> gamePublished(
        published.begin(), published.begin() + static_cast<long>(gameFiles.size()));
    const std::vector<PublishedFile> launcherPublished(
        published.begin() + static_cast<long>(gameFiles.size()), published.end());
    // Game files only: launcher programs are replaced whole by the self-update.
    DeltaOptions delta;
    delta.history = options.deltaHistory;
    delta.terminal = options.terminal;
    if (!writeCopiesAndPatches(staging.path(), history, lowerPaths, delta, gamePublished, out,
                               error)) {
        return false;
    }

    std::vector<PublishedBundle> bundles;
    // Bundles are planned from game files only and written under files/.
    if (!writeBundles(filesFolder.string(), gamePublished, planBundles(gamePublished), bundles,
                      error)) {
        return false;
    }

    // Launcher programs become objects too, but get no bundles.
    if (!storeObjects(staging.path(), gamePublished, bundles, objects, error) ||
        !storeObjects(staging.path(), launcherPublished, {}, objects, error)) {
        return false;
    }

    ReleaseHeader header;
    header.objects = kObjectsFolder;
    header.version = options.version;
    header.build = options.build;
    header.protocolBuild = options.protocolBuild;
    header.channel = options.channel;
    // Resolved once and shared by the header, the expiry and the record entry, so all three carry
    // the same time.
    header.generatedAt = resolveGeneratedAt(options.generatedAt);
    if (options.expiresInDays) {
        std::string expires;
        // Counts whole days of 86400 seconds from generatedAt. A generatedAt given in another form
        // stops the build here.
        if (!expiryAfter(header.generatedAt, *options.expiresInDays, expires, error)) {
            return false;
        }
        header.expires = expires;
    }
    // Only game files are compared, so a launcher program never appears in `removed`.
    const std::vector<std::string> removed = removedPaths(previous.paths, gameFiles);
    const SigningKey* signer = options.unsignedOutput ? nullptr : &key;
    // release.manifest and release.launcherManifest receive their hashes from writeSigned below.
    // launcherManifest keeps its initial value when there are no launcher files.
    ReleaseRecordEntry release{options.build, options.version, "", "", header.generatedAt};
    release.upcoming = options.upcoming;
    release.legacyPaths = !options.noLegacyPaths;
    if (!writeSigned(staging.path(), "manifest.json",
                     manifestText(header, gamePublished, removed, bundles), signer, objects,
                     release.manifest, error)) {
        return false;
    }
    if (!launcherPublished.empty() &&
        !writeSigned(staging.path(), "launcher-manifest.json",
                     manifestText(header, launcherPublished, {}, {}), signer, objects,
                     release.launcherManifest, error)) {
        return false;
    }
    recordRelease(record, release);
    // The record is written into the staging folder, so it replaces the channel's record only
    // through the swap or the stage step.
    if (!writeWhole(staging.path() / kReleaseRecordName, releaseRecordText(record), error) ||
        (options.noLegacyPaths && !removeLegacyPaths(staging.path(), error))) {
        return false;
    }
    if (!changelogText.empty() &&
        !writeWhole(staging.path() / "changelog.json", changelogText, error)) {
        return false;
    }
    // Last: a client that sees the new version finds everything it names.
    if (!writeWhole(staging.path() / "version.json",
                    versionText(header, options.maintenanceMessage), error)) {
        return false;
    }
    // An upcoming build goes to stageUpcomingRelease with the record and leaves the current
    // release in place. Otherwise swapInto exchanges the staging folder with the channel.
    if (options.upcoming ? !stageUpcomingRelease(staging.path(), target, record, error)
                         : !staging.swapInto(target, error)) {
        return false;
    }

    // Counts .lzma copies over all files, launcher ones included, but .zst copies over game files
    // only. Example: 3 game files with both copies plus 1 launcher file with .lzma give 7.
    std::uint64_t compressed = 0;
    for (const PublishedFile& file : published) {
        compressed += file.lzmaSize != 0 ? 1 : 0;
    }
    for (const PublishedFile& file : gamePublished) {
        compressed += file.zstdSize != 0 ? 1 : 0;
    }
    out << "Channel " << options.channel << " " << options.version << " (build " << options.build
        << ") written to " << target.string() << ": " << gamePublished.size() << " files, "
        << compressed << " compressed copies, " << bundles.size() << " bundles, " << removed.size()
        << " removed" << (previous.found ? "" : " (no previous manifest)") << "\n";
    if (options.upcoming) {
        // previous.build is the current build, which the buildNumberAllowed checks keep below
        // options.build.
        out << "Staged as upcoming: launchers keep installing build " << previous.build
            << " and may pre-load this one; make it current with release --build " << options.build
            << "\n";
    }
    if (header.expires) {
        out << "The manifests expire on " << *header.expires
            << "; refresh the channel before then\n";
    }
    if (!launcherPublished.empty()) {
        out << "launcher-manifest.json lists " << launcherPublished.size()
            << " launcher programs\n";
    }
    if (options.unsignedOutput) {
        out << "UNSIGNED: manifest signatures are empty; only launchers in development mode accept "
               "this channel\n";
    }
    return true;
}

}  // namespace qm::publish
