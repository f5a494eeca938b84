#pragma once
// The hash text form (64 lowercase hex digits) and SHA-256 in the forms the release tool uses,
// on the launcher's own hashing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/platform/crypto.h"

namespace qm::publish {

std::string hexText(const std::uint8_t* bytes, std::size_t size);
bool parseHexText(const std::string& hex, std::vector<std::uint8_t>& out);

class Sha256Stream {
  public:
    void update(const void* data, std::size_t size);
    // The hash text; the stream must not be used afterwards.
    std::string finishHex();

  private:
    os::Sha256 hash_;
};

std::string sha256Hex(const std::string& bytes);
// Hash text of a file's contents; false with a message naming the path when it cannot be read.
bool sha256FileHex(const std::string& path, std::string& hex, std::string& error);

}  // namespace qm::publish
