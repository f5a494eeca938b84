#pragma once
// Many PUTs at once over one libcurl multi handle, each retried with back-off.

#include <functional>
#include <string>
#include <vector>

#include "tools/publish/s3_client.h"

namespace qm::publish {

// Uploads every put, at most `jobs` at a time. A put that fails for a passing reason (no
// connection, a 5xx or 429 answer, a body the store saw damaged) is tried again after 1, 2, 4
// and 8 seconds; `done` runs after each success. On a lasting failure no new put starts, the
// running ones finish, and `error` names the object and the store's answer.
bool putAll(const S3Client& client, const std::vector<S3Put>& puts, int jobs,
            const std::function<void(const S3Put&)>& done, std::string& error);

}  // namespace qm::publish
