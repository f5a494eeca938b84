#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/platform/crypto.h"

namespace qm::os {
namespace {

// Where the Windows decoder's handling of malformed endings is loose, this one refuses: data
// after the padding, and a last group of one character (six bits, no whole byte).
TEST(Base64DecodePosix, RefusesMalformedEndings) {
    for (const std::string text : {"YWJjZA==YWJj", "YWJjZ===", "YWJjZ", "Y"}) {
        std::vector<std::uint8_t> out;
        EXPECT_FALSE(base64Decode(text, out)) << text;
        EXPECT_TRUE(out.empty());
    }
}

}  // namespace
}  // namespace qm::os
