#pragma once
// Fetching a manifest with its signature, then accepting or rejecting it.

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "launcher/update/manifest.h"

namespace qm {

struct HttpResult;
struct ManifestExpectations;

// A manifest this launcher already holds with its signature (the upcoming release's, kept by the
// pre-load), which stands in for the served one when the served signature is the same bytes.
struct HeldManifest {
    std::string text;
    std::string signature;
};

// GETs the manifest and its signature with the caller's handle, checks the signature and parses
// the manifest, then, when `expected` is given, holds it to those expectations (Refused, or
// Stale for a genuine one of a lower build than the installed one, `out` then filled). The
// update run passes them for every manifest it fetches. `manifestText` and `signatureText` are
// handed back exactly as received so that they can be stored and checked again later. A
// signature that is simply not published (any failure that is not transient) counts as an empty
// signature. `failedGet`, when given, receives the outcome of a failed GET (its status, error,
// Retry-After and reachability; no body), or a default result when no GET failed.
// With `held`, the signature is fetched first: when it is byte for byte the held one and verifies
// the held text, that text is the manifest (then held to every check above) and the manifest
// itself is not fetched; otherwise the manifest is fetched as without `held`.
ManifestFetchResult fetchManifest(CURL* curl, const std::string& manifestUrl,
                                  const std::string& signatureUrl, Manifest& out,
                                  std::string& manifestText, std::string& signatureText,
                                  std::string& error, const std::atomic<bool>* cancel,
                                  const ManifestExpectations* expected,
                                  HttpResult* failedGet = nullptr,
                                  const HeldManifest* held = nullptr);

}  // namespace qm
