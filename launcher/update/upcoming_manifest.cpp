#include "launcher/update/upcoming_manifest.h"

#include "launcher/core/log.h"
#include "launcher/update/http_fetch.h"
#include "launcher/update/integrity.h"

namespace qm {

namespace {

UpcomingResult ignored(const std::string& reason) {
    logWarn("Upcoming release ignored: " + reason);
    return UpcomingResult::Ignored;
}

bool isAbsent(const HttpResult& result) {
    return result.status == 404 || result.status == 403;
}

}  // namespace

UpcomingResult fetchUpcomingManifest(CURL* curl, const std::string& channelUrl,
                                     const ManifestExpectations& expected, Manifest& out,
                                     const std::atomic<bool>* cancel) {
    const std::string url = channelUrl + kUpcomingManifestName;
    HttpResult response;
    if (!httpGetOptional(curl, url, response, cancel)) {
        if (isAbsent(response)) {
            return UpcomingResult::NoneStaged;
        }
        return ignored(url + " could not be fetched (" + response.error + ")");
    }
    const std::string manifestText = std::move(response.body);
    std::string signatureText;
    if (httpGetOptional(curl, url + ".sig", response, cancel)) {
        signatureText = std::move(response.body);
    }
    if (!verifyManifestSignature(manifestText, signatureText)) {
        return ignored("signature rejected: " + url);
    }
    std::string error;
    if (!parseManifest(manifestText, out, error)) {
        return ignored(error);
    }
    std::string logDetail;
    if (!meetsExpectations(out, expected, error, logDetail)) {
        return ignored(logDetail);
    }
    const std::int32_t build = out.versionInfo.build;
    if (expected.installedBuild && build <= *expected.installedBuild) {
        return ignored("build " + std::to_string(build) + " is not above the installed build " +
                       std::to_string(*expected.installedBuild));
    }
    if (out.objects.empty()) {
        return ignored("build " + std::to_string(build) + " names no objects folder");
    }
    return UpcomingResult::Accepted;
}

}  // namespace qm
