#include "launcher/install/install_plan.h"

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
    if (!os::queryFileAttributes(absolutePath, attributes) || attributes.isDirectory) {
        return false;
    }
    if (attributes.size != entry.size) {
        return false;
    }
    if (!fullCheck) {
        const auto cached = findHash(cache, hashCacheKey(entry.path));
        if (cached && cached->size == attributes.size &&
            cached->lastWriteTime == attributes.lastWriteTime) {
            if (hashProgress) {
                hashProgress(attributes.size);
            }
            return cached->sha256 == entry.sha256;
        }
    }
    std::string computed;
    if (!sha256FileHex(absolutePath, computed, hashProgress)) {
        return false;
    }
    rememberHash(cache, entry.path, attributes.size, attributes.lastWriteTime, computed);
    return computed == entry.sha256;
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
        if (!resolveInstallPath(installRoot, entry.path, targetPath)) {
            skipped.push_back(entry.path);
            logWarn("Manifest entry ignored (outside the install folder): " + entry.path);
            continue;
        }

        const std::uint64_t bytesBefore = progress.bytesDone;
        const HashProgress hook = [&](std::uint64_t bytes) {
            progress.bytesDone += bytes;
            reporter.reportThrottled(progress);
            return !stopRequested.load();
        };
        const bool matches = fileMatchesEntry(cache, entry, targetPath, fullCheck, hook);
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
