#pragma once
// Which proxy a transfer to the update service goes through: the one "network" → "proxy" names,
// none, or the system's (the environment on Linux, the user's settings on Windows), with the
// proxy's own authentication challenge answered from the credentials in its URL.

#include <curl/curl.h>

#include <string>

namespace qm {

// From a WinHTTP proxy list (entries separated by ';' or white space, each "host:port" or
// "scheme=host:port") the entry for `scheme`, else the first entry without a scheme; "" when
// there is none.
std::string proxyForScheme(const std::string& list, const std::string& scheme);
// `host` matches an entry of a WinHTTP bypass list: "<local>" stands for names without a dot,
// '*' for any run of characters; letter case does not matter.
bool bypassesProxy(const std::string& bypassList, const std::string& host);
// The proxy for `url` from a proxy list and its bypass list; "" means directly.
std::string chooseProxy(const std::string& list, const std::string& bypassList,
                        const std::string& url);

// Sets the proxy options for a transfer of `url` from the active network settings. The proxy
// in use is logged once per run, without its credentials.
void applyProxyOptions(CURL* curl, const std::string& url);

// "proxy authentication failed (HTTP 407)" when the proxy refused the transfer for want of
// valid credentials, otherwise "".
std::string proxyRefusal(CURL* curl);

}  // namespace qm
