#pragma once
// Packs small files into bundles: the plain concatenation of the members' download payloads
// (the ".lzma" copy when the file has one), in manifest order.

#include "tools/publish/documents.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qm::publish {

inline constexpr std::uint64_t kBundleMemberLimit = 64 * 1024;  // files below this are bundled
inline constexpr std::uint64_t kBundleSizeLimit =
    64ull * 1024 * 1024;  // the launcher's bundle limit

// Groups of indices into `files` (manifest order). A group of one file would only add a request.
std::vector<std::vector<std::size_t>> planBundles(const std::vector<PublishedFile>& files);

// Writes each group below filesFolder/_bundles/ (named by its content hash) and describes it.
bool writeBundles(const std::string& filesFolder, const std::vector<PublishedFile>& files,
                  const std::vector<std::vector<std::size_t>>& groups,
                  std::vector<PublishedBundle>& out, std::string& error);

}  // namespace qm::publish
