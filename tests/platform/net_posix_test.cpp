#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "launcher/platform/net.h"

namespace qm::os {
namespace {

TEST(ConnectErrorText, NamesTheUsualErrnoValuesAndNumbersTheRest) {
    struct Case {
        int code;
        std::string text;
    };
    const Case cases[] = {
        {ENETUNREACH, "network unreachable"},
        {ETIMEDOUT, "timed out"},
        {ECONNREFUSED, "connection refused"},
        {EHOSTUNREACH, "host unreachable"},
        {EACCES, "connection failed (" + std::to_string(EACCES) + ")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(connectErrorText(c.code), c.text) << c.code;
    }
}

}  // namespace
}  // namespace qm::os
