#include "launcher/core/url.h"

#include "launcher/core/text.h"

namespace qm {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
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
    int parts[4] = {0, 0, 0, 0};
    int count = 0;
    std::size_t digits = 0;
    for (char c : host) {
        if (c == '.') {
            if (digits == 0 || count == 3) {
                return false;
            }
            ++count;
            digits = 0;
        } else if (isDigit(c)) {
            parts[count] = parts[count] * 10 + (c - '0');
            ++digits;
            if (parts[count] > 255) {
                return false;
            }
        } else {
            return false;
        }
    }
    if (count != 3 || digits == 0) {
        return false;
    }
    return parts[0] == 127 || parts[0] == 10 ||
           (parts[0] == 172 && parts[1] >= 16 && parts[1] <= 31) ||
           (parts[0] == 192 && parts[1] == 168);
}

}  // namespace qm
