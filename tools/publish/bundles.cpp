/*
 * Plans and writes bundles. planBundles walks the files in order and skips any of
 * kBundleMemberLimit bytes or more; it starts a new group whenever the next payload would push the
 * running total past kBundleSizeLimit, and it keeps only groups with two or more members and a
 * nonzero total. writeBundles reads each member's payload (the ".lzma" copy when lzmaSize is
 * nonzero) and checks its length against downloadSize. It then concatenates the payloads, hashes
 * the result with SHA-256 and writes it under "_bundles". It clears `out` first and stops at the
 * first failure, so `out` may hold the bundles written before the failure.
 */
#include "tools/publish/bundles.h"

#include "tools/publish/digest.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace qm::publish {

std::vector<std::vector<std::size_t>> planBundles(const std::vector<PublishedFile>& files) {
    std::vector<std::vector<std::size_t>> groups;
    std::vector<std::size_t> current;
    std::uint64_t currentSize = 0;
    auto close = [&] {
        // A group of one file or an empty group is dropped, and that file is left unbundled.
        if (current.size() >= 2 && currentSize > 0) {
            groups.push_back(current);
        }
        current.clear();
        currentSize = 0;
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The member limit is tested on size, while the group total adds up downloadSize; skipped
        // files do not close a group, so a group's members need not be adjacent.
        if (files[i].size >= kBundleMemberLimit) {
            continue;
        }
        const std::uint64_t payload = files[i].downloadSize();
        // For example, a total of 63 MiB and a 2 MiB payload give 65 MiB, which is over 64 MiB, so
        // the group closes and the 2 MiB file starts the next one.
        if (currentSize + payload > kBundleSizeLimit) {
            close();
        }
        current.push_back(i);
        currentSize += payload;
    }
    close();
    return groups;
}

bool writeBundles(const std::string& filesFolder, const std::vector<PublishedFile>& files,
                  const std::vector<std::vector<std::size_t>>& groups,
                  std::vector<PublishedBundle>& out, std::string& error) {
    out.clear();
    const fs::path bundleFolder = fs::path(filesFolder) / "_bundles";
    std::error_code ec;
    fs::create_directories(bundleFolder, ec);
    if (ec) {
        error = "cannot create " + bundleFolder.string() + ": " + ec.message();
        return false;
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        std::string content;
        PublishedBundle bundle;
        for (std::size_t index : groups[g]) {
            const PublishedFile& file = files[index];
            const fs::path payloadPath =
                fs::path(filesFolder) / (file.lzmaSize != 0 ? file.path + ".lzma" : file.path);
            std::ifstream in(payloadPath, std::ios::binary);
            std::string payload((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
            // eof alone is the normal end of the read; any other failure counts as a read error.
            if (!in.good() && !in.eof()) {
                error = "cannot read " + payloadPath.string();
                return false;
            }
            // A length that differs from the planned download size would break the offsets the
            // bundle implies.
            if (payload.size() != file.downloadSize()) {
                error = "payload of " + file.path + " changed while the bundle was written";
                return false;
            }
            content += payload;
            bundle.members.push_back(file.path);
        }
        bundle.size = content.size();
        bundle.sha256 = sha256Hex(content);
        char name[32];
        // Group 0 becomes "0001-", followed by the first 16 hex digits of the hash.
        std::snprintf(name, sizeof name, "%04zu-", g + 1);
        bundle.path = "_bundles/" + std::string(name) + bundle.sha256.substr(0, 16) + ".bin";
        std::ofstream outFile(fs::path(filesFolder) / bundle.path,
                              std::ios::binary | std::ios::trunc);
        outFile.write(content.data(), static_cast<std::streamsize>(content.size()));
        outFile.close();
        // Checked after close, so a failure while flushing is caught too.
        if (!outFile) {
            error = "cannot write " + (fs::path(filesFolder) / bundle.path).string();
            return false;
        }
        out.push_back(std::move(bundle));
    }
    return true;
}

}  // namespace qm::publish
