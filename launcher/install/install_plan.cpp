#include "launcher/install/install_plan.h"

#include <unordered_map>

#include "launcher/core/log.h"
#include "launcher/core/names.h"
#include "launcher/core/paths.h"
#include "launcher/core/text.h"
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

// Whether targets lie inside the install root, for many targets of one root. Unless a target is
// itself a link, the answer depends only on the weakly canonical form of its folder, so the
// file system is asked once per folder instead of once per file.
class InsideCheck {
  public:
    explicit InsideCheck(const std::string& installRoot) : installRoot_(installRoot) {}

    // `resolveName`: the target's own name may be a link or could not be queried.
    bool inside(const std::string& target, bool resolveName) {
        if (resolveName) {
            return isStrictlyInside(installRoot_, target);
        }
        const std::size_t separator = target.find_last_of("/\\");
        std::string folder = target.substr(0, separator == std::string::npos ? 0 : separator);
        const auto found = byFolder_.find(folder);
        if (found != byFolder_.end()) {
            return found->second;
        }
        const bool result = isStrictlyInside(installRoot_, target);
        byFolder_.emplace(std::move(folder), result);
        return result;
    }

  private:
    const std::string& installRoot_;
    std::unordered_map<std::string, bool> byFolder_;
};

// resolveInstallPath, through the shared check, also querying the target once: `exists` says
// whether `attributes` hold the target's.
bool resolveTarget(InsideCheck& check, const std::string& installRoot,
                   const std::string& manifestPath, std::string& targetPath,
                   os::FileAttributes& attributes, bool& exists) {
    targetPath.clear();
    exists = false;
    if (installRoot.empty() || !isSafeRelativePath(manifestPath)) {
        return false;
    }
    std::string joined = joinPath(installRoot, normalizeRelativePath(manifestPath));
    exists = os::queryFileAttributes(joined, attributes);
    if (!check.inside(joined, !exists || attributes.isLink)) {
        exists = false;
        return false;
    }
    targetPath = std::move(joined);
    return true;
}

// fileMatchesEntry with the file's attributes already queried (null: it does not exist).
bool matchesEntry(HashCache& cache, const ManifestFile& entry, const std::string& absolutePath,
                  const os::FileAttributes* attributes, bool fullCheck,
                  const HashProgress& hashProgress) {
    if (attributes == nullptr || attributes->isDirectory || attributes->size != entry.size) {
        return false;
    }
    if (!fullCheck) {
        const auto cached = cache.entries.find(hashCacheKey(entry.path));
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

}  // namespace

bool isLauncherExecutable(const std::string& path) {
    const std::string lowered = asciiLower(normalizeRelativePath(path));
    return lowered == asciiLower(launcherExecutableName()) ||
           lowered == asciiLower(updaterExecutableName());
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
    return matchesEntry(cache, entry, absolutePath, exists ? &attributes : nullptr, fullCheck,
                        hashProgress);
}

int buildInstallPlan(const std::string& installRoot, HashCache& cache, const Manifest& manifest,
                     const std::string& stagingFolder, bool fullCheck,
                     const VerifyProgressCallback& onProgress,
                     const std::atomic<bool>& stopRequested, std::vector<InstallPlanItem>& plan,
                     std::vector<std::string>& skipped) {
    plan.clear();
    skipped.clear();

    VerifyProgress progress;
    for (const ManifestFile& entry : manifest.files) {
        if (!isLauncherExecutable(entry.path) && !isProtectedPath(entry.path)) {
            progress.bytesTotal += entry.size;
            progress.filesTotal += 1;
        }
    }

    ProgressReporter reporter(onProgress);
    reporter.report(progress);
    InsideCheck insideCheck(installRoot);
    const HashProgress hook = [&](std::uint64_t bytes) {
        progress.bytesDone += bytes;
        reporter.reportThrottled(progress);
        return !stopRequested.load();
    };

    for (const ManifestFile& entry : manifest.files) {
        if (isLauncherExecutable(entry.path)) {
            continue;
        }
        if (isProtectedPath(entry.path)) {
            skipped.push_back(entry.path);
            logWarn("Manifest entry ignored (player data / launcher state): " + entry.path);
            continue;
        }
        std::string targetPath;
        os::FileAttributes attributes;
        bool exists = false;
        if (!resolveTarget(insideCheck, installRoot, entry.path, targetPath, attributes, exists)) {
            skipped.push_back(entry.path);
            logWarn("Manifest entry ignored (outside the install folder): " + entry.path);
            continue;
        }

        const std::uint64_t bytesBefore = progress.bytesDone;
        const bool matches =
            matchesEntry(cache, entry, targetPath, exists ? &attributes : nullptr, fullCheck, hook);
        if (stopRequested.load()) {
            return 1;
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
            plan.push_back(std::move(item));
        }
    }

    for (const std::string& path : manifest.removed) {
        if (isLauncherExecutable(path) || isProtectedPath(path)) {
            skipped.push_back(path);
            continue;
        }
        std::string targetPath;
        if (!resolveInstallPath(installRoot, path, targetPath)) {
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
    return 0;
}

}  // namespace qm
