/*
 * Chooses the largest response allowed for a fetched document from the last segment of its URL's
 * path, and words the error shown when a response exceeds it. Unknown names get kMaxDocumentBytes
 * and an empty name, which tooLargeMessage turns into a generic message.
 */
#include "launcher/update/document_caps.h"

#include "launcher/core/url.h"
#include "launcher/update/http_fetch.h"

namespace qm {

namespace {

constexpr std::size_t kVersionCapBytes = 65536;
constexpr std::size_t kSignatureCapBytes = 16384;
constexpr std::size_t kChangelogCapBytes = 4194304;

std::string lastSegment(const std::string& url) {
    UrlParts parts;
    if (!parseUrl(url, parts)) {
        return {};
    }
    // Anything from the first ? or # is dropped.
    std::string path = parts.path.substr(0, parts.path.find_first_of("?#"));
    // With no slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is kept:
    // "/a/version.json" gives "version.json".
    return path.substr(path.rfind('/') + 1);
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string sizeText(std::size_t bytes) {
    // Rounds down: the caps show as 64 KiB, 16 KiB and 4 MiB, and 1.5 MiB would show as 1 MiB.
    return bytes >= 1048576 ? std::to_string(bytes / 1048576) + " MiB"
                            : std::to_string(bytes / 1024) + " KiB";
}

}  // namespace

DocumentCap documentCapFor(const std::string& url) {
    const std::string name = lastSegment(url);
    if (name == "version.json") {
        return {kVersionCapBytes, name};
    }
    if (endsWith(name, ".sig")) {
        return {kSignatureCapBytes, name};
    }
    if (name == "changelog.json") {
        return {kChangelogCapBytes, name};
    }
    return {kMaxDocumentBytes, {}};
}

std::string tooLargeMessage(const DocumentCap& cap) {
    if (cap.name.empty()) {
        return "response too large";
    }
    return "response too large: " + cap.name + " may hold at most " + sizeText(cap.bytes);
}

}  // namespace qm
