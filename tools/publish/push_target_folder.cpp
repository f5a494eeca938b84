/*
 * A PushTarget that writes into root/channel on a local or mounted file system. list walks that
 * folder for sizes and deletes part files a killed push left behind. remoteMd5 hashes the file in
 * place. upload copies each file to a part name beside its target, then moves it over the target,
 * so readers see only whole files.
 */
#include "tools/publish/push_target.h"

#include <filesystem>
#include <system_error>

#include "launcher/platform/files.h"
#include "tools/publish/channel_files.h"
#include "tools/publish/file_hashes.h"

namespace qm::publish {
namespace {

namespace fs = std::filesystem;

// The temporary names files are written under before their rename; left behind only by a kill.
constexpr const char* kPartSuffix = ".push-part-";

class FolderTarget : public PushTarget {
  public:
    FolderTarget(const std::string& root, const std::string& channel)
        : folder_(fs::path(root) / channel) {}

    std::string describe() const override { return folder_.string() + "/"; }

    bool list(std::map<std::string, RemoteFile>& out, std::string& error) override {
        std::error_code ec;
        if (!fs::exists(folder_, ec)) {
            // A folder not created yet lists as empty, so every file is sent.
            return true;
        }
        for (fs::recursive_directory_iterator it(folder_, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (!it->is_regular_file(ec)) {
                continue;
            }
            const std::string relative = it->path().lexically_relative(folder_).generic_string();
            // Part files are never reported as remote files. They are gathered and deleted only
            // after the walk ends, so the walk's iterator never sees its own folder change.
            if (relative.find(kPartSuffix) == std::string::npos) {
                // No MD5 is given, so push calls remoteMd5 for same-size files.
                out[relative] = {static_cast<std::uint64_t>(it->file_size(ec)), {}};
            } else {
                parts_.push_back(it->path());
            }
        }
        if (ec) {
            error = folder_.string() + ": " + ec.message();
            return false;
        }
        // What a killed push left half-written; no reader ever asks for these names.
        for (const fs::path& part : parts_) {
            fs::remove(part, ec);
        }
        return true;
    }

    bool remoteMd5(const std::string& relative, std::string& md5, std::string& error) override {
        FileHashes hashes;
        if (!hashFile((folder_ / relative).string(), true, hashes, error)) {
            return false;
        }
        md5 = hashes.md5;
        return true;
    }

    // One at a time: a local disk gains nothing from more.
    bool upload(const std::vector<PushFile>& files, int,
                const std::function<void(const PushFile&)>& done, std::string& error) override {
        for (const PushFile& file : files) {
            const fs::path target = folder_ / file.relative;
            // The part name keeps kPartSuffix, so a later list recognises and deletes it if this
            // copy never completes.
            const fs::path part = target.string() + kPartSuffix + uniqueSuffix();
            std::error_code ec;
            fs::create_directories(target.parent_path(), ec);
            // A failure in the directory, copy or move step removes the part and stops the whole
            // upload. Files placed before it stay in place.
            if (ec ||
                !fs::copy_file(file.localPath, part, fs::copy_options::overwrite_existing, ec) ||
                !os::moveFile(part.string(), target.string(),
                              os::MoveReplaceExisting | os::MoveWriteThrough)) {
                fs::remove(part, ec);
                error = target.string() + ": cannot be written";
                return false;
            }
            done(file);
        }
        return true;
    }

    bool removeFile(const std::string& relative, std::string& error) override {
        std::error_code ec;
        // With an error_code, removing an absent file returns without setting ec, so a file
        // already gone counts as deleted.
        fs::remove(folder_ / relative, ec);
        if (ec) {
            error = (folder_ / relative).string() + ": cannot be deleted: " + ec.message();
            return false;
        }
        return true;
    }

  private:
    fs::path folder_;
    std::vector<fs::path> parts_;
};

}  // namespace

std::unique_ptr<PushTarget> makeFolderTarget(const std::string& root, const std::string& channel) {
    return std::make_unique<FolderTarget>(root, channel);
}

}  // namespace qm::publish
