/*
 * Checks the process-wide LauncherLog. Each line must carry a timestamp, a level and the message,
 * followed by the platform's line end. Nothing is written until open has been given a path, and
 * open moves a file above two mebibytes aside to ".old". The fixture points the log at a file in a
 * fresh temporary folder and closes it in TearDown with an empty path. physicalLines and
 * kLinePattern split and parse the written text.
 */
#include "launcher/core/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "launcher/platform/system.h"
#include "support/test_support.h"

namespace qm {
namespace {

// Splits on the platform's line end; a final line end leaves no empty last element.
std::vector<std::string> physicalLines(const std::string& text) {
    const std::string end = os::kLineEnd;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t at = text.find(end, start);
        if (at == std::string::npos) {
            // A last piece without a line end is still kept as a line.
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, at - start));
        start = at + end.size();
    }
    return lines;
}

// Date and time to the second, then the level in brackets; group 2 is the level and group 3 the
// message.
const std::regex kLinePattern(
    R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}) \[(INFO|WARN|ERROR)\] (.*)$)");

// The log is process-wide: each test points it at its own file and closes it again.
class LogTest : public ::testing::Test {
  protected:
    void TearDown() override { LauncherLog::instance().open(""); }

    test::TempDir dir;
    std::string path = dir.file("launcher.log");
};

TEST_F(LogTest, WritesTimestampLevelAndMessage) {
    LauncherLog::instance().open(path);
    logInfo("Quillmere Launcher starting");
    logWarn("careful");
    logError("broken \xC3\xA9");

    const auto lines = physicalLines(test::readText(path));
    ASSERT_EQ(lines.size(), 3u) << test::readText(path);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"INFO", "Quillmere Launcher starting"}, {"WARN", "careful"}, {"ERROR", "broken \xC3\xA9"}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, kLinePattern)) << lines[i];
        EXPECT_EQ(m[2], expected[i].first);
        EXPECT_EQ(m[3], expected[i].second);
    }
    // Exactly the platform's line end after each line, nothing else.
    const std::string text = test::readText(path);
    // Checks only the tail: the text ends in exactly the platform's line end.
    EXPECT_EQ(text.substr(text.size() - std::string(os::kLineEnd).size()), os::kLineEnd);
}

TEST_F(LogTest, EmbeddedLineFeedStartsAPhysicalLineWithoutTimestamp) {
    LauncherLog::instance().open(path);
    // A line feed inside a message is written as is, so its second part lands on its own physical
    // line with no timestamp or level.
    logError("first\nsecond");

    const auto lines = physicalLines(test::readText(path));
    ASSERT_EQ(lines.size(), 2u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kLinePattern)) << lines[0];
    EXPECT_EQ(m[3], "first");
    EXPECT_EQ(lines[1], "second");
}

// Opening a missing file creates nothing; the file appears only with the first line written. The
// line logged while closed never reaches it.
TEST_F(LogTest, LinesBeforeOpenAreDroppedAndOpenCreatesNothing) {
    LauncherLog::instance().open("");
    logInfo("nowhere to go");
    LauncherLog::instance().open(path);
    EXPECT_FALSE(test::fileExists(path));
    logInfo("kept");
    const auto lines = physicalLines(test::readText(path));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[INFO] kept"), std::string::npos);
}

// At exactly 2 MiB, 2097152 bytes, the file stays and is appended to. At 2097153 bytes or 3 MiB it
// is moved to ".old", replacing the older generation. The new file then holds only the line logged
// after open.
TEST_F(LogTest, RotatesOnlyAboveTwoMebibytes) {
    struct Case {
        std::uint64_t size;
        bool rotated;
    };
    const Case cases[] = {{3u * 1024 * 1024, true}, {2097152, false}, {2097153, true}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string big(static_cast<std::size_t>(c.size), 'x');
        test::writeText(path, big);
        test::writeText(path + ".old", "an older generation");

        LauncherLog::instance().open(path);
        logInfo("after open");

        const std::string current = test::readText(path);
        const std::string old = test::readText(path + ".old");
        if (c.rotated) {
            EXPECT_EQ(old.size(), big.size());
            EXPECT_EQ(physicalLines(current).size(), 1u);
        } else {
            EXPECT_EQ(old, "an older generation");
            EXPECT_EQ(current.substr(0, big.size()), big);
            EXPECT_GT(current.size(), big.size());
        }
    }
}

TEST_F(LogTest, FolderAtThePathIsNeitherRotatedNorWritten) {
    // The path is a folder with a file in it. Opening neither renames the folder to ".old" nor
    // writes into it, and the file inside stays as it was.
    test::writeText(dir.file("launcher.log/inside.txt"), "x");
    LauncherLog::instance().open(path);
    logInfo("lost");
    EXPECT_FALSE(test::fileExists(path + ".old"));
    EXPECT_EQ(test::readText(dir.file("launcher.log/inside.txt")), "x");
}

TEST_F(LogTest, ConcurrentWritersProduceWholeLines) {
    LauncherLog::instance().open(path);
    constexpr int kLinesPerThread = 200;
    const std::string a(700, 'a');
    const std::string b(900, 'b');
    // Two threads write 200 lines each, of 700 and 900 bytes. Each of the 400 lines must match the
    // pattern and carry one whole message, so lines from the two threads never mix.
    auto writer = [](const std::string& message) {
        for (int i = 0; i < kLinesPerThread; ++i) {
            logInfo(message);
        }
    };
    std::thread first(writer, a);
    std::thread second(writer, b);
    first.join();
    second.join();

    const auto lines = physicalLines(test::readText(path));
    ASSERT_EQ(lines.size(), 2u * kLinesPerThread);
    int countA = 0;
    int countB = 0;
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, kLinePattern)) << line.substr(0, 80);
        if (m[3] == a) {
            ++countA;
        } else if (m[3] == b) {
            ++countB;
        } else {
            ADD_FAILURE() << "mixed line: " << line.substr(0, 80);
        }
    }
    EXPECT_EQ(countA, kLinesPerThread);
    EXPECT_EQ(countB, kLinesPerThread);
}

}  // namespace
}  // namespace qm
