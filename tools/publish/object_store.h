#pragma once
// A channel's immutable objects: objects/<first two hex digits>/<sha256> below the channel folder,
// one for every payload a release references. An object is written once and never replaced, so
// every cache between the service and a launcher may keep it for good.

#include <cstdint>
#include <filesystem>
#include <string>

namespace qm::publish {

// The manifests' "objects" value: the folder below the channel root.
inline constexpr const char* kObjectsFolder = "objects/";

class ObjectStore {
  public:
    explicit ObjectStore(std::filesystem::path channelFolder)
        : channel_(std::move(channelFolder)) {}

    // Where the object `sha256` lies (whether or not it is there).
    std::filesystem::path pathOf(const std::string& sha256) const;
    bool has(const std::string& sha256) const;

    // Makes `file` (whose bytes hash to `sha256`) the object `sha256`, linked where the file
    // system allows, else copied under a temporary name first. An object already there is kept:
    // a name is never given other bytes.
    bool store(const std::filesystem::path& file, const std::string& sha256, std::string& error);
    // Makes `file` another name of the object `sha256` (stored first when missing): a legacy
    // name then costs no second copy of bytes an earlier build already stored.
    bool storeShared(const std::filesystem::path& file, const std::string& sha256,
                     std::string& error);
    // The same for a document's text; `sha256` receives its hash text.
    bool storeText(const std::string& text, std::string& sha256, std::string& error);
    // Links every object of `previousChannel` into this store: a new channel folder keeps the
    // objects of every earlier build.
    bool carryFrom(const std::filesystem::path& previousChannel, std::string& error);

  private:
    bool placeNew(const std::filesystem::path& temporary, const std::filesystem::path& target,
                  std::string& error);

    std::filesystem::path channel_;
};

}  // namespace qm::publish
