#include "launcher/core/json.h"
#include "launcher/update/http_fetch.h"
#include "launcher/update/version_info.h"

namespace qm {

bool fetchVersionInfo(CURL* curl, const std::string& url, VersionInfo& out, std::string& error,
                      const std::atomic<bool>* cancel) {
    HttpResult response;
    if (!httpGet(curl, url, response, cancel)) {
        error = response.error;
        return false;
    }
    JsonValue document;
    if (!parseJson(response.body, document) || !parseVersionInfo(document, out)) {
        error = "version.json is not valid";
        return false;
    }
    return true;
}

}  // namespace qm
