#pragma once
// SHA-256 and MD5 of a file in one read: the SHA-256 names and signs an upload, the MD5 is
// what an S3 store reports as a single-part object's ETag.

#include <string>

namespace qm::publish {

struct FileHashes {
    std::string sha256;
    std::string md5;  // empty unless asked for
};

bool hashFile(const std::string& path, bool withMd5, FileHashes& out, std::string& error);

}  // namespace qm::publish
