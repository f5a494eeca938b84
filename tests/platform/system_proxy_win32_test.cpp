#include <gtest/gtest.h>

#include "launcher/platform/system_proxy.h"

namespace qm::os {
namespace {

// The lookup goes through WinHTTP's per-user settings, not the environment. Under Wine's
// default settings (and on a Windows machine without a proxy) the answer is "directly".
TEST(SystemProxyTest, ReadsTheUsersWinHttpSettings) {
    const SystemProxy proxy = systemProxyFor("https://updates.quillmere.net/live/");
    EXPECT_FALSE(proxy.fromEnvironment);
    EXPECT_EQ(proxy.proxyList, "");
}

}  // namespace
}  // namespace qm::os
