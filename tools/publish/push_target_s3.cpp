/*
 * A PushTarget for an S3 bucket, with every key formed as prefix + channel + "/" + relative path.
 * list strips that base from listed keys and reports size and ETag. upload turns PushFiles into
 * S3Puts for putAll and maps each completion back to its PushFile. removeFile deletes one key.
 */
#include "tools/publish/push_target.h"

#include "tools/publish/s3_client.h"
#include "tools/publish/s3_transfers.h"

namespace qm::publish {
namespace {

class S3Target : public PushTarget {
  public:
    S3Target(const S3TargetOptions& options, const S3Credentials& credentials,
             const std::string& channel)
        : client_({options.endpoint, options.bucket, options.virtualHosted}, credentials),
          base_(options.prefix + channel + "/"),
          name_("s3://" + options.bucket + "/" + base_) {}

    std::string describe() const override { return name_; }

    bool list(std::map<std::string, RemoteFile>& out, std::string& error) override {
        std::vector<S3ObjectInfo> objects;
        if (!client_.list(base_, objects, error)) {
            return false;
        }
        for (const S3ObjectInfo& object : objects) {
            // A multipart upload's ETag is no MD5 ("-" and a part count): it never matches, so
            // such a file is sent again rather than trusted.
            out[object.key.substr(base_.size())] = {object.size, object.etag};
        }
        return true;
    }

    bool remoteMd5(const std::string& relative, std::string& md5, std::string& error) override {
        // Always fails with an empty md5. push ignores that failure and compares the empty value
        // with the local MD5.
        error = relative + ": the listing gave no ETag";
        md5.clear();
        return false;
    }

    bool upload(const std::vector<PushFile>& files, int jobs,
                const std::function<void(const PushFile&)>& done, std::string& error) override {
        std::vector<S3Put> puts;
        for (const PushFile& file : files) {
            puts.push_back({base_ + file.relative, file.localPath, file.size, file.sha256,
                            file.cacheControl, file.contentType});
        }
        return putAll(
            client_, puts, jobs,
            [&](const S3Put& put) { done(files[static_cast<std::size_t>(&put - puts.data())]); },
            error);
    }

    bool removeFile(const std::string& relative, std::string& error) override {
        return client_.remove(base_ + relative, error);
    }

  private:
    S3Client client_;
    std::string base_;
    std::string name_;
};

}  // namespace

bool parseS3Destination(const std::string& text, std::string& bucket, std::string& prefix) {
    const std::string scheme = "s3://";
    if (text.compare(0, scheme.size(), scheme) != 0) {
        return false;
    }
    const std::string rest = text.substr(scheme.size());
    const auto slash = rest.find('/');
    bucket = rest.substr(0, slash);
    prefix = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    while (!prefix.empty() && prefix.back() == '/') {
        prefix.pop_back();
    }
    if (!prefix.empty()) {
        prefix += '/';
    }
    // The bucket must be non-empty and free of spaces, '?' and '#'. Otherwise the text is refused,
    // even though bucket and prefix were already written.
    return !bucket.empty() && bucket.find_first_of(" ?#") == std::string::npos;
}

std::unique_ptr<PushTarget> makeS3Target(const S3TargetOptions& options,
                                         const S3Credentials& credentials,
                                         const std::string& channel) {
    // A copy, so the caller's credentials keep their region.
    S3Credentials withRegion = credentials;
    if (!options.region.empty()) {
        withRegion.region = options.region;
    }
    return std::make_unique<S3Target>(options, withRegion, channel);
}

}  // namespace qm::publish
