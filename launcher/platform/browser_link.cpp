#include "launcher/platform/browser_link.h"

#include <string_view>

namespace qm::os {

namespace {

constexpr std::string_view kScheme = "https://";

bool isHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

// Bytes a browser strips, stops at or reads differently from the launcher anywhere in a link.
bool isRefusedAnywhere(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F || c == '\\';
}

bool isPort(std::string_view text) {
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
        if (value > 65535) {
            return false;
        }
    }
    // No digits means the scheme's own port, as for the URL parser.
    return text.empty() || value >= 1;
}

// The host text of an acceptable link, as written; empty when the link is refused.
std::string_view acceptedHost(std::string_view url) {
    if (!url.starts_with(kScheme)) {
        return {};
    }
    for (const char c : url) {
        if (isRefusedAnywhere(c)) {
            return {};
        }
    }
    const std::string_view rest = url.substr(kScheme.size());
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.empty()) {
        return {};
    }
    for (const char c : host) {
        // Also refuses '@' (user information), '[' and '%'.
        if (!isHostCharacter(c)) {
            return {};
        }
    }
    if (colon != std::string_view::npos && !isPort(authority.substr(colon + 1))) {
        return {};
    }
    return host;
}

}  // namespace

bool isHttpsLink(const std::string& url) {
    return !acceptedHost(url).empty();
}

std::string httpsLinkHost(const std::string& url) {
    std::string host(acceptedHost(url));
    for (char& c : host) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return host;
}

}  // namespace qm::os
