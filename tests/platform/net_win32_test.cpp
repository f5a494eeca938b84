/*
 * Checks the Windows mapping from a Winsock connect code to text and to a ConnectFailure kind,
 * using the same words as the POSIX mapping. A code not in the list, such as 10013, is shown as
 * "connection failed (10013)".
 */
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

// 10060 has its own text above but still counts as Other here, as does 0.
TEST(ConnectFailureOf, TellsARefusalFromALostNetworkByWinsockCode) {
    EXPECT_EQ(connectFailureOf(10061), ConnectFailure::Refused);
    EXPECT_EQ(connectFailureOf(10051), ConnectFailure::Unreachable);
    EXPECT_EQ(connectFailureOf(10065), ConnectFailure::Unreachable);
    EXPECT_EQ(connectFailureOf(10060), ConnectFailure::Other);
    EXPECT_EQ(connectFailureOf(0), ConnectFailure::Other);
}

}  // namespace
}  // namespace qm::os
