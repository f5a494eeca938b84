#include "launcher/install/install_plan.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "launcher/core/log.h"
#include "launcher/core/names.h"
#include "launcher/core/paths.h"
#include "launcher/core/text.h"
#include "launcher/install/patch_choice.h"
#include "launcher/install/short_names.h"
#include "launcher/platform/files.h"
#include "launcher/platform/system.h"

namespace qm {

namespace {

constexpr std::uint32_t kReportIntervalMs = 80;

// Progress reports during the comparison, at most one per interval (unsigned tick difference,
// so a wrapping tick counter still works).
class ProgressReporter {
  public:
    explicit ProgressReporter(const VerifyProgressCallback& onProgress)
        : onProgress_(onProgress), lastReport_(os::tickCountMs()) {}

    void report(const VerifyProgress& progress) {
        lastReport_ = os::tickCountMs();
        if (onProgress_) {
            onProgress_(progress);
        }
    }

    void reportThrottled(const VerifyProgress& progress) {
        if (static_cast<std::uint32_t>(os::tickCountMs() - lastReport_) > kReportIntervalMs) {
            report(progress);
        }
    }

  private:
    const VerifyProgressCallback& onProgress_;
    std::uint32_t lastReport_;
};

enum class EntryKind { Compared, LauncherProgram, Protected };

// resolveInstallPath for many manifest paths of one install root, querying each target's
// attributes once as well. How joinPath spells a folder, and (unless a target is itself a link)
// whether targets in it lie inside the root, depend only on the folder: the path library and
// the file system do that work once per folder of the manifest, not once per file.
class TargetResolver {
  public:
    explicit TargetResolver(const std::string& installRoot) : installRoot_(installRoot) {}

    // `exists` says whether `attributes` hold the target's.
    bool resolve(const std::string& manifestPath, std::string& targetPath,
                 os::FileAttributes& attributes, bool& exists) {
        targetPath.clear();
        exists = false;
        if (installRoot_.empty() || !isSafeRelativePath(manifestPath)) {
            return false;
        }
        const std::string relative = normalizeRelativePath(manifestPath);
        const std::size_t slash = relative.rfind('/');
        const std::string_view name = slash == std::string::npos
                                          ? std::string_view(relative)
                                          : std::string_view(relative).substr(slash + 1);
        const auto [found, added] =
            folders_.try_emplace(relative.substr(0, slash == std::string::npos ? 0 : slash));
        Folder& folder = found->second;
        std::string joined;
        if (!added && !folder.prefix.empty()) {
            joined = folder.prefix;
            joined += name;
        } else {
            joined = joinPath(installRoot_, relative);
            // A safe name is a plain last component: whatever precedes it, up to and with its
            // separator, is the folder's spelling for every other name in it.
            const std::size_t nameAt = joined.size() - std::min(joined.size(), name.size());
            if (added && nameAt > 0 && joined.compare(nameAt, name.size(), name) == 0 &&
                (joined[nameAt - 1] == '/' || joined[nameAt - 1] == '\\')) {
                folder.prefix = joined.substr(0, nameAt);
            }
        }
        exists = os::queryFileAttributes(joined, attributes);
        bool inside = false;
        if (!exists || attributes.isLink) {
            inside = isStrictlyInside(installRoot_, joined);
        } else {
            if (folder.inside < 0) {
                folder.inside = isStrictlyInside(installRoot_, joined) ? 1 : 0;
            }
            inside = folder.inside == 1;
        }
        if (!inside) {
            exists = false;
            return false;
        }
        targetPath = std::move(joined);
        return true;
    }

  private:
    struct Folder {
        std::string prefix;  // empty: every path in it is joined anew
        int inside = -1;     // unknown until its first target that is not a link
    };
    const std::string& installRoot_;
    std::unordered_map<std::string, Folder> folders_;
};

// A target resolved ahead of its comparison by the second thread.
struct ResolvedTarget {
    bool resolved = false;  // false: not reached (the comparison resolves it itself)
    bool inside = false;
    bool exists = false;
    std::string targetPath;
    os::FileAttributes attributes;
};

// Below this many entries a second thread is not worth starting.
constexpr std::size_t kResolveAheadFrom = 4096;

// Resolves the targets of the second half of a large manifest on a thread of its own while the
// comparison works through the first half: on an unchanged installation the time goes into
// asking the system for each file's attributes, which two threads do side by side.
class ResolveAhead {
  public:
    ResolveAhead(const std::string& installRoot, const Manifest& manifest,
                 const std::vector<bool>& compared, const std::atomic<bool>& stopRequested)
        : first_(manifest.files.size() >= kResolveAheadFrom ? manifest.files.size() / 2
                                                            : manifest.files.size()),
          targets_(manifest.files.size() - first_) {
        if (targets_.empty()) {
            return;
        }
        // Without a thread to be had, the comparison resolves every target itself.
        try {
            startWorker(installRoot, manifest, compared, stopRequested);
        } catch (const std::system_error&) {
        }
    }

    ~ResolveAhead() {
        abandon_.store(true);
        if (worker_.joinable()) {
            worker_.join();
        }
    }
    ResolveAhead(const ResolveAhead&) = delete;
    ResolveAhead& operator=(const ResolveAhead&) = delete;

    // The target of entry `index` when it was resolved ahead, else null.
    ResolvedTarget* take(std::size_t index) {
        if (index < first_) {
            return nullptr;
        }
        if (worker_.joinable()) {
            worker_.join();
        }
        ResolvedTarget& target = targets_[index - first_];
        return target.resolved ? &target : nullptr;
    }

  private:
    void startWorker(const std::string& installRoot, const Manifest& manifest,
                     const std::vector<bool>& compared, const std::atomic<bool>& stopRequested) {
        worker_ = std::thread([this, &installRoot, &manifest, &compared, &stopRequested] {
            TargetResolver resolver(installRoot);
            for (std::size_t i = first_; i < manifest.files.size(); ++i) {
                if (abandon_.load() || stopRequested.load()) {
                    return;
                }
                if (!compared[i]) {
                    continue;
                }
                ResolvedTarget& target = targets_[i - first_];
                target.inside = resolver.resolve(manifest.files[i].path, target.targetPath,
                                                 target.attributes, target.exists);
                target.resolved = true;
            }
        });
    }

    const std::size_t first_;
    std::vector<ResolvedTarget> targets_;
    std::atomic<bool> abandon_{false};
    std::thread worker_;
};

// fileMatchesEntry with the file's attributes already queried (null: it does not exist).
bool matchesEntry(HashCache& cache, const ManifestFile& entry, const std::string& cacheKey,
                  const std::string& absolutePath, const os::FileAttributes* attributes,
                  bool fullCheck, const HashProgress& hashProgress) {
    if (attributes == nullptr || attributes->isDirectory || attributes->size != entry.size) {
        return false;
    }
    if (!fullCheck) {
        const auto cached = cache.entries.find(cacheKey);
        if (cached != cache.entries.end() && cached->second.size == attributes->size &&
            cached->second.lastWriteTime == attributes->lastWriteTime) {
            if (hashProgress) {
                hashProgress(attributes->size);
            }
            return cached->second.sha256 == entry.sha256;
        }
    }
    std::string computed;
    if (!sha256FileHex(absolutePath, computed, hashProgress)) {
        return false;
    }
    rememberHash(cache, entry.path, attributes->size, attributes->lastWriteTime, computed);
    return computed == entry.sha256;
}

// A component of more than 255 bytes: no file system of either platform names a file so, so
// such a file can never be created (the bytes, not the characters, keep the rule one for both).
bool hasOverlongName(const std::string& manifestPath) {
    std::size_t start = 0;
    while (start <= manifestPath.size()) {
        const std::size_t end =
            std::min(manifestPath.find_first_of("/\\", start), manifestPath.size());
        if (end - start > 255) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Why a game file whose target did not resolve cannot be placed.
std::string unplaceableReason(const std::string& installRoot, const std::string& manifestPath) {
    if (installRoot.empty()) {
        return "no install folder";
    }
    if (!isSafeRelativePath(manifestPath)) {
        return "not a safe path";
    }
    return "it would lie outside the game folder (a link leads out of it)";
}

}  // namespace

bool isLauncherExecutable(const std::string& path) {
    return asciiLower(normalizeRelativePath(path)) == asciiLower(launcherExecutableName()) ||
           isUpdaterExecutable(path);
}

bool isUpdaterExecutable(const std::string& path) {
    return asciiLower(normalizeRelativePath(path)) == asciiLower(updaterExecutableName());
}

bool resolveInstallPath(const std::string& installRoot, const std::string& manifestPath,
                        std::string& targetPath) {
    targetPath.clear();
    if (installRoot.empty() || !isSafeRelativePath(manifestPath)) {
        return false;
    }
    const std::string joined = joinPath(installRoot, normalizeRelativePath(manifestPath));
    if (!isStrictlyInside(installRoot, joined)) {
        return false;
    }
    targetPath = joined;
    return true;
}

bool fileMatchesEntry(HashCache& cache, const ManifestFile& entry, const std::string& absolutePath,
                      bool fullCheck, const HashProgress& hashProgress) {
    os::FileAttributes attributes;
    const bool exists = os::queryFileAttributes(absolutePath, attributes);
    return matchesEntry(cache, entry, hashCacheKey(entry.path), absolutePath,
                        exists ? &attributes : nullptr, fullCheck, hashProgress);
}

int buildInstallPlan(const std::string& installRoot, HashCache& cache, const Manifest& manifest,
                     const std::string& stagingFolder, bool fullCheck,
                     const VerifyProgressCallback& onProgress,
                     const std::atomic<bool>& stopRequested, std::vector<InstallPlanItem>& plan,
                     std::vector<std::string>& skipped, std::vector<UnplaceableFile>* unplaceable) {
    plan.clear();
    skipped.clear();
    if (unplaceable != nullptr) {
        unplaceable->clear();
    }
    bool anyUnplaceable = false;
    // Only player data and launcher state may be left alone: a game file that cannot be placed
    // would leave the game incomplete while the run reports success.
    const auto cannotPlace = [&](const std::string& path, const std::string& reason) {
        anyUnplaceable = true;
        logError("Game file cannot be placed (" + reason + "): " + displayPath(path));
        if (unplaceable != nullptr) {
            unplaceable->push_back({path, reason});
        }
    };

    // Each path's hash cache key (its lowered normalised form) decides once whether the entry is
    // a launcher program or protected; both tests fold and normalise the path the same way.
    std::vector<std::string> keys(manifest.files.size());
    std::vector<EntryKind> kinds(manifest.files.size(), EntryKind::Compared);
    VerifyProgress progress;
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        keys[i] = hashCacheKey(manifest.files[i].path);
        if (namesLauncherProgram(keys[i])) {
            kinds[i] = EntryKind::LauncherProgram;
        } else if (isProtectedPath(keys[i])) {
            kinds[i] = EntryKind::Protected;
        } else {
            progress.bytesTotal += manifest.files[i].size;
            progress.filesTotal += 1;
        }
    }

    ProgressReporter reporter(onProgress);
    reporter.report(progress);
    TargetResolver resolver(installRoot);
    std::vector<bool> compared(kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        compared[i] = kinds[i] == EntryKind::Compared;
    }
    ResolveAhead ahead(installRoot, manifest, compared, stopRequested);
    const HashProgress hook = [&](std::uint64_t bytes) {
        progress.bytesDone += bytes;
        reporter.reportThrottled(progress);
        return !stopRequested.load();
    };

    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        const ManifestFile& entry = manifest.files[i];
        if (kinds[i] == EntryKind::LauncherProgram) {
            continue;
        }
        if (kinds[i] == EntryKind::Protected) {
            skipped.push_back(entry.path);
            logWarn("Manifest entry ignored (player data / launcher state): " +
                    displayPath(entry.path));
            continue;
        }
        if (hasOverlongName(entry.path)) {
            cannotPlace(entry.path, "its name is longer than the system allows");
            continue;
        }
        std::string targetPath;
        os::FileAttributes attributes;
        bool exists = false;
        bool inside = false;
        if (ResolvedTarget* resolved = ahead.take(i)) {
            inside = resolved->inside;
            exists = resolved->exists;
            targetPath = std::move(resolved->targetPath);
            attributes = resolved->attributes;
        } else {
            inside = resolver.resolve(entry.path, targetPath, attributes, exists);
        }
        if (!inside) {
            cannotPlace(entry.path, unplaceableReason(installRoot, entry.path));
            continue;
        }
        std::string longName;
        if (namesShortAlias(targetPath, entry.path, longName)) {
            // Protection is decided on the name the file has on disk.
            if (namesLauncherProgram(longName) || isProtectedPath(longName)) {
                skipped.push_back(entry.path);
                logWarn("Manifest entry ignored (player data / launcher state): " +
                        displayPath(entry.path));
            } else {
                cannotPlace(entry.path, "it is a short name of " + displayPath(longName));
            }
            continue;
        }

        const std::uint64_t bytesBefore = progress.bytesDone;
        const bool matches = matchesEntry(cache, entry, keys[i], targetPath,
                                          exists ? &attributes : nullptr, fullCheck, hook);
        if (stopRequested.load()) {
            return kPlanStopped;
        }
        // Exact whatever the hook saw: a cache hit or a size mismatch reports no real bytes.
        progress.bytesDone = bytesBefore + entry.size;
        progress.filesDone += 1;
        reporter.reportThrottled(progress);

        if (!matches) {
            InstallPlanItem item;
            item.action = InstallAction::Download;
            item.file = entry;
            item.targetPath = targetPath;
            item.stagedPath = joinPath(stagingFolder, entry.path + ".qmtmp");
            // Reading the installed file to find its patch is work of this comparison too.
            item.patch = choosePatch(
                cache, entry, keys[i], targetPath, exists ? &attributes : nullptr, fullCheck,
                [&progress](std::uint64_t bytes) { progress.bytesTotal += bytes; }, hook);
            if (stopRequested.load()) {
                return kPlanStopped;
            }
            plan.push_back(std::move(item));
        }
    }

    for (const std::string& path : manifest.removed) {
        if (namesLauncherProgram(path) || isProtectedPath(path)) {
            skipped.push_back(path);
            continue;
        }
        std::string targetPath;
        if (!resolveInstallPath(installRoot, path, targetPath)) {
            continue;
        }
        std::string longName;
        if (namesShortAlias(targetPath, path, longName)) {
            skipped.push_back(path);
            continue;
        }
        if (os::isRegularFile(targetPath)) {
            InstallPlanItem item;
            item.action = InstallAction::Remove;
            item.file.path = normalizeRelativePath(path);
            item.targetPath = targetPath;
            plan.push_back(std::move(item));
        }
    }

    reporter.report(progress);
    return anyUnplaceable ? kPlanUnplaceable : kPlanComplete;
}

}  // namespace qm
