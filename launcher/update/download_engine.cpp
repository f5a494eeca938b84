#include "launcher/update/download_engine.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "launcher/core/config.h"
#include "launcher/core/log.h"
#include "launcher/core/paths.h"
#include "launcher/core/state_paths.h"
#include "launcher/platform/system.h"
#include "launcher/update/download_transfer.h"
#include "launcher/update/update_hosts.h"

namespace qm {

namespace {

constexpr std::size_t kMaxActive = 8;
constexpr std::int64_t kReportIntervalNs = 120000000;

using TransferPtr = std::unique_ptr<DownloadTransfer>;

// What the batch counts for an item: its patch when it has one, else its preferred payload.
std::uint64_t plannedBytes(const InstallPlanItem& item) {
    return item.patch ? item.patch->size : downloadSize(item.file);
}

// The state of one downloadPlan call. The destructor is the cleanup of every exit: easy
// handles leave the multi handle before either is destroyed; part files stay for resumption.
class Batch {
  public:
    Batch(const LauncherConfig& config, UpdateHosts& hosts,
          const DownloadProgressCallback& onProgress, const std::atomic<bool>& stopFlag,
          std::string& errorPath, const std::string& objects)
        : config_(config),
          hosts_(hosts),
          objects_(objects),
          onProgress_(onProgress),
          stopFlag_(stopFlag),
          errorPath_(errorPath) {}
    ~Batch() {
        for (const TransferPtr& transfer : active_) {
            detach(*transfer);
        }
        active_.clear();
        queue_.clear();
        if (multi_ != nullptr) {
            curl_multi_cleanup(multi_);
        }
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    DownloadResult run(const std::vector<InstallPlanItem>& plan,
                       const std::vector<ManifestBundle>& bundles);

  private:
    void planBundles(const std::vector<const InstallPlanItem*>& missing,
                     const std::vector<ManifestBundle>& bundles);
    void queueFile(const InstallPlanItem& item);
    // The item's patch when it has one, else its file.
    void queueItem(const InstallPlanItem& item);
    bool startActive(DownloadTransfer& transfer);
    // Handles one finished attempt; false when the batch ends with `result_`.
    bool handleDone(DownloadTransfer& transfer, CURLcode code);
    // Follows the transfer policy after a failed attempt; `reason` says why it failed (for the
    // host switch). False when the batch ends with `result_`.
    bool afterFailure(DownloadTransfer& transfer, FailureKind kind, std::int64_t retryAfterSeconds,
                      const std::string& reason);
    void moveToFinishing(DownloadTransfer& transfer);
    // Verifies the finished files whose hash is known (with `wait`, at least the first one,
    // waiting for it); false when the batch ends with `result_`.
    bool verifyFinishing(bool wait);
    bool verifyFile(DownloadTransfer& transfer);
    // A file transfer whose staged file verified: counted done and ended.
    void completeFile(DownloadTransfer& transfer);
    bool handlePatchDone(DownloadTransfer& transfer, CURLcode code);
    bool verifyPatch(DownloadTransfer& transfer);
    // The patch is given up for the file: one WARN line, and the file is queued instead.
    void fallBackFromPatch(DownloadTransfer& transfer, const std::string& reason);
    void finishBundle(DownloadTransfer& transfer);
    void abandonBundle(DownloadTransfer& transfer);
    void endTransfer(DownloadTransfer& transfer);
    void detach(DownloadTransfer& transfer);
    void report(const std::string& currentFile, bool forced);
    // Resumes transfers the speed cap paused, in turn, while the cap lets bytes through.
    void resumePaused();
    bool anyPaused() const;
    // How long the loop may wait for the network: shorter when a paused transfer is due.
    int waitMs();
    std::uint64_t reduced(std::uint64_t value, std::uint64_t by) const {
        return value > by ? value - by : 0;
    }

    // Declared first so that it outlives every transfer that feeds it.
    HashPipeline hashPipeline_;
    const LauncherConfig& config_;
    UpdateHosts& hosts_;
    const std::string& objects_;  // the manifest's objects folder; empty: legacy paths
    const DownloadProgressCallback& onProgress_;
    const std::atomic<bool>& stopFlag_;
    std::string& errorPath_;
    DownloadProgress progress_;
    std::deque<TransferPtr> queue_;
    std::vector<TransferPtr> active_;
    // Complete at the network level, waiting for the hashing thread before verification.
    std::vector<TransferPtr> finishing_;
    CURLM* multi_ = nullptr;
    std::optional<DownloadRateLimit> rateLimit_;
    // What arrived from the network, for the speed the reports show.
    std::optional<DownloadSpeed> speed_;
    std::size_t nextResumed_ = 0;
    DownloadResult result_ = DownloadResult::Complete;
    std::uint64_t completedBytes_ = 0;
    std::int64_t loopStartNs_ = 0;
    std::int64_t lastReportNs_ = 0;
    bool reportedInLoop_ = false;
};

void Batch::queueFile(const InstallPlanItem& item) {
    auto transfer = std::make_unique<DownloadTransfer>();
    initFileTransfer(*transfer, item, objects_);
    queue_.push_back(std::move(transfer));
}

void Batch::queueItem(const InstallPlanItem& item) {
    if (!item.patch) {
        queueFile(item);
        return;
    }
    auto transfer = std::make_unique<DownloadTransfer>();
    initPatchTransfer(*transfer, item, objects_);
    queue_.push_back(std::move(transfer));
}

void Batch::planBundles(const std::vector<const InstallPlanItem*>& missing,
                        const std::vector<ManifestBundle>& bundles) {
    std::unordered_map<std::string, const InstallPlanItem*> byPath;
    for (const InstallPlanItem* item : missing) {
        // A patch is smaller than any copy a bundle could carry.
        if (!item->patch) {
            byPath.emplace(item->file.path, item);
        }
    }
    std::unordered_set<const InstallPlanItem*> claimed;
    std::size_t bundlesUsed = 0;
    for (const ManifestBundle& bundle : bundles) {
        auto transfer = std::make_unique<DownloadTransfer>();
        transfer->memberItems.assign(bundle.members.size(), nullptr);
        for (std::size_t i = 0; i < bundle.members.size() && i < bundle.memberSizes.size(); ++i) {
            const auto found = byPath.find(bundle.members[i]);
            if (found == byPath.end() || claimed.count(found->second) != 0 ||
                payloadSize(found->second->file, bundlePayload(found->second->file, bundle)) !=
                    bundle.memberSizes[i]) {
                continue;
            }
            transfer->memberItems[i] = found->second;
            transfer->neededBytes += bundle.memberSizes[i];
        }
        // A bundle pays off only when at least half of what it carries is needed.
        if (transfer->neededBytes == 0 || transfer->neededBytes * 100 < bundle.size * 50) {
            continue;
        }
        for (const InstallPlanItem* item : transfer->memberItems) {
            if (item != nullptr) {
                claimed.insert(item);
            }
        }
        progress_.bytesTotal += reduced(bundle.size, transfer->neededBytes);
        transfer->bundle = &bundle;
        transfer->partPath = joinPath(stagingFolder(config_), bundle.path);
        transfer->remotePath = payloadRemotePath(objects_, "files/" + bundle.path, bundle.sha256);
        transfer->expectedSize = bundle.size;
        transfer->displayName = displayPath(bundle.path);
        queue_.push_back(std::move(transfer));
        ++bundlesUsed;
    }
    if (bundlesUsed != 0) {
        logInfo("Downloading " + std::to_string(claimed.size()) + " files through " +
                std::to_string(bundlesUsed) + " bundle(s)");
    }
    for (const InstallPlanItem* item : missing) {
        if (claimed.count(item) == 0) {
            queueItem(*item);
        }
    }
}

bool Batch::startActive(DownloadTransfer& transfer) {
    if (startTransfer(transfer, multi_, hosts_.baseUrl(transfer.host), config_.channel)) {
        return true;
    }
    errorPath_ = transfer.displayName;
    result_ = DownloadResult::StartFailed;
    return false;
}

void Batch::detach(DownloadTransfer& transfer) {
    if (transfer.easyHandle) {
        curl_multi_remove_handle(multi_, transfer.easyHandle.get());
        transfer.easyHandle = CurlEasyHandle();
    }
    transfer.fileHandle.close();
}

void Batch::endTransfer(DownloadTransfer& transfer) {
    detach(transfer);
    const auto found = std::find_if(active_.begin(), active_.end(),
                                    [&](const TransferPtr& p) { return p.get() == &transfer; });
    if (found != active_.end()) {
        active_.erase(found);
    }
}

void Batch::abandonBundle(DownloadTransfer& transfer) {
    progress_.bytesTotal =
        reduced(progress_.bytesTotal, reduced(transfer.expectedSize, transfer.neededBytes));
    for (const InstallPlanItem* item : transfer.memberItems) {
        if (item != nullptr) {
            queueFile(*item);
        }
    }
}

void Batch::finishBundle(DownloadTransfer& transfer) {
    std::uint32_t okCount = 0;
    std::vector<const InstallPlanItem*> retry;
    const bool unpacked = unpackBundle(transfer, stopFlag_, okCount, retry);
    os::deleteFile(transfer.partPath);
    const std::string name = transfer.displayName;
    if (unpacked) {
        hosts_.served(transfer.host);
        completedBytes_ += transfer.expectedSize;
        progress_.filesDone += okCount;
        for (const InstallPlanItem* item : retry) {
            progress_.bytesTotal += downloadSize(item->file);
            queueFile(*item);
        }
    } else {
        logWarn("Bundle does not match the manifest hash, downloading its files one by one: " +
                name);
        abandonBundle(transfer);
    }
    endTransfer(transfer);
    report(name, true);
}

bool Batch::afterFailure(DownloadTransfer& transfer, FailureKind kind,
                         std::int64_t retryAfterSeconds, const std::string& reason) {
    // Every host is as good as the next (the manifest vouches for the bytes), so each retry
    // walks on; a part file is resumed on the next host since its size and hash are the same.
    transfer.host = hosts_.failed(transfer.host, reason);
    if (kind != FailureKind::Refused && kind != FailureKind::Unreachable &&
        kind != FailureKind::Broken) {
        hosts_.heard();
    }
    const std::uint64_t kept =
        static_cast<std::uint64_t>(transfer.resumeOffset) + transfer.bytesWritten;
    const bool damaged = kind == FailureKind::Overlong || kind == FailureKind::Mismatch;
    const TransferDecision decision = decideAfterFailure(
        transfer.retry, {kind, retryAfterSeconds, !damaged && kept > transfer.mostKept},
        hosts_.waits());
    // The bytes kept on disk stay counted while the transfer waits.
    transfer.bytesWritten = 0;
    if (decision.keepPart) {
        transfer.resumeOffset = static_cast<std::int64_t>(kept);
        transfer.mostKept = std::max(transfer.mostKept, kept);
    } else {
        os::deleteFile(transfer.partPath);
        transfer.resumeOffset = 0;
    }
    transfer.waiting = decision.step == NextStep::BusyWait || decision.step == NextStep::OutageWait;
    if (decision.step != NextStep::GiveUp) {
        transfer.easyHandle = CurlEasyHandle();
        transfer.retryAt = os::monotonicNs() + decision.pauseNs;
        report(transfer.displayName, true);
        return true;
    }
    // Single files would meet the same lost network or spent busy budget.
    if (transfer.bundle != nullptr && decision.reason != GiveUpReason::Offline &&
        decision.reason != GiveUpReason::Busy) {
        logWarn("Bundle unavailable, downloading its files one by one: " + transfer.displayName);
        os::deleteFile(transfer.partPath);
        abandonBundle(transfer);
        endTransfer(transfer);
        return true;
    }
    errorPath_ = transfer.displayName;
    logError("Download failed for " + transfer.displayName);
    switch (decision.reason) {
        case GiveUpReason::Damaged:
            result_ = DownloadResult::Damaged;
            break;
        case GiveUpReason::Offline:
            result_ = DownloadResult::Offline;
            break;
        case GiveUpReason::Busy:
            result_ = DownloadResult::Busy;
            break;
        case GiveUpReason::Interrupted:
            result_ = DownloadResult::Interrupted;
            break;
    }
    return false;
}

bool Batch::handleDone(DownloadTransfer& transfer, CURLcode code) {
    curl_multi_remove_handle(multi_, transfer.easyHandle.get());
    transfer.fileHandle.close();
    if (code == CURLE_ABORTED_BY_CALLBACK && stopFlag_.load()) {
        result_ = DownloadResult::Stopped;
        return false;
    }
    if (transfer.patch != nullptr) {
        return handlePatchDone(transfer, code);
    }
    if (transfer.writeRejected) {
        logWarn("Download write rejected (disk or size mismatch): " + transfer.displayName);
    } else if (code != CURLE_OK) {
        logWarn("Download attempt " + std::to_string(transfer.retry.attempt) + " failed for " +
                transfer.displayName + ": " + curl_easy_strerror(code));
    }
    if (transfer.writeRejected || code != CURLE_OK) {
        std::int64_t retryAfterSeconds = 0;
        std::string reason;
        const FailureKind kind = attemptFailureOf(transfer, code, retryAfterSeconds, reason);
        return afterFailure(transfer, kind, retryAfterSeconds, reason);
    }
    if (transfer.bundle != nullptr) {
        takePartHash(transfer);
        finishBundle(transfer);
        return true;
    }
    if (!partHashReady(transfer)) {
        // Its last blocks are still being hashed: the place goes to the next transfer, and the
        // file is verified once its hash is known.
        moveToFinishing(transfer);
        return true;
    }
    return verifyFile(transfer);
}

void Batch::moveToFinishing(DownloadTransfer& transfer) {
    const auto found = std::find_if(active_.begin(), active_.end(),
                                    [&](const TransferPtr& p) { return p.get() == &transfer; });
    finishing_.push_back(std::move(*found));
    active_.erase(found);
}

bool Batch::verifyFinishing(bool wait) {
    for (std::size_t i = 0; i < finishing_.size();) {
        if (!wait && !partHashReady(*finishing_[i])) {
            ++i;
            continue;
        }
        wait = false;
        // Back among the active ones: a failed file keeps its place until its retry.
        active_.push_back(std::move(finishing_[i]));
        finishing_.erase(finishing_.begin() + static_cast<std::ptrdiff_t>(i));
        if (!verifyFile(*active_.back())) {
            return false;
        }
    }
    return true;
}

bool Batch::handlePatchDone(DownloadTransfer& transfer, CURLcode code) {
    if (transfer.writeRejected) {
        fallBackFromPatch(transfer, "more bytes than the manifest says, or a disk write failed");
        return true;
    }
    // A patch the server refused is asked of the hosts not asked yet before the whole file is
    // fetched instead.
    const bool refused = code == CURLE_HTTP_RETURNED_ERROR;
    const std::int32_t attempt = transfer.retry.attempt;
    const bool hostsLeft =
        static_cast<std::size_t>(attempt) < hosts_.count() && attempt < kMaxAttempts;
    if (code == CURLE_RANGE_ERROR || (refused && !hostsLeft)) {
        fallBackFromPatch(transfer, curl_easy_strerror(code));
        return true;
    }
    if (code != CURLE_OK) {
        // A broken connection: the patch is resumed like any download, and given up only when
        // every attempt failed.
        logWarn("Download attempt " + std::to_string(attempt) + " failed for " +
                transfer.displayName + " (patch): " + curl_easy_strerror(code));
        std::int64_t retryAfterSeconds = 0;
        std::string reason;
        const FailureKind kind = attemptFailureOf(transfer, code, retryAfterSeconds, reason);
        if (attempt >= kMaxAttempts && kind != FailureKind::Refused && kind != FailureKind::Busy) {
            fallBackFromPatch(transfer,
                              "unavailable after " + std::to_string(kMaxAttempts) + " attempts");
            return true;
        }
        return afterFailure(transfer, kind, retryAfterSeconds, reason);
    }
    if (!partHashReady(transfer)) {
        moveToFinishing(transfer);
        return true;
    }
    return verifyPatch(transfer);
}

bool Batch::verifyPatch(DownloadTransfer& transfer) {
    takePartHash(transfer);
    std::string reason;
    if (!finishPatchedItem(*transfer.item, stopFlag_, transfer.partHash, reason)) {
        if (stopFlag_.load()) {
            result_ = DownloadResult::Stopped;
            return false;
        }
        fallBackFromPatch(transfer, reason);
        return true;
    }
    completeFile(transfer);
    return true;
}

void Batch::fallBackFromPatch(DownloadTransfer& transfer, const std::string& reason) {
    const InstallPlanItem& item = *transfer.item;
    logWarn("Patch not used (" + reason + "), downloading the whole file: " + transfer.displayName);
    os::deleteFile(transfer.partPath);
    progress_.bytesTotal = reduced(progress_.bytesTotal, transfer.expectedSize);
    progress_.bytesTotal += downloadSize(item.file);
    const std::string name = transfer.displayName;
    endTransfer(transfer);
    queueFile(item);
    report(name, true);
}

void Batch::completeFile(DownloadTransfer& transfer) {
    hosts_.served(transfer.host);
    completedBytes_ += transfer.expectedSize;
    ++progress_.filesDone;
    const std::string name = transfer.displayName;
    endTransfer(transfer);
    report(name, true);
}

bool Batch::verifyFile(DownloadTransfer& transfer) {
    if (transfer.patch != nullptr) {
        return verifyPatch(transfer);
    }
    takePartHash(transfer);
    if (!finishDownloadedItem(*transfer.item, stopFlag_, transfer.partHash)) {
        if (stopFlag_.load()) {
            // A decode cut short by the stop request says nothing about the data.
            result_ = DownloadResult::Stopped;
            return false;
        }
        logWarn("Downloaded file does not match the manifest hash: " + transfer.displayName);
        return afterFailure(transfer, FailureKind::Mismatch, 0,
                            "a file did not match the manifest hash");
    }
    completeFile(transfer);
    return true;
}

void Batch::resumePaused() {
    if (!rateLimit_) {
        return;
    }
    const std::size_t count = active_.size();
    for (std::size_t i = 0; i < count; ++i) {
        DownloadTransfer& transfer = *active_[(nextResumed_ + i) % count];
        if (!transfer.paused || !transfer.easyHandle) {
            continue;
        }
        if (!rateLimit_->available(os::monotonicNs())) {
            break;
        }
        // May hand the held block to the write callback at once, which can pause it again.
        transfer.paused = false;
        curl_easy_pause(transfer.easyHandle.get(), CURLPAUSE_CONT);
    }
    // The next round starts one further on, so that no transfer is always served first.
    nextResumed_ = count == 0 ? 0 : (nextResumed_ + 1) % count;
}

bool Batch::anyPaused() const {
    return std::any_of(active_.begin(), active_.end(),
                       [](const TransferPtr& transfer) { return transfer->paused; });
}

int Batch::waitMs() {
    const int wait = finishing_.empty() ? 100 : 5;
    return rateLimit_ && anyPaused()
               ? std::min(wait, rateLimit_->msUntilAvailable(os::monotonicNs()))
               : wait;
}

void Batch::report(const std::string& currentFile, bool forced) {
    const std::int64_t now = os::monotonicNs();
    if (!forced && reportedInLoop_ && now - lastReportNs_ < kReportIntervalNs) {
        return;
    }
    reportedInLoop_ = true;
    lastReportNs_ = now;
    std::uint64_t done = completedBytes_;
    for (const auto* list : {&active_, &finishing_}) {
        for (const TransferPtr& transfer : *list) {
            done += static_cast<std::uint64_t>(transfer->resumeOffset) + transfer->bytesWritten;
        }
    }
    progress_.bytesDone = std::min(done, progress_.bytesTotal);
    progress_.bytesPerSecond = speed_ ? speed_->bytesPerSecond(now) : 0.0;
    progress_.currentFile = currentFile;
    progress_.waitingForService =
        !active_.empty() && std::all_of(active_.begin(), active_.end(),
                                        [](const TransferPtr& t) { return t->waiting; });
    if (onProgress_) {
        onProgress_(progress_);
    }
}

DownloadResult Batch::run(const std::vector<InstallPlanItem>& plan,
                          const std::vector<ManifestBundle>& bundles) {
    std::vector<const InstallPlanItem*> missing;
    for (const InstallPlanItem& item : plan) {
        if (item.action != InstallAction::Download) {
            continue;
        }
        ++progress_.filesTotal;
        progress_.bytesTotal += plannedBytes(item);
        if (stagedFileMatches(item)) {
            // Left by an earlier run; its permission bit is set again in case that run stopped
            // between writing and finishing it.
            os::setExecutable(item.stagedPath, item.file.executable);
            ++progress_.filesDone;
            progress_.bytesDone += plannedBytes(item);
        } else {
            missing.push_back(&item);
        }
    }
    if (onProgress_) {
        onProgress_(progress_);
    }
    if (missing.empty()) {
        return DownloadResult::Complete;
    }
    planBundles(missing, bundles);

    multi_ = curl_multi_init();
    if (multi_ == nullptr) {
        return DownloadResult::Interrupted;
    }
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(kMaxActive));
    loopStartNs_ = os::monotonicNs();
    if (config_.network.maxDownloadBytesPerSecond != 0) {
        rateLimit_.emplace(config_.network.maxDownloadBytesPerSecond, kMaxActive, loopStartNs_);
    }
    speed_.emplace(loopStartNs_);
    completedBytes_ = progress_.bytesDone;

    while (true) {
        if (stopFlag_.load()) {
            result_ = DownloadResult::Stopped;
            break;
        }
        bool going = true;
        while (going && active_.size() < kMaxActive && !queue_.empty()) {
            active_.push_back(std::move(queue_.front()));
            queue_.pop_front();
            DownloadTransfer& transfer = *active_.back();
            transfer.host = hosts_.inUse();
            transfer.cancelFlag = &stopFlag_;
            transfer.hashPipeline = &hashPipeline_;
            transfer.rateLimit = rateLimit_ ? &*rateLimit_ : nullptr;
            transfer.speed = &*speed_;
            going = startActive(transfer);
        }
        if (!going) {
            break;
        }
        if (active_.empty()) {
            // Only files waiting for their hash are left: the network has nothing to do.
            if (finishing_.empty() || !verifyFinishing(true)) {
                break;
            }
            continue;
        }
        const std::int64_t now = os::monotonicNs();
        for (const TransferPtr& transfer : active_) {
            if (going && !transfer->easyHandle && transfer->retryAt <= now) {
                going = startActive(*transfer);
            }
        }
        if (!going) {
            break;
        }

        int running = 0;
        curl_multi_perform(multi_, &running);
        const std::size_t activeBefore = active_.size();
        int left = 0;
        while (going) {
            CURLMsg* message = curl_multi_info_read(multi_, &left);
            if (message == nullptr) {
                break;
            }
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            char* privateData = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &privateData);
            const CURLcode code = message->data.result;
            const auto found =
                std::find_if(active_.begin(), active_.end(), [&](const TransferPtr& p) {
                    return static_cast<void*>(p.get()) == static_cast<void*>(privateData);
                });
            if (found == active_.end()) {
                continue;
            }
            going = handleDone(**found, code);
        }
        if (going) {
            going = verifyFinishing(false);
        }
        if (!going) {
            break;
        }
        if (!active_.empty()) {
            report(active_.front()->displayName, false);
            resumePaused();
            // A place that came free is filled at once rather than after the next wait.
            if (active_.size() < activeBefore && !queue_.empty()) {
                continue;
            }
            if (running > 0 && anyPaused()) {
                // With every transfer paused libcurl has no socket to wait on, and
                // curl_multi_wait would return at once; curl_multi_poll sleeps the time out.
                curl_multi_poll(multi_, nullptr, 0, waitMs(), nullptr);
            } else if (running > 0) {
                // A file waiting for its hash is looked at again soon.
                curl_multi_wait(multi_, nullptr, 0, waitMs(), nullptr);
            } else {
                os::sleepMs(50);
            }
        }
    }
    if (result_ == DownloadResult::Complete) {
        report(std::string(), true);
    }
    return result_;
}

}  // namespace

DownloadResult downloadPlan(const LauncherConfig& config, const std::vector<InstallPlanItem>& plan,
                            const DownloadProgressCallback& onProgress,
                            const std::atomic<bool>& stopFlag, std::string& errorPath,
                            const std::vector<ManifestBundle>& bundles, UpdateHosts* hosts,
                            const std::string& objects) {
    ensureCurlGlobalInit();
    errorPath.clear();
    UpdateHosts ownHosts(config);
    Batch batch(config, hosts != nullptr ? *hosts : ownHosts, onProgress, stopFlag, errorPath,
                objects);
    return batch.run(plan, bundles);
}

}  // namespace qm
