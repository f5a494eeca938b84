#include <gtest/gtest.h>

#include "launcher/platform/instance.h"
#include "launcher/platform/system.h"

namespace qm::os {
namespace {

TEST(InstanceLockPosix, ActivationRequestIsSeenExactlyOnce) {
    const std::string name = "QuillmereTest_" + std::to_string(currentProcessId()) + "_activate";
    auto lock = acquireInstanceLock(name);
    ASSERT_NE(lock, nullptr);
    EXPECT_FALSE(lock->takeActivationRequest());

    ASSERT_TRUE(activateFirstInstance(name, "unused"));
    EXPECT_GE(lock->activationHandle(), 0);
    // A local connect is queued by the kernel before it returns, so no waiting is needed.
    EXPECT_TRUE(lock->takeActivationRequest());
    EXPECT_FALSE(lock->takeActivationRequest());

    // Two quick starts before the holder looks collapse into one request.
    ASSERT_TRUE(activateFirstInstance(name, "unused"));
    ASSERT_TRUE(activateFirstInstance(name, "unused"));
    EXPECT_TRUE(lock->takeActivationRequest());
    EXPECT_FALSE(lock->takeActivationRequest());
}

}  // namespace
}  // namespace qm::os
