#pragma once
// S3 credentials found where every S3 tool looks: the AWS_* environment variables, else a
// profile in ~/.aws/credentials. The secret never leaves this struct except into libcurl.

#include <string>

namespace qm::publish {

struct S3Credentials {
    std::string accessKeyId;
    std::string secretAccessKey;
    std::string sessionToken;  // empty unless temporary credentials
    std::string region;
};

// AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY (with AWS_SESSION_TOKEN) when both are set, else
// the profile AWS_PROFILE (default "default") of AWS_SHARED_CREDENTIALS_FILE or
// ~/.aws/credentials. The region: AWS_REGION, else AWS_DEFAULT_REGION, else the profile's
// "region", else us-east-1. The error never contains a secret.
bool loadS3Credentials(S3Credentials& out, std::string& error);

// The keys of one [profile] section of a credentials file's text; false when the section is
// missing or lacks a key id or a secret.
bool parseCredentialsProfile(const std::string& text, const std::string& profile,
                             S3Credentials& out);

}  // namespace qm::publish
