/*
 * Unpacks a verified bundle download into the part files of its member items. The whole bundle is
 * first checked for size and hash, then its members are read in order, with unneeded ones skipped
 * by seeking. Each needed member is written, hashed and handed to finishDownloadedItem; rejected
 * members, or all needed files not yet staged after a read error, go into retry for separate
 * download.
 */
#include <algorithm>

#include "launcher/core/log.h"
#include "launcher/core/paths.h"
#include "launcher/update/download_engine.h"
#include "launcher/update/download_transfer.h"
#include "launcher/update/integrity.h"

namespace qm {

namespace {

constexpr std::size_t kReadPiece = 1048576;

// The member's bytes, read in pieces; false when the bundle ends early or cannot be read.
bool readMember(os::File& file, std::uint64_t size, std::string& out) {
    out.resize(static_cast<std::size_t>(size));
    std::size_t filled = 0;
    while (filled < out.size()) {
        const std::size_t want = std::min(kReadPiece, out.size() - filled);
        std::size_t got = 0;
        // A read that returns zero bytes ends the loop, which would otherwise never advance.
        if (!file.read(&out[filled], want, got) || got == 0) {
            return false;
        }
        filled += got;
    }
    return true;
}

bool placeMember(const InstallPlanItem& item, const std::string& bytes,
                 const std::atomic<bool>& stopFlag, std::string& partPath) {
    // partPath is set first, so the caller can delete it even if a later step fails.
    partPath = partPathOf(item);
    if (!ensureParentDirectory(partPath)) {
        return false;
    }
    {
        os::File part;
        if (!part.open(partPath, os::FileMode::CreateExclusive) ||
            !part.write(bytes.data(), bytes.size())) {
            return false;
        }
    }
    // The member's bytes are at hand: hash them here rather than read the part file back.
    std::string hash;
    if (!sha256Hex(bytes, hash)) {
        // On hash failure an empty hash goes on to finishDownloadedItem.
        hash.clear();
    }
    return finishDownloadedItem(item, stopFlag, hash);
}

}  // namespace

bool unpackBundle(DownloadTransfer& transfer, const std::atomic<bool>& stopFlag,
                  std::uint32_t& okCount, std::vector<const InstallPlanItem*>& retry) {
    okCount = 0;
    retry.clear();
    const ManifestBundle& bundle = *transfer.bundle;
    if (!fileHasSizeAndHash(transfer.partPath, bundle.size, bundle.sha256, transfer.partHash)) {
        // Only a bundle failing its size and hash check, or one that cannot be opened, returns
        // false; later member problems still return true.
        return false;
    }
    os::File file;
    if (!file.open(transfer.partPath, os::FileMode::ReadShared)) {
        return false;
    }

    std::uint64_t position = 0;
    // Reused for each member; readMember resizes it to the member's size.
    std::string bytes;
    for (std::size_t i = 0; i < bundle.members.size() && i < transfer.memberItems.size(); ++i) {
        const std::uint64_t size = bundle.memberSizes[i];
        const InstallPlanItem* item = transfer.memberItems[i];
        bool readOk = true;
        if (item == nullptr) {
            // position is the offset where this member starts: with sizes 100, 50 and 200 and the
            // first member unneeded, the seek goes to 100 and the next read ends at 150.
            readOk = file.seek(position + size);
        } else {
            readOk = readMember(file, size, bytes);
        }
        // okCount keeps the members already placed.
        if (!readOk) {
            // The rest of the bundle is unusable: every needed file not yet in place goes alone.
            file.close();
            retry.clear();
            for (const InstallPlanItem* needed : transfer.memberItems) {
                if (needed != nullptr && !stagedFileMatches(*needed)) {
                    retry.push_back(needed);
                }
            }
            return true;
        }
        position += size;
        if (item == nullptr) {
            continue;
        }
        std::string partPath;
        if (placeMember(*item, bytes, stopFlag, partPath)) {
            ++okCount;
        } else {
            logWarn("Bundle member rejected, downloading it alone: " +
                    displayPath(item->file.path));
            // Removes whatever part file the rejected member left behind.
            os::deleteFile(partPath);
            retry.push_back(item);
        }
    }
    file.close();
    return true;
}

}  // namespace qm
