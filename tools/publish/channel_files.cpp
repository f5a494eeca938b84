/*
 * Implements the file helpers the channel commands share: capped whole-file reads, truncating
 * writes, the channel-name and timestamp rules, random suffixes for temporary names, and the
 * staging folder. StagingFolder owns its path until swapInto succeeds. Clearing path_ is what
 * stops the destructor from deleting the published channel.
 */
#include "tools/publish/channel_files.h"

#include "launcher/core/paths.h"
#include "launcher/core/utc_time.h"
#include "launcher/platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace qm::publish {

namespace {

constexpr std::uint64_t kDocumentCap = 64ull * 1024 * 1024;

}  // namespace

bool readWhole(const fs::path& path, std::string& out, std::string& error) {
    std::error_code ec;
    // The size is taken first, so an oversized file is refused before reading. It is compared
    // again after reading to catch a file that changed in between.
    const std::uint64_t size = fs::file_size(path, ec);
    if (ec || size > kDocumentCap) {
        error = "cannot read " + path.string() + (ec ? ": " + ec.message() : ": too large");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad() || out.size() != size) {
        error = "cannot read " + path.string();
        return false;
    }
    return true;
}

bool writeWhole(const fs::path& path, const std::string& bytes, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // close() flushes the stream, so a write error that appears only on flush still sets the fail
    // state checked below.
    out.close();
    if (!out) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

bool validChannelName(const std::string& channel, std::string& error) {
    // Refusing '/' and '\\' keeps the name to one folder level, on top of the isSafeRelativePath
    // rule.
    if (channel.empty() || channel.find('/') != std::string::npos ||
        channel.find('\\') != std::string::npos || !isSafeRelativePath(channel)) {
        error = "the channel name must be one safe folder name: " + channel;
        return false;
    }
    return true;
}

std::string resolveGeneratedAt(const std::string& given) {
    if (!given.empty()) {
        return given;
    }
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
        char* end = nullptr;
        const long long seconds = std::strtoll(epoch, &end, 10);
        // The whole variable must be digits: "12345" is used, while "12x" falls back to the
        // current time.
        if (end && *end == '\0') {
            return utcTimestamp(seconds);
        }
    }
    return utcTimestamp(utcNowSeconds());
}

bool expiryAfter(const std::string& generatedAt, std::int32_t days, std::string& expires,
                 std::string& error) {
    std::int64_t start = 0;
    if (!parseUtcTimestamp(generatedAt, start)) {
        error = "generatedAt \"" + generatedAt +
                "\" is not of the form YYYY-MM-DDTHH:MM:SSZ, so --expires-in cannot count from it";
        return false;
    }
    // Example: 30 days add 30 * 86400 = 2592000 seconds. The product is formed in 64 bits, so
    // large day counts do not overflow.
    expires = utcTimestamp(start + std::int64_t{days} * 24 * 60 * 60);
    return true;
}

std::string uniqueSuffix() {
    std::random_device device;
    // 0 to 0xFFFFFF fits in six hex digits, and %06x pads with zeros, so the suffix is always six
    // characters.
    std::uniform_int_distribution<unsigned> digits(0, 0xFFFFFF);
    char text[16];
    std::snprintf(text, sizeof text, "%06x", digits(device));
    return text;
}

StagingFolder::~StagingFolder() {
    if (!path_.empty()) {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
}

bool StagingFolder::swapInto(const fs::path& target, std::string& error) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(target, ec))) {
        fs::rename(path_, target, ec);
        if (ec) {
            error = "cannot move the new channel into place: " + ec.message();
            return false;
        }
        // Clearing path_ hands the folder over, so the destructor no longer removes it.
        path_.clear();
        return true;
    }
    // One exchange: the channel folder is never missing (where the file system can exchange),
    // and the staging name then holds the previous channel, removed with it.
    if (!os::exchangePaths(path_.string(), target.string())) {
        error = "cannot swap the new channel into place: " +
                std::error_code(static_cast<int>(os::lastErrorCode()), std::system_category())
                    .message();
        return false;
    }
    // After the exchange, path_ names the previous channel. A failure to remove it is ignored,
    // since the new channel is already in place.
    fs::remove_all(path_, ec);
    path_.clear();
    return true;
}

}  // namespace qm::publish
