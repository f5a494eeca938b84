#include <windows.h>

#include <gtest/gtest.h>

#include "launcher/platform/instance.h"
#include "launcher/platform/system.h"
#include "launcher/platform/text.h"

namespace qm::os {
namespace {

// An object of another kind under the mutex's name is not a launcher: taking it for a second
// instance would end every start without a word.
TEST(InstanceLockWin32, ANameTakenByAnotherKindOfObjectIsAFailure) {
    const std::string name = "QuillmereTest_" + std::to_string(currentProcessId()) + "_event";
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, utf8ToWide("Local\\" + name).c_str());
    ASSERT_NE(event, nullptr);
    const InstanceLockAttempt attempt = acquireInstanceLock(name);
    ::CloseHandle(event);

    EXPECT_EQ(attempt.status, InstanceLockStatus::Failed);
    EXPECT_EQ(attempt.lock, nullptr);
    EXPECT_NE(attempt.error.find("Windows error"), std::string::npos) << attempt.error;
    EXPECT_EQ(acquireInstanceLock(name).status, InstanceLockStatus::Acquired);
}

}  // namespace
}  // namespace qm::os
