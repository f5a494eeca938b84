/*
 * Checks that os::startDetachedProcess leaves this process's handle count unchanged after a start,
 * so the start keeps no handle open.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "launcher/platform/process.h"
#include "support/stand_in.h"
#include "support/test_support.h"

namespace qm {
namespace {

DWORD handleCount() {
    DWORD count = 0;
    EXPECT_TRUE(::GetProcessHandleCount(::GetCurrentProcess(), &count));
    return count;
}

TEST(ProcessWin32Test, AStartedProgramLeavesNoHandleOpen) {
    // The count must be able to show a leak at all.
    const DWORD empty = handleCount();
    HANDLE probe = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(probe, nullptr);
    const DWORD withProbe = handleCount();
    ::CloseHandle(probe);
    if (withProbe != empty + 1) {
        GTEST_SKIP() << "this system does not count handles";
    }

    test::TempDir dir;
    const std::string program = dir.file("standin.exe");
    test::placeStandIn(program);
    const DWORD before = handleCount();
    std::uint32_t pid = 0;
    std::uint32_t code = 0;
    ASSERT_TRUE(os::startDetachedProcess(program, {}, dir.path(), pid, code)) << code;
    EXPECT_EQ(handleCount(), before);
    test::StandInReport report;
    EXPECT_TRUE(test::waitForReport(program, report));
    EXPECT_TRUE(test::stopStandIn(program, pid));
}

}  // namespace
}  // namespace qm
