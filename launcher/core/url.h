#pragma once
// URL splitting and the test for hosts on this computer or a private LAN.

#include <cstdint>
#include <string>

namespace qm {

struct UrlParts {
    std::string scheme;  // lowercased
    std::string host;    // lowercased; an IPv6 literal without brackets
    std::int32_t port = 0;
    std::string path;  // from the first '/', '?' or '#' after the host; "/" when nothing follows
};

bool parseUrl(const std::string& url, UrlParts& out);
// "localhost", "::1", and 127/8, 10/8, 172.16/12 and 192.168/16 literals written as four plain
// decimal parts (no leading zeros): the address the HTTP library connects to is then the one
// this reads. Other spellings of an address, such as 0127.0.0.1 (87.0.0.1 to the library), are
// not local.
bool isLocalOrLanHost(const std::string& host);

}  // namespace qm
