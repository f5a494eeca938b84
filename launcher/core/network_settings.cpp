/*
 * Parses the proxy and speed-cap settings and holds the process-wide copy that transfers read.
 * parseProxyAddress fills in the scheme and port defaults, encodes a stray '@' in the credentials
 * and leaves host and port to the URL parser. readNetworkSettings turns the "network" object into
 * NetworkSettings, passing the proxy through that parser and storing its library form.
 * setActiveNetworkSettings and activeNetworkSettings share one mutex-guarded record whose
 * generation counter grows with every set.
 */
#include "launcher/core/network_settings.h"

#include <mutex>

#include "launcher/core/json.h"
#include "launcher/core/text.h"
#include "launcher/core/url.h"

namespace qm {

namespace {

// Beyond any real line; keeps the conversion from the JSON number defined.
constexpr double kLargestCap = 1e15;

// Only these six schemes are accepted, and the comparison is exact, so the caller lowercases the
// scheme first.
bool isProxyScheme(const std::string& scheme) {
    for (const char* known : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"}) {
        if (scheme == known) {
            return true;
        }
    }
    return false;
}

// A bracketed IPv6 literal has a port only when something follows ']', as in "[::1]:8080"; an
// unbracketed text counts any ':' as a port separator.
bool hasExplicitPort(const std::string& hostPort) {
    if (!hostPort.empty() && hostPort[0] == '[') {
        const std::size_t close = hostPort.find(']');
        return close != std::string::npos && close + 1 < hostPort.size();
    }
    return hostPort.find(':') != std::string::npos;
}

// A host holding ':' is an IPv6 literal and gets its brackets back, so "::1" with port 1080
// becomes "[::1]:1080".
std::string hostPortText(const ProxyAddress& address) {
    const bool ipv6 = address.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

// The mutex guards settings and generation together, so a reader always gets a matching pair.
struct ActiveSettings {
    std::mutex mutex;
    NetworkSettings settings;
    std::uint64_t generation = 0;
};

ActiveSettings& active() {
    static ActiveSettings instance;
    return instance;
}

}  // namespace

std::string ProxyAddress::libraryForm() const {
    return scheme + "://" + (credentials.empty() ? "" : credentials + "@") + hostPortText(*this);
}

std::string ProxyAddress::displayForm() const {
    return scheme + "://" + hostPortText(*this);
}

bool parseProxyAddress(const std::string& text, ProxyAddress& out) {
    std::string rest = text;
    out = ProxyAddress{};
    out.scheme = "http";
    const std::size_t separator = rest.find("://");
    if (separator != std::string::npos) {
        out.scheme = asciiLower(rest.substr(0, separator));
        rest = rest.substr(separator + 3);
    }
    if (!isProxyScheme(out.scheme)) {
        return false;
    }
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    // The last '@' ends the credentials.
    const std::size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        // An '@' written plainly in the password is encoded, so that no URL reader can take it
        // for the end of the credentials.
        for (const char c : rest.substr(0, at)) {
            out.credentials += c == '@' ? std::string("%40") : std::string(1, c);
        }
        rest = rest.substr(at + 1);
    }
    // Checked after the credentials are cut off, so a path, query, fragment, space or second '@'
    // in the address itself rejects it.
    if (rest.empty() || rest.find_first_of("/?#@ ") != std::string::npos) {
        return false;
    }
    if (!hasExplicitPort(rest)) {
        rest += out.scheme == "https" ? ":443" : ":1080";
    }
    UrlParts parts;
    if (!parseUrl(out.scheme + "://" + rest, parts)) {
        return false;
    }
    out.host = parts.host;
    out.port = parts.port;
    return true;
}

std::string readNetworkSettings(const JsonValue& root, NetworkSettings& settings) {
    settings = NetworkSettings{};
    const JsonValue* network = objectMember(root, "network");
    if (network == nullptr) {
        return "";
    }
    if (network->has("maxDownloadBytesPerSecond") &&
        network->at("maxDownloadBytesPerSecond").type == JsonType::Number) {
        // A cap below 1, including zero and negatives, leaves the default 0 (no cap); 500 is
        // raised to 1024, and anything at or above 1e15 is clipped to it before the cast.
        const double cap = network->at("maxDownloadBytesPerSecond").number;
        if (cap >= 1.0) {
            settings.maxDownloadBytesPerSecond =
                static_cast<std::uint64_t>(cap < kLargestCap ? cap : kLargestCap);
            if (settings.maxDownloadBytesPerSecond < kMinDownloadBytesPerSecond) {
                settings.maxDownloadBytesPerSecond = kMinDownloadBytesPerSecond;
            }
        }
    }
    // Without a string "proxy" the mode stays System from the reset above.
    if (!network->hasString("proxy")) {
        return "";
    }
    const std::string proxy = network->at("proxy").text;
    if (proxy.empty()) {
        settings.proxyMode = ProxyMode::None;
        return "";
    }
    ProxyAddress address;
    if (!parseProxyAddress(proxy, address)) {
        return "network.proxy is not a valid proxy URL (expected http://host:port, "
               "https://, socks4://, socks5:// or socks5h://)";
    }
    settings.proxyMode = ProxyMode::Explicit;
    settings.proxyUrl = address.libraryForm();
    return "";
}

void setActiveNetworkSettings(const NetworkSettings& settings) {
    ActiveSettings& state = active();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.settings = settings;
    ++state.generation;
}

NetworkSettings activeNetworkSettings(std::uint64_t* generation) {
    ActiveSettings& state = active();
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (generation != nullptr) {
        *generation = state.generation;
    }
    return state.settings;
}

}  // namespace qm
