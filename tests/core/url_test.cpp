/*
 * Table-driven checks of URL splitting and of the local-host test. Valid URLs must yield a
 * lowercased scheme and host, an explicit or default port, and everything after the host as the
 * path. Malformed URLs must be refused. Only "localhost", "::1" and plain dotted-decimal loopback
 * or private IPv4 addresses count as local.
 */
#include "launcher/core/url.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(ParseUrl, SplitsValidUrls) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        std::int32_t port;
        const char* path;
    };
    // An empty port after the colon falls back to the scheme default. A query or fragment with no
    // slash becomes the whole path. IPv6 brackets are stripped from the host. ftp parses only with
    // an explicit port, as the refused list shows.
    const Case cases[] = {
        {"https://Updates.Example.COM", "https", "updates.example.com", 443, "/"},
        {"HTTP://[::1]:8080/x?y", "http", "::1", 8080, "/x?y"},
        {"https://example.com:/a", "https", "example.com", 443, "/a"},
        {"http://10.0.0.5", "http", "10.0.0.5", 80, "/"},
        {"https://h?q=1#f", "https", "h", 443, "?q=1#f"},
        {"https://h#frag", "https", "h", 443, "#frag"},
        {"ftp://files.example:21/pub", "ftp", "files.example", 21, "/pub"},
        {"https://h:65535/", "https", "h", 65535, "/"},
        {"http://[fe80::1]/", "http", "fe80::1", 80, "/"},
    };
    for (const Case& c : cases) {
        UrlParts parts;
        // ASSERT stops the whole test at the first URL that fails to parse, so no field is
        // compared on parts left unfilled.
        ASSERT_TRUE(parseUrl(c.url, parts)) << c.url;
        EXPECT_EQ(parts.scheme, c.scheme) << c.url;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.path, c.path) << c.url;
    }
}

TEST(ParseUrl, RefusesMalformedUrls) {
    // These rows cover user info, including an '@' that hides the real host, and ports that are 0,
    // above 65535, overflowing or not digits. They also cover an empty scheme or host, IPv6
    // brackets that are unbalanced, empty or followed by junk, and text with no scheme at all.
    const char* const cases[] = {
        "",
        "h:",
        "https://user:pw@example.com/",
        "https://example.com@evil.test/",
        "ftp://files.example/pub",
        "https://h:0/",
        "https://h:65536/",
        "https://h:99999999999/",
        "https://h:8a/",
        "https://h:-1/",
        "://example.com/",
        "https:///path",
        "https://",
        "https://:443/",
        "http://[::1/",
        "http://[::1]x/",
        "http://[]:80/",
        "example.com/path",
    };
    for (const char* url : cases) {
        UrlParts parts;
        EXPECT_FALSE(parseUrl(url, parts)) << url;
    }
}

TEST(IsLocalOrLanHost, AcceptsOnlyLoopbackAndPrivateRanges) {
    struct Case {
        const char* host;
        bool local;
    };
    const Case cases[] = {
        {"localhost", true},
        {"::1", true},
        {"127.0.0.1", true},
        {"127.255.0.9", true},
        {"10.1.2.3", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"192.168.0.10", true},
        {"172.15.0.1", false},
        {"172.32.0.1", false},
        {"192.169.1.1", false},
        {"127.0.0", false},
        {"1.2.3.4.5", false},
        {"10.0.0.256", false},
        {"127.0.0.1.evil", false},
        {"127.example.com", false},
        {"fe80::1", false},
        {"169.254.1.1", false},
        {"8.8.8.8", false},
        {"10..0.1", false},
        {"10.0.0.", false},
        {".10.0.0.1", false},
        {"", false},
        {"::2", false},
        {"0.0.0.0", false},
        {"10.0.0.0", true},
        // Only the plain dotted-decimal form counts: the HTTP library reads a leading zero as
        // octal, "0x" as hexadecimal and fills short forms from the last part, so these name
        // other addresses than their decimal reading (87.0.0.1, 8.1.2.3, 10.0.0.1) or need
        // that reading to be local.
        {"0127.0.0.1", false},
        {"010.001.002.003", false},
        {"10.0.0.0001", false},
        {"0177.0.0.1", false},
        {"0x7f.0.0.1", false},
        {"0X0A.1.2.3", false},
        {"127.1", false},
        {"10.1", false},
        {"2130706433", false},
        {"127.0.0.01", false},
        {"127.0.0.1.", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isLocalOrLanHost(c.host), c.local) << c.host;
    }
}

}  // namespace
}  // namespace qm
