/*
 * Starts a detached program with os::startDetachedProcess and checks two things through /proc: the
 * program runs in a session of its own, and descriptors the test left open without close-on-exec
 * do not reach it. The program writes a report of its own descriptors, which the test reads back
 * with waitForReport.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "launcher/platform/process.h"
#include "support/stand_in.h"
#include "support/test_support.h"

namespace qm {
namespace {

// Fields of /proc/<pid>/stat after the command name: state, parent, group, session.
long sessionOf(std::uint32_t pid) {
    const std::string stat = test::readText("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may itself hold spaces or parentheses, so reading starts
    // after the last ')'. For "12 (a b) S 1 12 12" the stream reads S, 1, 12, 12 and the function
    // returns 12.
    std::istringstream rest(stat.substr(stat.rfind(')') + 1));
    std::string state;
    long parent = 0;
    long group = 0;
    long session = 0;
    rest >> state >> parent >> group >> session;
    return session;
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

TEST(ProcessPosixTest, ChildInheritsNoDescriptorAndHasItsOwnSession) {
    test::TempDir dir;
    const std::string program = dir.file("standin");
    test::placeStandIn(program);

    // Descriptors opened the careless way, without close-on-exec.
    const int file = ::open(dir.file("held.txt").c_str(), O_CREAT | O_WRONLY, 0644);
    int pipeEnds[2] = {-1, -1};
    ASSERT_GE(file, 0);
    ASSERT_EQ(::pipe(pipeEnds), 0);

    const std::size_t before = openDescriptors();
    std::uint32_t pid = 0;
    std::uint32_t code = 0;
    ASSERT_TRUE(os::startDetachedProcess(program, {}, dir.path(), pid, code)) << code;
    // The count is taken while the file and the pipe are still open, so an equal count shows that
    // the start added no descriptor to this process.
    EXPECT_EQ(openDescriptors(), before);  // nothing kept open for the child
    ::close(file);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);

    test::StandInReport report;
    ASSERT_TRUE(test::waitForReport(program, report));
    // A session id equal to the pid means the child leads a new session.
    EXPECT_EQ(sessionOf(pid), static_cast<long>(pid));
    ASSERT_TRUE(test::stopStandIn(program, pid));

    // 0 to 2 on /dev/null, and the one the child uses to list its descriptors.
    const std::string listing = "/proc/" + std::to_string(pid) + "/fd";
    std::vector<std::string> expected = {"0 /dev/null", "1 /dev/null", "2 /dev/null"};
    std::vector<std::string> standard;
    for (const std::string& fd : report.descriptors) {
        // Entries read "<fd> <target>". A single-digit fd from 0 to 2 followed by a space is a
        // standard one; any other entry must be the /proc listing the child opened itself.
        if (fd.size() > 2 && fd[0] <= '2' && fd[1] == ' ') {
            standard.push_back(fd);
        } else {
            EXPECT_TRUE(fd.ends_with(" " + listing)) << fd;
        }
    }
    EXPECT_EQ(standard, expected);
}

}  // namespace
}  // namespace qm
