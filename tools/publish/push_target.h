#pragma once
// Where push copies a channel: an S3 bucket (and prefix) or a mirror's document root. Paths are
// relative to the channel's folder there, written with '/'.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/publish/s3_credentials.h"

namespace qm::publish {

struct RemoteFile {
    std::uint64_t size = 0;
    std::string md5;  // empty when the target cannot tell it without reading the file
};

struct PushFile {
    std::string relative;
    std::string localPath;
    std::uint64_t size = 0;
    std::string sha256;
    std::string cacheControl;
    std::string contentType;
};

class PushTarget {
  public:
    virtual ~PushTarget() = default;
    virtual std::string describe() const = 0;
    virtual bool list(std::map<std::string, RemoteFile>& out, std::string& error) = 0;
    // The MD5 of a listed file's bytes there, for targets whose listing lacks it.
    virtual bool remoteMd5(const std::string& relative, std::string& md5, std::string& error) = 0;
    // Places every file, up to `jobs` at once, each whole or not at all; `done` after each.
    virtual bool upload(const std::vector<PushFile>& files, int jobs,
                        const std::function<void(const PushFile&)>& done, std::string& error) = 0;
    // Deletes one file there; one that is not there counts as deleted.
    virtual bool removeFile(const std::string& relative, std::string& error) = 0;
};

struct S3TargetOptions {
    std::string bucket;
    std::string prefix;  // "" or ending in '/'
    std::string endpoint;
    std::string region;  // overrides the credentials' region when set
    bool virtualHosted = false;
};

// "s3://BUCKET[/PREFIX]" into bucket and prefix; false when it is not of that form.
bool parseS3Destination(const std::string& text, std::string& bucket, std::string& prefix);

std::unique_ptr<PushTarget> makeS3Target(const S3TargetOptions& options,
                                         const S3Credentials& credentials,
                                         const std::string& channel);
std::unique_ptr<PushTarget> makeFolderTarget(const std::string& root, const std::string& channel);

}  // namespace qm::publish
