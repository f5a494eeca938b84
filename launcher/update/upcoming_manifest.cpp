/*
 * Fetches, checks and keeps the manifest of an upcoming release. fetchUpcomingManifest returns
 * NoneStaged only for 404 or 403. Otherwise it accepts the text only after the signature, parse,
 * expectations, build and objects-folder checks, in that order, with each rejection logged once
 * through ignored. The held copy is two files in the state folder. The signature is deleted first
 * and written last, so it only sits beside a fully written manifest.
 */
#include "launcher/update/upcoming_manifest.h"

#include "launcher/core/file_io.h"
#include "launcher/core/log.h"
#include "launcher/core/state_paths.h"
#include "launcher/platform/files.h"
#include "launcher/update/http_fetch.h"
#include "launcher/update/integrity.h"

namespace qm {

namespace {

// As offline play caps the installed manifest; a signature is a few hundred bytes.
constexpr std::uint64_t kHeldManifestCap = 67108864;
constexpr std::uint64_t kHeldSignatureCap = 65536;

UpcomingResult ignored(const std::string& reason) {
    logWarn("Upcoming release ignored: " + reason);
    return UpcomingResult::Ignored;
}

bool isAbsent(const HttpResult& result) {
    // A 403 counts as absence too, so such a channel gives NoneStaged without a log line.
    return result.status == 404 || result.status == 403;
}

}  // namespace

UpcomingResult fetchUpcomingManifest(CURL* curl, const std::string& channelUrl,
                                     const ManifestExpectations& expected, Manifest& out,
                                     HeldManifest& received, const std::atomic<bool>* cancel) {
    const std::string url = channelUrl + kUpcomingManifestName;
    HttpResult response;
    if (!httpGetOptional(curl, url, response, cancel)) {
        if (isAbsent(response)) {
            return UpcomingResult::NoneStaged;
        }
        // Any other failure, whether network or status, is logged and ignored rather than treated
        // as absence.
        return ignored(url + " could not be fetched (" + response.error + ")");
    }
    const std::string manifestText = std::move(response.body);
    std::string signatureText;
    // A failed .sig fetch is not reported by itself; the empty signature goes on to the check
    // below.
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
    // Without an installed build, any build passes. A build equal to the installed one is refused,
    // for example 42 against 42.
    if (expected.installedBuild && build <= *expected.installedBuild) {
        return ignored("build " + std::to_string(build) + " is not above the installed build " +
                       std::to_string(*expected.installedBuild));
    }
    if (out.objects.empty()) {
        return ignored("build " + std::to_string(build) + " names no objects folder");
    }
    received.text = manifestText;
    received.signature = std::move(signatureText);
    return UpcomingResult::Accepted;
}

bool holdUpcomingManifest(const LauncherConfig& config, const HeldManifest& held) {
    // The signature last: a manifest without its own signature beside it is never taken.
    os::deleteFile(heldUpcomingSignaturePath(config));
    return writeFileAtomic(heldUpcomingManifestPath(config), held.text) &&
           writeFileAtomic(heldUpcomingSignaturePath(config), held.signature);
}

bool loadHeldUpcomingManifest(const LauncherConfig& config, HeldManifest& out) {
    // Both files must read within their caps; a manifest without its signature counts as none
    // held.
    return readFile(heldUpcomingManifestPath(config), out.text, kHeldManifestCap) &&
           readFile(heldUpcomingSignaturePath(config), out.signature, kHeldSignatureCap);
}

void dropHeldUpcomingManifest(const LauncherConfig& config) {
    // The signature is deleted first, as in holdUpcomingManifest, so an interrupted drop leaves no
    // signature beside a manifest.
    os::deleteFile(heldUpcomingSignaturePath(config));
    os::deleteFile(heldUpcomingManifestPath(config));
}

}  // namespace qm
