/*
 * Checks the POSIX mapping from a connect errno to text and to a ConnectFailure kind. Four usual
 * values get fixed words, and any other value is shown as "connection failed (n)" with its number.
 * Only refusal and the two unreachable values get their own kind; a timeout and zero both fall to
 * Other.
 */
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

TEST(ConnectFailureOf, TellsARefusalFromALostNetwork) {
    EXPECT_EQ(connectFailureOf(ECONNREFUSED), ConnectFailure::Refused);
    EXPECT_EQ(connectFailureOf(ENETUNREACH), ConnectFailure::Unreachable);
    EXPECT_EQ(connectFailureOf(EHOSTUNREACH), ConnectFailure::Unreachable);
    EXPECT_EQ(connectFailureOf(ETIMEDOUT), ConnectFailure::Other);
    EXPECT_EQ(connectFailureOf(0), ConnectFailure::Other);
}

}  // namespace
}  // namespace qm::os
