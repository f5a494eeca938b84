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
    auto first = acquireInstanceLock(name);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(acquireInstanceLock(name), nullptr);
    EXPECT_EQ(acquireInstanceLock(name), nullptr) << "a failed attempt must not disturb the holder";

    // Another name is independent.
    EXPECT_NE(acquireInstanceLock(uniqueName("other")), nullptr);

    first.reset();
    EXPECT_NE(acquireInstanceLock(name), nullptr);
}

TEST(InstanceLock, ActivatingWithoutHolderReportsNotDelivered) {
    EXPECT_FALSE(activateFirstInstance(uniqueName("nobody"), "QuillmereTestNoSuchWindowClass"));
}

}  // namespace
}  // namespace qm::os
