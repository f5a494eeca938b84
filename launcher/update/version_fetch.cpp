/*
 * Fetches the version document and maps it into a VersionInfo, either from one URL through httpGet
 * or by walking the update hosts through fetchFromHosts. Both overloads share mapResponse, so a
 * failed GET reports the transfer's own error text and a body that does not parse gives one fixed
 * message.
 */
#include "launcher/update/host_fetch.h"
#include "launcher/update/http_fetch.h"
#include "launcher/update/version_info.h"

namespace qm {

namespace {

bool mapResponse(bool fetched, const HttpResult& response, VersionInfo& out, std::string& error) {
    if (!fetched) {
        error = response.error;
        return false;
    }
    // A failed parse leaves `out` untouched, since the mapping assigns it only after every field
    // is read.
    if (!parseVersionText(response.body, out)) {
        error = "version.json is not valid";
        return false;
    }
    return true;
}

}  // namespace

bool fetchVersionInfo(CURL* curl, const std::string& url, VersionInfo& out, std::string& error,
                      const std::atomic<bool>* cancel) {
    HttpResult response;
    const bool fetched = httpGet(curl, url, response, cancel);
    return mapResponse(fetched, response, out, error);
}

bool fetchVersionInfo(CURL* curl, UpdateHosts& hosts, VersionInfo& out, std::string& error,
                      const std::atomic<bool>* cancel) {
    HttpResult response;
    const bool fetched = fetchFromHosts(curl, hosts, "version.json", response, cancel);
    return mapResponse(fetched, response, out, error);
}

}  // namespace qm
