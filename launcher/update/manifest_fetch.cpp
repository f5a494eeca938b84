/*
 * Fetches a manifest and its signature over the caller's curl handle and decides whether the
 * manifest may be used. The signature is verified first; the manifest is then parsed, held to the
 * expectations, and checked for a build older than the installed one, each step with its own
 * result. A held manifest replaces the manifest GET when the served signature matches it byte for
 * byte. One response object serves every GET, so a failure always reports the GET that just
 * failed.
 */
#include "launcher/update/manifest_fetch.h"

#include "launcher/core/log.h"
#include "launcher/update/http_fetch.h"
#include "launcher/update/integrity.h"
#include "launcher/update/manifest_expectations.h"

namespace qm {

ManifestFetchResult fetchManifest(CURL* curl, const std::string& manifestUrl,
                                  const std::string& signatureUrl, Manifest& out,
                                  std::string& manifestText, std::string& signatureText,
                                  std::string& error, const std::atomic<bool>* cancel,
                                  const ManifestExpectations* expected, HttpResult* failedGet,
                                  const HeldManifest* held) {
    if (failedGet != nullptr) {
        *failedGet = HttpResult{};
    }
    // The body is dropped before the response is handed over, so the caller gets only the status
    // and error of the failed GET.
    const auto fetchFailed = [&](HttpResult& response) {
        error = response.error;
        if (failedGet != nullptr) {
            response.body.clear();
            *failedGet = std::move(response);
        }
        return ManifestFetchResult::FetchFailed;
    };
    HttpResult response;
    // update.allowUnsignedOnLan vouches for the LAN host it names, not for wherever that host
    // redirects.
    bool servedByHostAsked = true;
    bool signatureFetched = false;
    bool heldTaken = false;
    signatureText.clear();
    const auto fetchSignature = [&]() {
        signatureFetched = true;
        // A failure that is not transient leaves signatureText empty and still returns true, so an
        // unpublished signature reaches verification as an empty one.
        if (httpGet(curl, signatureUrl, response, cancel)) {
            signatureText = std::move(response.body);
        } else if (response.transient) {
            return false;
        }
        // A signature GET that failed for good still clears the flag when its response was served
        // by another host.
        servedByHostAsked = servedByHostAsked && !response.servedElsewhere;
        return true;
    };

    if (held != nullptr && !held->signature.empty()) {
        if (!fetchSignature()) {
            return fetchFailed(response);
        }
        // The same signature names the same manifest; the held text must still prove it (a
        // damaged copy on this disk is simply not used).
        if (signatureText == held->signature) {
            // The held text is checked with false as the host flag; the full check below runs
            // again for every manifest with the flag worked out from the GETs.
            if (verifyManifestSignature(held->text, signatureText, false)) {
                manifestText = held->text;
                heldTaken = true;
                logInfo("Manifest taken from the pre-load, its signature is the served one: " +
                        manifestUrl);
            } else {
                logWarn("The pre-loaded manifest does not match its signature; fetching " +
                        manifestUrl);
            }
        }
    }
    if (!heldTaken) {
        if (!httpGet(curl, manifestUrl, response, cancel)) {
            return fetchFailed(response);
        }
        manifestText = std::move(response.body);
        servedByHostAsked = servedByHostAsked && !response.servedElsewhere;
        // On the held path the signature was already fetched, and those bytes are what the fetched
        // manifest is verified against.
        if (!signatureFetched && !fetchSignature()) {
            return fetchFailed(response);
        }
    }

    if (!verifyManifestSignature(manifestText, signatureText, servedByHostAsked)) {
        error = "manifest signature rejected";
        logError("Manifest signature verification failed: " + manifestUrl);
        return ManifestFetchResult::SignatureRejected;
    }
    if (!parseManifest(manifestText, out, error)) {
        logError("Manifest rejected: " + error);
        return ManifestFetchResult::Invalid;
    }
    std::string logDetail;
    // meetsExpectations writes the player's reason into error and the numbers into logDetail.
    if (expected != nullptr && !meetsExpectations(out, *expected, error, logDetail)) {
        logError("Manifest refused: " + manifestUrl + ": " + logDetail);
        return ManifestFetchResult::Refused;
    }
    // This runs after the refusals, so a manifest that is of another channel or expired is Refused
    // even when its build is also lower; out is already filled here.
    if (expected != nullptr && isOlderThanInstalled(out, *expected)) {
        error = "build " + std::to_string(out.versionInfo.build) +
                " is older than the installed build " + std::to_string(*expected->installedBuild);
        logInfo("Manifest of an earlier release: " + manifestUrl + ": " + error);
        return ManifestFetchResult::Stale;
    }
    return ManifestFetchResult::Fetched;
}

}  // namespace qm
