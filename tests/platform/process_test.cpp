/*
 * Tests the cross-platform process calls: listing processes by id and file name, looking up a
 * process's image path, starting a detached program with quoted arguments in a chosen folder,
 * waiting for it to exit, and the codes returned when a start fails. Each started program comes
 * from test::placeStandIn, writes a report that waitForReport reads back, and is ended with
 * stopStandIn.
 */
#include "launcher/platform/process.h"

#include <gtest/gtest.h>

#include "launcher/core/paths.h"
#include "launcher/platform/system.h"
#include "support/stand_in.h"
#include "support/test_support.h"

namespace qm {
namespace {

// kExecutableSuffix lets one stem name the program on every platform.
std::string programName(const std::string& stem) {
    return stem + os::kExecutableSuffix;
}

// The processes the system lists under `pid`, with their names.
std::vector<std::string> namesOf(std::uint32_t pid) {
    std::vector<std::string> names;
    // The visitor returns true to keep the listing going, so every process is seen and only those
    // with the given id are kept. An empty result means the id is not listed.
    EXPECT_TRUE(os::forEachProcess([&](std::uint32_t id, const std::string& name) {
        if (id == pid) {
            names.push_back(name);
        }
        return true;
    }));
    return names;
}

TEST(ProcessTest, ListsItselfWithItsFileNameAndImagePath) {
    const std::string self = executablePath();
    const std::uint32_t pid = os::currentProcessId();
    // The listed name is the executable's file name without its folder.
    EXPECT_EQ(namesOf(pid), std::vector<std::string>{pathToUtf8(pathFromUtf8(self).filename())});
    std::string image;
    ASSERT_EQ(os::processImagePath(pid, image), os::ImageLookup::Found);
    EXPECT_TRUE(test::samePlace(image, self)) << image;
}

TEST(ProcessTest, StopsListingWhenTheVisitorSaysSo) {
    int visited = 0;
    // Returning false after the first visit must end the walk, yet forEachProcess still returns
    // true, so stopping early does not count as a failure.
    EXPECT_TRUE(os::forEachProcess([&](std::uint32_t, const std::string&) {
        ++visited;
        return false;
    }));
    EXPECT_EQ(visited, 1);
}

TEST(ProcessTest, StartsAProgramWithItsArgumentsInTheGivenFolder) {
    test::TempDir dir;
    // Spaces in the names of both the program and the folder mean the start only works if the
    // quoting is right.
    const std::string program = dir.file("bin/" + programName("Stand In"));
    const std::string folder = dir.file("work place");
    test::placeStandIn(program);
    ASSERT_TRUE(ensureDirectory(folder));

    std::uint32_t pid = 0;
    std::uint32_t code = 99;
    // A quoted folder that ends with a separator: on Windows its backslash must not swallow
    // the closing quotation mark and the arguments after it.
    const std::string rootLike = dir.file("root") + os::kPathSeparator;
    // An argument paired with true is quoted. The report must give back every argument exactly,
    // including the trailing separator of rootLike.
    ASSERT_TRUE(os::startDetachedProcess(program,
                                         {{"--dir"},
                                          {dir.file("a folder"), true},
                                          {"--pid"},
                                          {"17"},
                                          {"--root"},
                                          {rootLike, true},
                                          {"--last"}},
                                         folder, pid, code));
    EXPECT_NE(pid, 0u);
    EXPECT_EQ(code, 0u);

    test::StandInReport report;
    ASSERT_TRUE(test::waitForReport(program, report));
    EXPECT_TRUE(test::samePlace(report.workingFolder, folder)) << report.workingFolder;
    EXPECT_EQ(report.arguments, (std::vector<std::string>{"--dir", dir.file("a folder"), "--pid",
                                                          "17", "--root", rootLike, "--last"}));

    EXPECT_EQ(namesOf(pid), std::vector<std::string>{programName("Stand In")});
    std::string image;
    ASSERT_EQ(os::processImagePath(pid, image), os::ImageLookup::Found);
    EXPECT_TRUE(test::samePlace(image, program)) << image;
    // A zero timeout only polls, so a program that is still running gives TimedOut.
    EXPECT_EQ(os::waitForProcessExit(pid, 0), os::WaitResult::TimedOut);

    ASSERT_TRUE(test::stopStandIn(program, pid));
    // Once it has ended it is no longer listed, even while no one has collected it yet.
    EXPECT_TRUE(namesOf(pid).empty());
    // Once stopStandIn has ended the program, a zero wait gives Exited.
    EXPECT_EQ(os::waitForProcessExit(pid, 0), os::WaitResult::Exited);
}

TEST(ProcessTest, ReportsWhyAProgramCouldNotStart) {
    test::TempDir dir;
    const std::string program = dir.file(programName("present"));
    test::placeStandIn(program);
    struct Case {
        std::string application;
        std::string folder;
    };
    const Case cases[] = {
        {dir.file(programName("absent")), dir.path()},
        {program, dir.file("no such folder")},
    };
    for (const Case& c : cases) {
        std::uint32_t pid = 1;
        std::uint32_t code = 0;
        // On failure, pid is reset from 1 to 0 and code holds the system's reason.
        EXPECT_FALSE(os::startDetachedProcess(c.application, {}, c.folder, pid, code))
            << c.application << " in " << c.folder;
        EXPECT_EQ(pid, 0u);
        // ERROR_FILE_NOT_FOUND / ERROR_DIRECTORY on Windows, ENOENT elsewhere.
        EXPECT_NE(code, 0u);
    }
    // No report file means neither case ran the program, not even the case whose file exists.
    EXPECT_FALSE(test::fileExists(program + ".report"));
}

}  // namespace
}  // namespace qm
