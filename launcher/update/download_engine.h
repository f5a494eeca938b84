#pragma once
// Turns the Download items of an install plan into verified files in the staging folder: up to
// eight transfers at once, resumption, .zst and .lzma copies, patches against the installed
// files (falling back to the file when a patch fails), bundles and three attempts per transfer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/controller/progress.h"
#include "launcher/install/install_plan.h"
#include "launcher/update/manifest.h"
#include "launcher/update/manifest_payload.h"

namespace qm {

struct LauncherConfig;
class UpdateHosts;

enum class DownloadResult : std::int32_t {
    Complete = 0,
    Stopped = 1,
    Interrupted = 2,
    Damaged = 3,
    StartFailed = 4,
    // The player's own network went away (no route to the update service).
    Offline = 5,
    // The service stayed busy past the run's budget for busy waits.
    Busy = 6,
};

using DownloadProgressCallback = std::function<void(const DownloadProgress&)>;

// `config` supplies installDir, and the hosts and channel unless `hosts` is given (the run's, so
// that a host that failed before is not tried first again). Only Download items are looked at.
// On StartFailed, Damaged and Interrupted caused by a file, `errorPath` names that file as a
// person reads it (the platform's separators). A failed attempt's retry goes to the next host.
// `objects` is the manifest's objects folder: every payload (file, copy, patch, bundle) is then
// fetched under its own hash there; empty, from the legacy paths below files/ and patches/.
DownloadResult downloadPlan(const LauncherConfig& config, const std::vector<InstallPlanItem>& plan,
                            const DownloadProgressCallback& onProgress,
                            const std::atomic<bool>& stopFlag, std::string& errorPath,
                            const std::vector<ManifestBundle>& bundles,
                            UpdateHosts* hosts = nullptr, const std::string& objects = {});

// The staged file exists with the manifest's size and SHA-256.
bool stagedFileMatches(const InstallPlanItem& item);
// The file at `path` (not a folder) has this size and SHA-256. `knownHash`, when not empty, is
// the hash of the file's bytes taken while they were written; the file is then not read again.
bool fileHasSizeAndHash(const std::string& path, std::uint64_t size, const std::string& sha256,
                        const std::string& knownHash);
// Where an item's downloaded payload goes: the staged file itself, or beside it with the
// payload's suffix (".lzma", ".zst").
std::string partPathOf(const InstallPlanItem& item, PayloadKind payload);
// Where the item's patch goes: beside the staged file, named after the patch's own hash, so that
// a part of another patch (from an earlier release of the channel) is never continued.
std::string patchPartPathOf(const InstallPlanItem& item);
// Verifies a finished transfer's staged file, decoding a compressed copy first. `partHash`, when
// not empty, is the hash text of the downloaded part (the file, or its copy) taken while it was
// written, so that part is not read again; its size is still checked on disk. Without `payload`,
// the item's preferred one.
bool finishDownloadedItem(const InstallPlanItem& item, const std::atomic<bool>& stopFlag,
                          const std::string& partHash, PayloadKind payload);
bool finishDownloadedItem(const InstallPlanItem& item, const std::atomic<bool>& stopFlag,
                          const std::string& partHash = std::string());
// Rebuilds the staged file from the item's downloaded patch and the installed file, which is
// only read. False with `reason` when the patch, the decoding or the result does not verify (the
// staged file is then deleted); the patch's part file is deleted in every case.
bool finishPatchedItem(const InstallPlanItem& item, const std::atomic<bool>& stopFlag,
                       const std::string& partHash, std::string& reason);

}  // namespace qm
