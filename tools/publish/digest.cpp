/*
 * Converts bytes to and from hex text and wraps the launcher's SHA-256 functions: a hashing
 * failure throws, while an unreadable file returns false with a message.
 */
#include "tools/publish/digest.h"

#include <stdexcept>

#include "launcher/update/integrity.h"

namespace qm::publish {

std::string hexText(const std::uint8_t* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High nibble first: the byte 0x3A becomes "3a".
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}

bool parseHexText(const std::string& hex, std::vector<std::uint8_t>& out) {
    // An odd count of digits cannot form whole bytes.
    if (hex.size() % 2 != 0) {
        return false;
    }
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        // Uppercase digits are accepted on input, though hexText only writes lowercase.
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    // On a bad digit the function returns false with `out` holding only the bytes decoded before
    // it.
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]);
        const int low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return true;
}

void Sha256Stream::update(const void* data, std::size_t size) {
    hash_.update(data, size);
}

// A failure of the crypto library leaves nothing sensible to do for a release tool.
std::string Sha256Stream::finishHex() {
    os::Sha256Digest digest{};
    if (!hash_.finish(digest)) {
        throw std::runtime_error("SHA-256 unavailable");
    }
    return hashText(digest);
}

std::string sha256Hex(const std::string& bytes) {
    std::string hex;
    // The qualified name selects the launcher's function, not this one of the same name.
    if (!qm::sha256Hex(bytes, hex)) {
        throw std::runtime_error("SHA-256 unavailable");
    }
    return hex;
}

bool sha256FileHex(const std::string& path, std::string& hex, std::string& error) {
    if (!qm::sha256FileHex(path, hex)) {
        // The message names only the path, not the reason the read failed.
        error = "cannot read " + path;
        return false;
    }
    return true;
}

}  // namespace qm::publish
