#pragma once
// One queued or running transfer of the download engine (a file or a bundle), how it is started
// on its own libcurl easy handle, and how a finished bundle is cut into its members.

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "launcher/install/install_plan.h"
#include "launcher/platform/crypto.h"
#include "launcher/platform/files.h"
#include "launcher/update/download_rate_limit.h"
#include "launcher/update/download_speed.h"
#include "launcher/update/hash_pipeline.h"
#include "launcher/update/http_fetch.h"
#include "launcher/update/manifest.h"
#include "launcher/update/manifest_payload.h"
#include "launcher/update/transfer_policy.h"

namespace qm {

struct DownloadTransfer {
    const InstallPlanItem* item = nullptr;   // a file transfer: the item it fills
    const ManifestBundle* bundle = nullptr;  // a bundle transfer
    // A file transfer that fetches the item's patch, to be rebuilt against the installed file.
    const ManifestPatch* patch = nullptr;
    PayloadKind payload = PayloadKind::Plain;  // a file transfer without a patch: what it fetches
    std::vector<const InstallPlanItem*> memberItems;  // per member; null when not needed
    std::uint64_t neededBytes = 0;
    std::string partPath;
    // Below the channel root: "files/...", "patches/..." or the payload's object.
    std::string remotePath;
    std::uint64_t expectedSize = 0;
    std::string displayName;
    CurlEasyHandle easyHandle;
    RedirectGuard redirectGuard;  // the current attempt's
    os::File fileHandle;
    std::int64_t resumeOffset = 0;
    std::uint64_t bytesWritten = 0;
    // SHA-256 of every byte the part file holds, fed as the body is written so that a finished
    // file need not be read back; null when it could not be kept (the file is then read again).
    std::shared_ptr<HashPipeline::Stream> hashStream;
    HashPipeline* hashPipeline = nullptr;  // the batch's; set before the transfer starts
    // Hash text of the complete part file, set when an attempt ends; empty when unknown.
    std::string partHash;
    bool statusSeen = false;
    bool writeRejected = false;
    bool overlong = false;      // the body ran past the expected size
    bool rangeRefused = false;  // a resumed request was answered with neither 206 nor 200
    RetryState retry;
    std::int64_t retryAt = 0;  // monotonic nanoseconds
    std::size_t host = 0;      // index into the run's update hosts of the current attempt
    // The most bytes the part file has held; more after a failure is progress.
    std::uint64_t mostKept = 0;
    bool waiting = false;  // waiting for a busy or absent service; cleared by the next answer
    const std::atomic<bool>* cancelFlag = nullptr;
    // The run's speed cap; null without one. `paused`: held back by it until the engine
    // resumes the transfer.
    DownloadRateLimit* rateLimit = nullptr;
    bool paused = false;
    // The batch's count of arrived bytes; null: not counted.
    DownloadSpeed* speed = nullptr;
};

// Where a payload lies below the channel root: its object in the manifest's `objects` folder,
// or `legacyPath` when the manifest names none.
std::string payloadRemotePath(const std::string& objects, const std::string& legacyPath,
                              const std::string& sha256);

// A transfer for one plan item: its preferred payload (.zst copy, else .lzma copy, else the
// file), never its patch. `objects` is the manifest's objects folder (empty: legacy paths).
void initFileTransfer(DownloadTransfer& transfer, const InstallPlanItem& item,
                      const std::string& objects);
// A transfer for the patch the plan item chose.
void initPatchTransfer(DownloadTransfer& transfer, const InstallPlanItem& item,
                       const std::string& objects);

// updateBaseUrl + channel + "/" + remotePath, each '/'-separated segment escaped.
std::string buildChannelUrl(CURL* curl, const std::string& baseUrl, const std::string& channel,
                            const std::string& remotePath);

// Opens (resuming) or creates the part file, prepares the easy handle with the file-transfer
// options and adds it to `multi`. False when any step fails.
bool startTransfer(DownloadTransfer& transfer, CURLM* multi, const std::string& baseUrl,
                   const std::string& channel);

// What a failed attempt's failure was (with the answer's Retry-After), and `reason` in words for
// the host switch.
FailureKind attemptFailureOf(DownloadTransfer& transfer, CURLcode code,
                             std::int64_t& retryAfterSeconds, std::string& reason);

// True when the running hash of a finished attempt can be taken without waiting.
bool partHashReady(DownloadTransfer& transfer);
// Ends the running hash of a finished attempt into `partHash` when every expected byte went
// through it (waiting for the hashing thread if need be); otherwise `partHash` stays empty.
void takePartHash(DownloadTransfer& transfer);

// Cuts a completely downloaded bundle into the part files of its needed members and finishes
// each of them. False when the bundle itself does not verify or cannot be opened; members that
// fail land in `retry` (then true is still returned). Uses `partHash` when it is known.
bool unpackBundle(DownloadTransfer& transfer, const std::atomic<bool>& stopFlag,
                  std::uint32_t& okCount, std::vector<const InstallPlanItem*>& retry);

}  // namespace qm
