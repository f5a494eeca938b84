#pragma once
// Turns the Download items of an install plan into verified files in the staging folder: up to
// eight transfers at once, resumption, .lzma copies, bundles and three attempts per transfer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/controller/progress.h"
#include "launcher/install/install_plan.h"
#include "launcher/update/manifest.h"

namespace qm {

struct LauncherConfig;

enum class DownloadResult : std::int32_t {
    Complete = 0,
    Stopped = 1,
    Interrupted = 2,
    Damaged = 3,
    StartFailed = 4,
};

using DownloadProgressCallback = std::function<void(const DownloadProgress&)>;

// `config` supplies installDir, updateBaseUrl and channel. Only Download items are looked at.
// On StartFailed, Damaged and Interrupted caused by a file, `errorPath` names that file as a
// person reads it (the platform's separators).
DownloadResult downloadPlan(const LauncherConfig& config, const std::vector<InstallPlanItem>& plan,
                            const DownloadProgressCallback& onProgress,
                            const std::atomic<bool>& stopFlag, std::string& errorPath,
                            const std::vector<ManifestBundle>& bundles);

// The staged file exists with the manifest's size and SHA-256.
bool stagedFileMatches(const InstallPlanItem& item);
// The file at `path` (not a folder) has this size and SHA-256. `knownHash`, when not empty, is
// the hash of the file's bytes taken while they were written; the file is then not read again.
bool fileHasSizeAndHash(const std::string& path, std::uint64_t size, const std::string& sha256,
                        const std::string& knownHash);
// Where an item's downloaded bytes go: beside the staged file as ".lzma" when the item is
// fetched as a compressed copy, else the staged file itself.
std::string partPathOf(const InstallPlanItem& item);
// Verifies a finished transfer's staged file, decoding a .lzma copy first. `partHash`, when not
// empty, is the hash text of the downloaded part (the file, or its .lzma copy) taken while it was
// written, so that part is not read again; its size is still checked on disk.
bool finishDownloadedItem(const InstallPlanItem& item, const std::atomic<bool>& stopFlag,
                          const std::string& partHash = std::string());

}  // namespace qm
