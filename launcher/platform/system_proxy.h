#pragma once
// The user's system proxy settings for a URL. On Linux those are the usual environment
// variables, which the HTTP library reads itself; on Windows they are the user's WinHTTP /
// Internet settings, including an auto-configuration script's answer for the URL.

#include <string>

namespace qm::os {

struct SystemProxy {
    // The HTTP library applies the environment's proxy variables on its own.
    bool fromEnvironment = false;
    // WinHTTP's forms: entries separated by ';' or white space, each "host:port" or
    // "scheme=host:port"; an empty list means directly.
    std::string proxyList;
    std::string bypassList;
};

// May take seconds when an auto-configuration script is fetched: call it off the window's
// thread, and once per host.
SystemProxy systemProxyFor(const std::string& url);

}  // namespace qm::os
