#include <gtest/gtest.h>

#include <string>

#include "launcher/platform/net.h"

namespace qm::os {
namespace {

TEST(ConnectErrorText, NamesTheUsualWinsockCodesAndNumbersTheRest) {
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {10051, "network unreachable"},       {10060, "timed out"},
        {10061, "connection refused"},        {10065, "host unreachable"},
        {10013, "connection failed (10013)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(connectErrorText(c.code), c.text) << c.code;
    }
}

}  // namespace
}  // namespace qm::os
