#pragma once
// The install plan: which manifest files must be downloaded and placed, and which installed
// files must be removed, decided by comparing a manifest with the install folder. Planning never
// changes the install folder.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher/controller/progress.h"
#include "launcher/update/hash_cache.h"
#include "launcher/update/integrity.h"
#include "launcher/update/manifest.h"

namespace qm {

enum class InstallAction : std::int32_t {
    Download = 0,  // obtain the manifest file and place it
    Remove = 1,    // remove the installed file
};

struct InstallPlanItem {
    InstallAction action = InstallAction::Download;
    // Download: a copy of the manifest entry. Remove: only the normalised path.
    ManifestFile file;
    std::string targetPath;  // absolute path in the install folder
    std::string stagedPath;  // Download only: the verified new content, "<path>.qmtmp" in staging
    // Download only: the manifest's patch from the installed file's version, when it offers one;
    // the download engine then fetches it and falls back to the file should it fail.
    std::optional<ManifestPatch> patch;
};

using VerifyProgressCallback = std::function<void(const VerifyProgress&)>;

// A game file of the manifest that cannot be placed in the install folder.
struct UnplaceableFile {
    std::string path;    // as the manifest names it
    std::string reason;  // in words for the player
};

// True for the launcher's own two executables at the top of the install folder, in any ASCII
// letter case: they belong to the launcher's self-update, never to the game manifest.
bool isLauncherExecutable(const std::string& path);
// True for the updater's executable alone, in the same form.
bool isUpdaterExecutable(const std::string& path);

// The absolute file a manifest path names in the install folder, when it may name one at all:
// the root is not empty, the path is safe and the joined path stays strictly inside the root.
bool resolveInstallPath(const std::string& installRoot, const std::string& manifestPath,
                        std::string& targetPath);

// True when the file at `absolutePath` is exactly the manifest's file. Uses the hash cache when
// `fullCheck` is false and records every hash it computes.
bool fileMatchesEntry(HashCache& cache, const ManifestFile& entry, const std::string& absolutePath,
                      bool fullCheck, const HashProgress& hashProgress);

// What buildInstallPlan came to.
inline constexpr int kPlanComplete = 0;
inline constexpr int kPlanStopped = 1;      // `stopRequested` stopped it; the plan is unusable
inline constexpr int kPlanUnplaceable = 2;  // a game file cannot be placed; the plan is unusable

// Compares the manifest with the install folder. Clears and fills `plan` (downloads in manifest
// order, then removals) and `skipped` (player data and launcher state the manifest names, left
// alone). A game file that cannot be placed (its path leaves the install folder, also through a
// link, or its name is longer than the system allows, or it is a short alias of another file)
// is never skipped: it lands in `unplaceable` (when given) with the reason, is logged, and the
// comparison still runs to the end so that every such file is named. Returns kPlanComplete,
// kPlanStopped or kPlanUnplaceable.
int buildInstallPlan(const std::string& installRoot, HashCache& cache, const Manifest& manifest,
                     const std::string& stagingFolder, bool fullCheck,
                     const VerifyProgressCallback& onProgress,
                     const std::atomic<bool>& stopRequested, std::vector<InstallPlanItem>& plan,
                     std::vector<std::string>& skipped,
                     std::vector<UnplaceableFile>* unplaceable = nullptr);

}  // namespace qm
