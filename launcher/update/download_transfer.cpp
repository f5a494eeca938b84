/*
 * Sets up and runs single file or patch transfers on libcurl easy handles inside a multi handle.
 * `initFileTransfer` or `initPatchTransfer` fill in the paths and expected size. `startTransfer`
 * resumes or creates the part file, seeds the running hash and sets the options. `writeToPart`
 * then writes and hashes each block as it arrives, under the optional rate limit. When an attempt
 * ends, `attemptFailureOf` reads the flags `writeToPart` set, and `partHashReady`/`takePartHash`
 * collect the hash of the complete part.
 */
#include "launcher/update/download_transfer.h"

#include <algorithm>

#include "launcher/core/paths.h"
#include "launcher/platform/system.h"
#include "launcher/update/download_engine.h"
#include "launcher/update/integrity.h"

namespace qm {

namespace {

// The block size used to read an existing part file back for hashing.
constexpr std::size_t kPrefixBlock = 1048576;
// Larger receive blocks mean fewer write calls per file; eight transfers keep 4 MiB in flight.
constexpr long kReceiveBufferSize = 524288;
constexpr long kSmallestReceiveBuffer = 16384;  // libcurl's own default

// No larger than what is left to fetch: every transfer allocates its buffer afresh, and a large
// one for a small file costs page faults on each of thousands of files.
long receiveBufferFor(std::uint64_t expectedSize, std::uint64_t offset) {
    // Example: expected 100000 bytes at offset 90000 leaves 10000, raised to 16384; a 5 MB file
    // left whole gets 524288.
    const std::uint64_t left = expectedSize > offset ? expectedSize - offset : 0;
    return static_cast<long>(std::clamp<std::uint64_t>(
        left, kSmallestReceiveBuffer, static_cast<std::uint64_t>(kReceiveBufferSize)));
}

// A transfer slower than this for the low-speed time has stalled.
constexpr long kLowSpeedLimit = 1024;

// Returns null when the hash object could not be set up; callers treat null as "no running hash".
std::unique_ptr<os::Sha256> freshHash() {
    auto hash = std::make_unique<os::Sha256>();
    if (!hash->ok()) {
        hash.reset();
    }
    return hash;
}

// Starts the running hash of a resumed part file with the `length` bytes it already holds,
// read once here. False when they cannot be read; the file is then fetched from the start.
bool hashExistingPrefix(const std::string& path, std::uint64_t length,
                        std::unique_ptr<os::Sha256>& hash) {
    hash = freshHash();
    if (!hash) {
        return true;  // the finished file is read back instead
    }
    os::File file;
    if (!file.open(path, os::FileMode::ReadShared)) {
        return false;
    }
    const auto buffer = std::make_unique<std::uint8_t[]>(kPrefixBlock);
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, kPrefixBlock));
        std::size_t got = 0;
        // A read of zero bytes means the file is shorter than the length asked for, so resuming is
        // refused.
        if (!file.read(buffer.get(), want, got) || got == 0) {
            return false;
        }
        // A failed update drops only the hash; the resume still goes ahead.
        if (!hash->update(buffer.get(), got)) {
            hash.reset();
            return true;
        }
        length -= got;
    }
    return true;
}

// Everything after the first body block of a resumed request must continue the part file; a
// server that ignored the range starts the file over. Returning 0 ends the transfer with
// CURLE_WRITE_ERROR.
std::size_t writeToPart(char* data, std::size_t size, std::size_t count, void* userData) {
    auto* transfer = static_cast<DownloadTransfer*>(userData);
    const std::size_t bytes = size * count;
    // libcurl keeps the block and hands it over again once the engine resumes the transfer.
    if (transfer->rateLimit != nullptr && !transfer->rateLimit->take(bytes, os::monotonicNs())) {
        transfer->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // The response status is checked once, on the first block that passes the rate limit.
    if (!transfer->statusSeen) {
        transfer->statusSeen = true;
        transfer->waiting = false;
        long status = 0;
        curl_easy_getinfo(transfer->easyHandle.get(), CURLINFO_RESPONSE_CODE, &status);
        // A 200 to a ranged request carries the whole file. The offset, the count and the hash
        // start over, and the file is reopened from scratch.
        if (transfer->resumeOffset != 0 && status == 200) {
            transfer->fileHandle.close();
            transfer->resumeOffset = 0;
            transfer->bytesWritten = 0;
            transfer->hashStream = transfer->hashPipeline->open(freshHash());
            if (!transfer->fileHandle.open(transfer->partPath, os::FileMode::CreateExclusive)) {
                transfer->writeRejected = true;
                return 0;
            }
        } else if (transfer->resumeOffset != 0 && status != 206) {
            // libcurl lets a 416 to a resumed request through; its body is no part of the file.
            transfer->rangeRefused = true;
            return 0;
        }
    }
    const auto offset = static_cast<std::uint64_t>(transfer->resumeOffset);
    // Example: expected 1000, offset 600, 300 already written and a 200-byte block gives 1100,
    // which is more than 1000, so the transfer ends as overlong.
    if (offset + transfer->bytesWritten + bytes > transfer->expectedSize) {
        transfer->writeRejected = true;
        transfer->overlong = true;
        return 0;
    }
    if (!transfer->fileHandle.write(data, bytes)) {
        transfer->writeRejected = true;
        return 0;
    }
    transfer->bytesWritten += bytes;
    // The hash is fed only after a successful write, so it covers exactly the bytes the file
    // holds.
    transfer->hashPipeline->feed(transfer->hashStream, data, bytes);
    // Only bytes that came from the network in this attempt are counted as speed.
    if (transfer->speed != nullptr) {
        transfer->speed->arrived(bytes, os::monotonicNs());
    }
    return bytes;
}

int cancelCheck(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* transfer = static_cast<const DownloadTransfer*>(userData);
    // A non-zero return makes libcurl abort the transfer.
    return transfer->cancelFlag != nullptr && transfer->cancelFlag->load() ? 1 : 0;
}

std::string escapeSegment(CURL* curl, const std::string& segment) {
    char* escaped = curl_easy_escape(curl, segment.c_str(), static_cast<int>(segment.size()));
    if (escaped == nullptr) {
        // When escaping fails, the segment is used as it stands.
        return segment;
    }
    std::string result(escaped);
    curl_free(escaped);
    return result;
}

}  // namespace

std::string payloadRemotePath(const std::string& objects, const std::string& legacyPath,
                              const std::string& sha256) {
    return objects.empty() ? legacyPath : objectPath(objects, sha256);
}

void initFileTransfer(DownloadTransfer& transfer, const InstallPlanItem& item,
                      const std::string& objects) {
    transfer.item = &item;
    transfer.patch = nullptr;
    // The payload is chosen once here. The part path, remote path and expected size below all
    // derive from it, so they always agree.
    transfer.payload = preferredPayload(item.file);
    transfer.displayName = displayPath(item.file.path);
    transfer.partPath = partPathOf(item, transfer.payload);
    transfer.remotePath =
        payloadRemotePath(objects, "files/" + item.file.path + payloadSuffix(transfer.payload),
                          payloadSha256(item.file, transfer.payload));
    transfer.expectedSize = payloadSize(item.file, transfer.payload);
}

void initPatchTransfer(DownloadTransfer& transfer, const InstallPlanItem& item,
                       const std::string& objects) {
    transfer.item = &item;
    // Requires that the item has a patch, since it is dereferenced without a check.
    transfer.patch = &*item.patch;
    transfer.displayName = displayPath(item.file.path);
    transfer.partPath = patchPartPathOf(item);
    transfer.remotePath =
        payloadRemotePath(objects, patchPath(item.file.path, item.patch->from), item.patch->sha256);
    transfer.expectedSize = item.patch->size;
}

std::string buildChannelUrl(CURL* curl, const std::string& baseUrl, const std::string& channel,
                            const std::string& remotePath) {
    // Slashes are kept and each segment is escaped on its own, so "a/b c" becomes "a/b%20c".
    std::string url = baseUrl + channel + "/";
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = remotePath.find('/', start);
        const std::size_t end = slash == std::string::npos ? remotePath.size() : slash;
        url += escapeSegment(curl, remotePath.substr(start, end - start));
        if (slash == std::string::npos) {
            break;
        }
        url += '/';
        start = slash + 1;
    }
    return url;
}

bool startTransfer(DownloadTransfer& transfer, CURLM* multi, const std::string& baseUrl,
                   const std::string& channel) {
    if (!ensureParentDirectory(transfer.partPath)) {
        return false;
    }
    // Every attempt starts with fresh counters and failure flags.
    transfer.bytesWritten = 0;
    transfer.statusSeen = false;
    transfer.writeRejected = false;
    transfer.overlong = false;
    transfer.rangeRefused = false;

    // A part file that is already complete or too long cannot be continued: fetch it again.
    std::uint64_t offset = 0;
    os::FileAttributes attributes;
    if (os::queryFileAttributes(transfer.partPath, attributes) && !attributes.isDirectory) {
        offset = attributes.size;
    }
    // Example: a 1000-byte part for a 1000-byte payload restarts at 0 rather than requesting an
    // empty range.
    if (offset >= transfer.expectedSize) {
        offset = 0;
    }
    transfer.partHash.clear();
    std::unique_ptr<os::Sha256> hash;
    if (offset != 0 && !hashExistingPrefix(transfer.partPath, offset, hash)) {
        offset = 0;
    }

    transfer.fileHandle.close();
    bool opened = false;
    // The existing part is reopened and written at its end. If this fails, the code falls back to
    // a new file and a fresh hash.
    if (offset != 0) {
        opened = transfer.fileHandle.open(transfer.partPath, os::FileMode::WriteExisting) &&
                 transfer.fileHandle.seekToEnd();
        if (!opened) {
            transfer.fileHandle.close();
        }
    }
    if (!opened) {
        offset = 0;
        hash = freshHash();
        if (!transfer.fileHandle.open(transfer.partPath, os::FileMode::CreateExclusive)) {
            return false;
        }
    }
    transfer.resumeOffset = static_cast<std::int64_t>(offset);
    // The stream holds the prefix hash, a fresh hash, or null when hashing is unavailable.
    transfer.hashStream = transfer.hashPipeline->open(std::move(hash));

    if (!transfer.easyHandle) {
        transfer.easyHandle = CurlEasyHandle::create();
        if (!transfer.easyHandle) {
            return false;
        }
    }
    CURL* curl = transfer.easyHandle.get();
    // Reset clears every option of the previous attempt, so all of them are set again below.
    curl_easy_reset(curl);
    transfer.paused = false;

    const std::string url = buildChannelUrl(curl, baseUrl, channel, transfer.remotePath);
    bool isPlainHttp = false;
    // The URL is checked before any option is set; a refused URL leaves the handle out of `multi`.
    if (!isAllowedUpdateUrl(url, &isPlainHttp)) {
        return false;
    }
    setCommonTransferOptions(curl, url, isPlainHttp, transfer.redirectGuard);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeToPart);
    // The write, progress and private data all point at `transfer`, so it must stay at the same
    // address while the handle is in `multi`.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_PRIVATE, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, cancelCheck);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // HTTP errors then end with CURLE_HTTP_RETURNED_ERROR, which `attemptFailureOf` reads the
    // status for.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    const DownloadRateLimit* limit = transfer.rateLimit;
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT,
                     limit ? limit->lowSpeedLimit(kLowSpeedLimit) : kLowSpeedLimit);
    // A transfer that stays below the low-speed limit for 30 seconds is ended by libcurl.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    const long buffer = receiveBufferFor(transfer.expectedSize, offset);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, limit ? limit->receiveBufferSize(buffer) : buffer);
    // A libcurl built without HTTP/2 refuses this; such a build simply stays on HTTP/1.1.
    static_cast<void>(
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)));
    // With PIPEWAIT, libcurl prefers waiting to share an existing connection over opening a new
    // one.
    curl_easy_setopt(curl, CURLOPT_PIPEWAIT, 1L);
    if (offset != 0) {
        curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
    }
    return curl_multi_add_handle(multi, curl) == CURLM_OK;
}

FailureKind attemptFailureOf(DownloadTransfer& transfer, CURLcode code,
                             std::int64_t& retryAfterSeconds, std::string& reason) {
    retryAfterSeconds = 0;
    // The flags `writeToPart` set are checked before the curl code, since each of those write
    // errors surfaces as the same CURLE_WRITE_ERROR.
    if (transfer.overlong) {
        reason = "more bytes than the manifest says";
        return FailureKind::Overlong;
    }
    if (transfer.rangeRefused) {
        reason = "the resumed range was refused";
        return FailureKind::RangeRefused;
    }
    if (transfer.writeRejected) {
        reason = "a disk write failed";
        return FailureKind::Broken;
    }
    if (transfer.redirectGuard.refused) {
        // The host answered, with a place the launcher may not go: as good as a refusal.
        reason = kRedirectNotAllowedMessage;
        return FailureKind::Answered;
    }
    CURL* curl = transfer.easyHandle.get();
    long status = 0;
    long osErrno = 0;
    // Only an HTTP error has a status and a Retry-After; other failures pass the OS errno instead.
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        retryAfterSeconds = retryAfterOf(curl, status);
        reason = httpStatusText(status);
    } else {
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
        reason = curl_easy_strerror(code);
    }
    return failureKindOf(code, status, osErrno, retryAfterSeconds);
}

bool partHashReady(DownloadTransfer& transfer) {
    // Without a pipeline there is nothing to wait for.
    return transfer.hashPipeline == nullptr || transfer.hashPipeline->drained(transfer.hashStream);
}

void takePartHash(DownloadTransfer& transfer) {
    transfer.partHash.clear();
    // A partial part gets no hash and `partHash` stays empty, so finishing reads the file back
    // instead.
    if (transfer.hashStream &&
        static_cast<std::uint64_t>(transfer.resumeOffset) + transfer.bytesWritten ==
            transfer.expectedSize) {
        transfer.partHash = transfer.hashPipeline->finish(transfer.hashStream);
    }
    // The stream is released in every case, complete or not.
    transfer.hashStream.reset();
}

}  // namespace qm
