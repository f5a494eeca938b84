// The URL parser, the host classification and the link policy, each against an independent
// reader: a host taken for this computer or a LAN address is one that libcurl connects to as such
// (and inet_aton reads as such), for the base URL policy as for a bare host; every link the window
// opens names, as the browser reads it, the host the launcher read, and a changelog link an
// allowed one; and what parseUrl gives keeps its own rules (lowercase scheme and host, a port in
// 1..65535, a path that starts the rest).

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/browser_url.h"
#include "fuzz/support/check.h"
#include "fuzz/support/connect_address.h"
#include "launcher/build_settings.h"
#include "launcher/core/text.h"
#include "launcher/core/url.h"
#include "launcher/patchnotes/changelog.h"
#include "launcher/platform/browser_link.h"
#include "launcher/update/http_fetch.h"

namespace {

using qm::fuzz::printable;

void checkParts(const std::string& url, const qm::UrlParts& parts) {
    FUZZ_CHECK(!parts.host.empty() && parts.host == qm::asciiLower(parts.host) &&
                   parts.scheme == qm::asciiLower(parts.scheme),
               "scheme " + printable(parts.scheme) + " host " + printable(parts.host));
    FUZZ_CHECK(parts.port >= 1 && parts.port <= 65535, "port " + std::to_string(parts.port));
    FUZZ_CHECK(parts.path == "/" || (!parts.path.empty() && url.ends_with(parts.path) &&
                                     std::string("/?#").find(parts.path[0]) != std::string::npos),
               "path " + printable(parts.path) + " of " + printable(url));
}

// Every link the window opens: the host the launcher reads in it is the one the browser reads.
void checkBrowserLink(const std::string& url) {
    if (!qm::os::isHttpsLink(url)) {
        return;
    }
    const std::string host = qm::os::httpsLinkHost(url);
    const std::optional<std::string> browserHost = qm::fuzz::browserHttpsHost(url);
    FUZZ_CHECK(browserHost && *browserHost == host,
               "the window opens " + printable(url) + " taking the host " + printable(host) +
                   ", a browser reads " +
                   (browserHost ? printable(*browserHost) : std::string("no host at all")));
}

void checkLinkPolicy(const std::string& url) {
    const std::vector<std::string> hosts = {
        qm::build::kDiscordInviteHost, qm::build::kDiscordSiteHost, qm::build::kInstagramSiteHost};
    // The window hands on only links that start with "https://" exactly.
    if (!qm::isAllowedLinkUrl(url, hosts) || !url.starts_with("https://")) {
        return;
    }
    qm::fuzz::checkBrowserReadsAllowedHost(url, hosts);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The text as a bare host, as a base URL's host reaches the classification.
    if (qm::isLocalOrLanHost(text)) {
        const bool ipv6 = text.find(':') != std::string::npos;
        qm::fuzz::checkLocalOrLanAgreement(ipv6 ? "http://[" + text + "]/" : "http://" + text + "/",
                                           text);
    }

    qm::UrlParts parts;
    if (qm::parseUrl(text, parts)) {
        checkParts(text, parts);
    }
    bool plainHttp = false;
    if (qm::isAllowedUpdateUrl(text, &plainHttp) && plainHttp) {
        qm::fuzz::checkLocalOrLanAgreement(text, parts.host);
    }
    checkBrowserLink(text);
    checkLinkPolicy(text);
    return 0;
}
