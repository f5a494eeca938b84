/*
 * Reads a URL's host the way libcurl's URL API does, classifies it against fixed local and private
 * IPv4 ranges, and reads numeric hosts through inet_aton, so a harness can compare these readings
 * with the launcher's own. checkLocalOrLanAgreement ties them together: curlHost then
 * isLocalOrLanAddress, and for hosts of only digits and dots, inetAtonAddress then
 * isLocalOrLanIpv4, failing the run on any disagreement.
 */
#include "fuzz/support/connect_address.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

#include "fuzz/support/check.h"

namespace qm::fuzz {

namespace {

struct UrlHandleFreer {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

struct CurlTextFreer {
    void operator()(char* text) const { curl_free(text); }
};

std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace

std::optional<std::string> curlHost(const std::string& url) {
    const std::unique_ptr<CURLU, UrlHandleFreer> handle(curl_url());
    const std::string received = url.substr(0, url.find('\0'));
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, received.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) {
        return std::nullopt;
    }
    // Owns the host that libcurl allocated, so curl_free runs after the copy below is made.
    const std::unique_ptr<char, CurlTextFreer> owned(host);
    return std::string(host);
}

bool isLocalOrLanIpv4(unsigned networkOrder) {
    const unsigned address = ntohl(networkOrder);
    const unsigned first = address >> 24;
    const unsigned second = (address >> 16) & 0xFF;
    return first == 127 || first == 10 || (first == 172 && second >= 16 && second <= 31) ||
           (first == 192 && second == 168);
}

bool isLocalOrLanAddress(const std::string& curlHostText) {
    const std::string host = lowered(curlHostText);
    if (host == "localhost" || host == "[::1]") {
        return true;
    }
    in_addr address{};
    // Only plain dotted decimal passes inet_pton, so any name or IPv6 form other than [::1] counts
    // as not local.
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && isLocalOrLanIpv4(address.s_addr);
}

std::optional<unsigned> inetAtonAddress(const std::string& host) {
    // inet_aton would stop at an embedded NUL and judge only the prefix, so such text is refused.
    if (host.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    in_addr address{};
    if (inet_aton(host.c_str(), &address) == 0) {
        return std::nullopt;
    }
    return address.s_addr;
}

void checkLocalOrLanAgreement(const std::string& url, const std::string& launcherHost) {
    if (const std::optional<std::string> host = curlHost(url)) {
        FUZZ_CHECK(isLocalOrLanAddress(*host), "the launcher takes " + printable(launcherHost) +
                                                   " for a local or LAN host, libcurl connects "
                                                   "to " +
                                                   printable(*host) + " for " + printable(url));
    }
    if (launcherHost.find_first_not_of("0123456789.") == std::string::npos) {
        const std::optional<unsigned> address = inetAtonAddress(launcherHost);
        FUZZ_CHECK(address && isLocalOrLanIpv4(*address),
                   "the launcher takes " + printable(launcherHost) +
                       " for a local or LAN address, inet_aton does not");
    }
}

}  // namespace qm::fuzz
