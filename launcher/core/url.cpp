#include "launcher/core/url.h"

#include "launcher/core/text.h"

namespace qm {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Four decimal parts of 0 to 255 without leading zeros, and nothing else. The HTTP library
// (like every browser and the system's resolver) reads a part with a leading zero as octal and
// "0x" as hexadecimal, and takes fewer parts or a single number as a short form, so any other
// spelling may name another address than its decimal reading; it is not a local or LAN literal.
bool parseDecimalIpv4(const std::string& host, std::uint8_t (&parts)[4]) {
    int count = 0;
    int value = 0;
    std::size_t digits = 0;
    for (std::size_t i = 0; i <= host.size(); ++i) {
        const char c = i < host.size() ? host[i] : '.';
        if (c == '.') {
            if (digits == 0 || count == 4) {
                return false;
            }
            parts[count++] = static_cast<std::uint8_t>(value);
            value = 0;
            digits = 0;
        } else if (isDigit(c)) {
            if (digits == 1 && value == 0) {
                return false;  // a leading zero
            }
            value = value * 10 + (c - '0');
            ++digits;
            if (value > 255) {
                return false;
            }
        } else {
            return false;
        }
    }
    return count == 4;
}

}  // namespace

bool parseUrl(const std::string& url, UrlParts& out) {
    if (url.size() < 3) {
        return false;
    }
    const std::size_t separator = url.find("://");
    if (separator == std::string::npos || separator == 0) {
        return false;
    }
    out.scheme = asciiLower(url.substr(0, separator));

    const std::size_t authorityStart = separator + 3;
    const std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    std::string authority;
    if (authorityEnd == std::string::npos) {
        authority = url.substr(authorityStart);
        out.path = "/";
    } else {
        authority = url.substr(authorityStart, authorityEnd - authorityStart);
        out.path = url.substr(authorityEnd);
    }
    if (authority.empty() || authority.find('@') != std::string::npos) {
        return false;
    }

    std::string host;
    std::string portText;
    if (authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) {
            return false;
        }
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                return false;
            }
            portText = authority.substr(close + 2);
        }
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            portText = authority.substr(colon + 1);
        }
    }
    out.host = asciiLower(host);
    if (out.host.empty()) {
        return false;
    }

    if (!portText.empty()) {
        std::int32_t port = 0;
        for (char c : portText) {
            if (!isDigit(c)) {
                return false;
            }
            port = port * 10 + (c - '0');
            if (port > 65535) {
                return false;
            }
        }
        if (port < 1) {
            return false;
        }
        out.port = port;
    } else if (out.scheme == "https") {
        out.port = 443;
    } else if (out.scheme == "http") {
        out.port = 80;
    } else {
        return false;
    }
    return true;
}

bool isLocalOrLanHost(const std::string& host) {
    if (host == "localhost" || host == "::1") {
        return true;
    }
    std::uint8_t parts[4] = {0, 0, 0, 0};
    if (!parseDecimalIpv4(host, parts)) {
        return false;
    }
    return parts[0] == 127 || parts[0] == 10 ||
           (parts[0] == 172 && parts[1] >= 16 && parts[1] <= 31) ||
           (parts[0] == 192 && parts[1] == 168);
}

}  // namespace qm
