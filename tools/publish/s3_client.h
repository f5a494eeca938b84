#pragma once
// A small S3 client on libcurl: requests signed by libcurl's own AWS Signature V4, with the
// payload's real SHA-256 in x-amz-content-sha256 so that the store checks every body it takes.

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/publish/s3_credentials.h"

namespace qm::publish {

struct S3Location {
    std::string endpoint;  // "https://host[:port]", no trailing '/'
    std::string bucket;
    bool virtualHosted = false;  // BUCKET.host instead of host/BUCKET
};

struct S3ObjectInfo {
    std::string key;
    std::uint64_t size = 0;
    std::string etag;  // without quotes; the MD5 of the bytes for a single-part upload
};

// One body to PUT from a local file.
struct S3Put {
    std::string key;
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;  // hash text of the file's bytes
    std::string cacheControl;
    std::string contentType;
};

// The percent-encoding S3 signs: everything but unreserved characters (and '/' when kept).
std::string s3Encode(const std::string& text, bool keepSlash);
// ListObjectsV2 answer: its Contents, and the continuation token when truncated.
void parseListAnswer(const std::string& xml, std::vector<S3ObjectInfo>& objects,
                     std::string& nextToken);
// "<key>: 403 AccessDenied: check the credentials and the bucket policy" from the store's
// status and XML error body.
std::string s3ErrorText(const std::string& key, long status, const std::string& body);

class S3Client {
  public:
    // Empty credentials: anonymous requests, unsigned.
    S3Client(S3Location location, S3Credentials credentials);

    std::string url(const std::string& key, const std::string& query = {}) const;

    // Every object below `prefix`, page by page.
    bool list(const std::string& prefix, std::vector<S3ObjectInfo>& out, std::string& error);
    // The whole body; `found` false on 404 (and 403 when anonymous: stores answer so then).
    bool get(const std::string& key, std::string& body, bool& found, std::string& error);
    bool remove(const std::string& key, std::string& error);
    bool put(const std::string& key, const std::string& bytes, const std::string& cacheControl,
             std::string& error);

    // A request for the transfer engine: `handle` is set up to PUT `put`'s file, read through
    // `file`, with `headers` kept alive by the caller until the transfer ends.
    void preparePut(CURL* handle, const S3Put& put, FILE* file, curl_slist*& headers,
                    std::string& responseBody) const;

  private:
    // Signing, timeouts and the payload hash on a request.
    curl_slist* sign(CURL* handle, const std::string& payloadSha256, curl_slist* headers) const;
    bool perform(CURL* handle, const std::string& key, std::string& body, long& status,
                 std::string& error) const;

    S3Location location_;
    S3Credentials credentials_;
    std::string userPassword_;
    std::string sigv4_;
};

}  // namespace qm::publish
