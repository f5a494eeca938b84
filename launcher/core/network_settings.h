#pragma once
// The "network" settings of launcher.json (proxy and download speed cap), the proxy address
// they name, and the copy of them that every transfer of the process reads.

#include <cstdint>
#include <string>

namespace qm {

struct JsonValue;

enum class ProxyMode : std::int32_t {
    System = 0,    // "proxy" absent: the system's settings (the environment on Linux)
    None = 1,      // "proxy" is "": every request goes direct
    Explicit = 2,  // "proxy" names one
};

struct NetworkSettings {
    ProxyMode proxyMode = ProxyMode::System;
    // Explicit: the proxy in the form the HTTP library takes, credentials included.
    std::string proxyUrl;
    // 0: no cap. Shared by all downloads of a run.
    std::uint64_t maxDownloadBytesPerSecond = 0;
};

// A positive cap below this is raised to it: slower, an update would not finish in practice.
inline constexpr std::uint64_t kMinDownloadBytesPerSecond = 1024;

// A proxy address taken apart. `credentials` ("user:password", percent-encoded as written, with
// a plain '@' encoded too) never goes into a log line; displayForm() leaves it out.
struct ProxyAddress {
    std::string scheme;  // http, https, socks4, socks4a, socks5 or socks5h
    std::string credentials;
    std::string host;  // an IPv6 literal without brackets
    std::int32_t port = 0;

    // scheme://[credentials@]host:port
    std::string libraryForm() const;
    // scheme://host:port
    std::string displayForm() const;
};

// "host:port", "http://user:pw@host:port" and the like. Without a scheme the proxy is http;
// without a port it is the HTTP library's default (443 for https, otherwise 1080), written out.
// Nothing may follow the address but one '/'.
bool parseProxyAddress(const std::string& text, ProxyAddress& out);

// Reads the "network" object of the settings root into `settings` (defaults first). Returns
// the update-service problem for a proxy that cannot be used, otherwise "".
std::string readNetworkSettings(const JsonValue& root, NetworkSettings& settings);

// The settings the process's transfers use: set once the configuration is loaded, read by
// every transfer. The generation grows with every set, so that a reader can tell a new run.
void setActiveNetworkSettings(const NetworkSettings& settings);
NetworkSettings activeNetworkSettings(std::uint64_t* generation = nullptr);

}  // namespace qm
