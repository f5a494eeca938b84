#pragma once
// What the commands that write a channel share: whole-file reads and writes, the channel name
// rule, generatedAt, and the staging folder that is swapped in whole, so clients never see a
// half-written channel.

#include <cstdint>
#include <filesystem>
#include <string>

namespace qm::publish {

// Reads a document of at most 64 MiB.
bool readWhole(const std::filesystem::path& path, std::string& out, std::string& error);
bool writeWhole(const std::filesystem::path& path, const std::string& bytes, std::string& error);

// One safe folder name.
bool validChannelName(const std::string& channel, std::string& error);

// `given` when not empty, else SOURCE_DATE_EPOCH, else the current UTC time.
std::string resolveGeneratedAt(const std::string& given);
// generatedAt plus `days`, as "YYYY-MM-DDTHH:MM:SSZ"; false when generatedAt is not of that
// form, since a channel's expiry is counted from it.
bool expiryAfter(const std::string& generatedAt, std::int32_t days, std::string& expires,
                 std::string& error);

// Six random hex digits that keep concurrent runs' temporary names apart.
std::string uniqueSuffix();

// A folder beside the channel that a command fills; removed unless it was swapped in.
class StagingFolder {
  public:
    explicit StagingFolder(std::filesystem::path path) : path_(std::move(path)) {}
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Puts the staged folder in `target`'s place by one exchange of the two names (see
    // os::exchangePaths); the previous folder is removed afterwards. On failure the previous
    // folder stays in place.
    bool swapInto(const std::filesystem::path& target, std::string& error);

  private:
    std::filesystem::path path_;
};

}  // namespace qm::publish
