/*
 * Checks chooseProxy, which picks the proxy for a URL from a proxy list and a bypass list written
 * as in the Windows settings. An empty result means a direct connection.
 */
#include "launcher/update/transfer_proxy.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// The proxy lists and bypass lists of the Windows settings, as WinHTTP gives them.
TEST(TransferProxyTest, ChoosesFromWinHttpListsByUrl) {
    const struct {
        const char* list;
        const char* bypass;
        const char* url;
        const char* proxy;
    } cases[] = {
        {"proxy.corp:8080", "", "https://updates.quillmere.net/live/", "proxy.corp:8080"},
        {"http=web.corp:80;https=secure.corp:8443", "", "https://updates.quillmere.net/",
         "secure.corp:8443"},
        {"http=web.corp:80 https=secure.corp:8443", "", "http://192.168.1.20/", "web.corp:80"},
        {"HTTPS=secure.corp:8443;fallback.corp:3128", "", "http://10.0.0.5/", "fallback.corp:3128"},
        {"http=web.corp:80", "", "https://updates.quillmere.net/", ""},
        {"", "", "https://updates.quillmere.net/", ""},
        {"proxy.corp:8080", "*.quillmere.net;intranet", "https://updates.quillmere.net/", ""},
        {"proxy.corp:8080", "*.QUILLMERE.net", "https://Updates.Quillmere.NET/", ""},
        {"proxy.corp:8080", "*.quillmere.net", "https://quillmere.net.evil.test/",
         "proxy.corp:8080"},
        {"proxy.corp:8080", "<local>", "http://updatehost:8080/", ""},
        {"proxy.corp:8080", "<local>", "https://updates.quillmere.net/", "proxy.corp:8080"},
        {"proxy.corp:8080", "192.168.*", "http://192.168.1.20/", ""},
        {"proxy.corp:8080", "https://*.quillmere.net", "https://cdn.quillmere.net/", ""},
    };
    // Entries split on ';' or spaces. A scheme key matches regardless of case, and a bare entry
    // serves any scheme without its own. Bypass patterns ignore case, and '*.' must match the end
    // of the host. '<local>' takes only hosts without a dot, and a pattern may carry a scheme.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " | " + c.bypass + " | " + c.url);
        EXPECT_EQ(chooseProxy(c.list, c.bypass, c.url), c.proxy);
    }
}

}  // namespace
}  // namespace qm
