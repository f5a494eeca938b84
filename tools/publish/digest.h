#pragma once
// SHA-256 through OpenSSL and the hash text form (64 lowercase hex digits).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qm::publish {

std::string hexText(const std::uint8_t* bytes, std::size_t size);
bool parseHexText(const std::string& hex, std::vector<std::uint8_t>& out);

class Sha256Stream {
  public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(const void* data, std::size_t size);
    // The hash text; the stream must not be used afterwards.
    std::string finishHex();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string sha256Hex(const std::string& bytes);
// Hash text of a file's contents; false with a message naming the path when it cannot be read.
bool sha256FileHex(const std::string& path, std::string& hex, std::string& error);

}  // namespace qm::publish
