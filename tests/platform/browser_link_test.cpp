#include "launcher/platform/browser_link.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::os {
namespace {

// Every case is a link the launcher must read exactly as a browser would, or refuse.
TEST(BrowserLink, AcceptsOnlyLinksWhoseHostTheBrowserReadsTheSame) {
    struct Case {
        std::string url;
        std::string host;  // empty: refused
    };
    const Case cases[] = {
        {"https://discord.gg/abc", "discord.gg"},
        {"https://Www.Example-1.com", "www.example-1.com"},
        {"https://example.com:8443/a?b=c@d#e", "example.com"},
        {"https://example.com:/x", "example.com"},
        {"https://example.com?x", "example.com"},
        {"https://example.com#x", "example.com"},
        {"https://example.com/%C3%A9/\xC3\xA9", "example.com"},
        {"http://example.com/", ""},
        {"HTTPS://example.com/", ""},
        {"https:/x", ""},
        {"https://", ""},
        {"https:///path", ""},
        {"", ""},
        {"file:///etc/passwd", ""},
        {"-https://x", ""},
        {"javascript:alert(1)", ""},
        // The host the launcher would check is not the one the browser opens.
        {"https://evil.example\\.discord.gg/x", ""},
        {"https://discord.gg/x\\y", ""},
        {std::string("https://evil.com\0.discord.gg/", 29), ""},
        {"https://evil.com\t.discord.gg/", ""},
        {"https://evil.com\n.discord.gg/", ""},
        {"https://discord.gg/a b", ""},
        {"https://discord.gg/\x7F", ""},
        {"https://evil.com%2f.discord.gg/", ""},
        {"https://discord.gg@evil.example/", ""},
        {"https://discord.gg:443@evil.example/", ""},
        {"https://user:pw@discord.gg/", ""},
        {"https://[::1]/", ""},
        {"https://\xC3\xA9xample.com/", ""},
        {"https://example.com:0/", ""},
        {"https://example.com:65536/", ""},
        {"https://example.com:8a/", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isHttpsLink(c.url), !c.host.empty()) << c.url;
        EXPECT_EQ(httpsLinkHost(c.url), c.host) << c.url;
    }
}

TEST(BrowserLink, RefusedLinksAreNeverOpened) {
    for (const char* link : {"http://example.com/", "HTTPS://example.com/", "",
                             "https://evil.example\\.discord.gg/", "javascript:alert(1)"}) {
        EXPECT_FALSE(openLinkInBrowser(link)) << link;
    }
}

}  // namespace
}  // namespace qm::os
