#pragma once
// Where the HTTP library connects for a URL, read by libcurl itself and by the C library, apart
// from the launcher's own classification of hosts, so that the two can be compared.

#include <optional>
#include <string>

namespace qm::fuzz {

// The host as libcurl's URL API reads the URL (it also writes numeric IPv4 forms such as octal or
// hexadecimal parts in dotted decimal), from the text as libcurl receives it: up to its first NUL
// byte. Nothing when libcurl refuses the URL, so that no connection is made at all.
std::optional<std::string> curlHost(const std::string& url);

// True for a host, as libcurl names it, on this computer or a private LAN: "localhost", "[::1]",
// or a plain dotted-decimal IPv4 address in 127/8, 10/8, 172.16/12 or 192.168/16.
bool isLocalOrLanAddress(const std::string& curlHostText);

// inet_aton's reading of a host (the C library's, which takes octal and hexadecimal parts):
// the address's four bytes in network order, or nothing.
std::optional<unsigned> inetAtonAddress(const std::string& host);

// The same ranges as isLocalOrLanAddress, for an address in network order.
bool isLocalOrLanIpv4(unsigned networkOrder);

// Checks a URL whose host (`launcherHost`, as parseUrl gave it) the launcher took for this
// computer or a LAN address: libcurl, when it takes the URL at all, must connect to such an
// address too, and a host of digits and dots must mean the same to inet_aton.
void checkLocalOrLanAgreement(const std::string& url, const std::string& launcherHost);

}  // namespace qm::fuzz
