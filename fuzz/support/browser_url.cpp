#include "fuzz/support/browser_url.h"

#include <charconv>
#include <cstring>

#include "fuzz/support/check.h"

namespace qm::fuzz {

namespace {

bool isAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Percent-decoding leaves a '%' that is not followed by two hex digits as it is.
std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        const char* digits = text.data() + i + 1;
        // The test needs two characters after the '%', and from_chars must use both as hex digits:
        // "%41" becomes 'A', while "%4g" and a trailing "%4" are copied unchanged.
        if (text[i] == '%' && i + 2 < text.size() &&
            std::from_chars(digits, digits + 2, value, 16).ptr == digits + 2) {
            out += static_cast<char>(value);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool isForbiddenDomainByte(unsigned char c) {
    // Control bytes, space and DEL are refused; bytes from 0x80 up pass this test.
    return c <= 0x20 || c == 0x7F || std::strchr("#%/:<>?@[\\]^|", c) != nullptr;
}

// What the operating system hands on, cleaned the way a URL parser first cleans its input.
std::string preparedInput(const std::string& link) {
    std::string text = link.substr(0, link.find('\0'));
    std::size_t first = 0;
    while (first < text.size() && static_cast<unsigned char>(text[first]) <= 0x20) {
        ++first;
    }
    std::size_t last = text.size();
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 0x20) {
        --last;
    }
    std::string out;
    for (std::size_t i = first; i < last; ++i) {
        if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> browserHttpsHost(const std::string& link) {
    const std::string text = preparedInput(link);
    if (text.empty() || !isAsciiAlpha(text[0])) {
        return std::nullopt;
    }
    std::size_t colon = 1;
    while (colon < text.size() && (isAsciiAlpha(text[colon]) || isAsciiDigit(text[colon]) ||
                                   std::strchr("+-.", text[colon]) != nullptr)) {
        ++colon;
    }
    if (colon >= text.size() || text[colon] != ':' || lowered(text.substr(0, colon)) != "https") {
        return std::nullopt;
    }
    // A special scheme skips every slash and backslash before the authority.
    std::size_t start = colon + 1;
    while (start < text.size() && (text[start] == '/' || text[start] == '\\')) {
        ++start;
    }
    std::size_t end = start;
    while (end < text.size() && std::strchr("/\\?#", text[end]) == nullptr) {
        ++end;
    }
    std::string authority = text.substr(start, end - start);
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
        authority = authority.substr(at + 1);
    }

    std::string host;
    std::string port;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) {
            return std::nullopt;
        }
        host = lowered(authority.substr(0, close + 1));
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') {
                return std::nullopt;
            }
            port = rest.substr(1);
        }
    } else {
        // The first colon ends the host. Decoding comes before the byte check, so "h%2Fx" is
        // refused because it decodes to a '/'.
        const std::size_t portColon = authority.find(':');
        host = authority.substr(0, portColon);
        if (portColon != std::string::npos) {
            port = authority.substr(portColon + 1);
        }
        host = lowered(percentDecoded(host));
        for (const char c : host) {
            if (isForbiddenDomainByte(static_cast<unsigned char>(c))) {
                return std::nullopt;
            }
        }
    }
    if (host.empty()) {
        return std::nullopt;
    }
    // An empty port is accepted. Checking after each digit keeps the value from overflowing:
    // "99999" is refused at its fifth digit, where 9999*10+9 exceeds 65535.
    long portValue = 0;
    for (const char c : port) {
        if (!isAsciiDigit(c)) {
            return std::nullopt;
        }
        portValue = portValue * 10 + (c - '0');
        if (portValue > 65535) {
            return std::nullopt;
        }
    }
    return host;
}

void checkBrowserReadsAllowedHost(const std::string& link,
                                  const std::vector<std::string>& allowedHosts) {
    const std::optional<std::string> host = browserHttpsHost(link);
    bool allowed = false;
    for (const std::string& name : allowedHosts) {
        // The length bound needs at least one byte before the dot: for the name "host.test",
        // "a.host.test" passes, but "badhost.test" and ".host.test" do not.
        allowed =
            allowed || (host && (*host == name || *host == "www." + name ||
                                 (host->size() >= name.size() + 2 && host->ends_with("." + name))));
    }
    // A link with no https host leaves allowed false, so the check fails for it too.
    FUZZ_CHECK(allowed, "accepted " + printable(link) + ", which a browser opens on " +
                            (host ? printable(*host) : std::string("no host at all")));
}

}  // namespace qm::fuzz
