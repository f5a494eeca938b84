#include "launcher/platform/instance.h"

#include <gtest/gtest.h>

#include "launcher/platform/system.h"

namespace qm::os {
namespace {

// The pid keeps parallel test processes from seeing each other's locks.
std::string uniqueName(const std::string& what) {
    return "QuillmereTest_" + std::to_string(currentProcessId()) + "_" + what;
}

TEST(InstanceLock, SecondAcquireFailsWhileHeldAndSucceedsAfterRelease) {
    const std::string name = uniqueName("held");
    InstanceLockAttempt first = acquireInstanceLock(name);
    ASSERT_EQ(first.status, InstanceLockStatus::Acquired) << first.error;
    ASSERT_NE(first.lock, nullptr);
    EXPECT_TRUE(first.error.empty());

    for (int i = 0; i < 2; ++i) {
        // A failed attempt must not disturb the holder.
        const InstanceLockAttempt second = acquireInstanceLock(name);
        EXPECT_EQ(second.status, InstanceLockStatus::HeldElsewhere);
        EXPECT_EQ(second.lock, nullptr);
        EXPECT_TRUE(second.error.empty()) << second.error;
    }

    // Another name is independent.
    EXPECT_EQ(acquireInstanceLock(uniqueName("other")).status, InstanceLockStatus::Acquired);

    first.lock.reset();
    EXPECT_EQ(acquireInstanceLock(name).status, InstanceLockStatus::Acquired);
}

TEST(InstanceLock, ActivatingWithoutHolderReportsNotDelivered) {
    EXPECT_FALSE(activateFirstInstance(uniqueName("nobody"), "QuillmereTestNoSuchWindowClass"));
}

}  // namespace
}  // namespace qm::os
