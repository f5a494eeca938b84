#pragma once
// Decodes an LZMA "alone" copy the way the launcher does (the manifest's size rules, not the
// header's) and hashes the result, without writing it anywhere.

#include <cstdint>
#include <string>

namespace qm::publish {

bool decodedSha256(const std::string& lzmaPath, std::uint64_t expectedSize, std::string& hex,
                   std::string& error);

}  // namespace qm::publish
