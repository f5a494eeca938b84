#include "launcher/controller/game_client.h"

#include <gtest/gtest.h>

#include <map>

#include "launcher/core/log.h"
#include "launcher/core/names.h"
#include "launcher/core/paths.h"
#include "launcher/platform/process.h"
#include "launcher/platform/system.h"
#include "support/stand_in.h"
#include "support/test_support.h"

namespace qm {
namespace {

// The separator decides the platform: it selects the case-folding expectation and the form of the
// error message.
const bool kWindows = os::kPathSeparator == '\\';

// An install folder with the stand-in as its client, a copy of the same name elsewhere, and
// the log written into the temporary folder.
class GameClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The trailing separator is deliberate, so that the first test can check that the working
        // folder is handed over without it.
        installDir = dir.file("Game Folder") + os::kPathSeparator;
        client = dir.file("Game Folder/" + defaultClientExecutable());
        otherClient = dir.file("elsewhere/" + defaultClientExecutable());
        test::placeStandIn(client);
        test::placeStandIn(otherClient);
        logPath = dir.file("launcher.log");
        // TearDown opens the log again with an empty path, so each test starts with its own log
        // file here.
        LauncherLog::instance().open(logPath);
    }

    void TearDown() override {
        // Every process still in started is stopped here, so a test that stops one itself must
        // erase it first, as the copy test does.
        for (const auto& [program, pid] : started) {
            EXPECT_TRUE(test::stopStandIn(program, pid)) << program;
        }
        LauncherLog::instance().open("");
    }

    // Starts the client through Play's path and remembers its process for the clean-up.
    void startClient() {
        // The sentinel value shows that a successful start leaves the error text alone.
        std::string error = "untouched";
        ASSERT_TRUE(startGameClient(client, installDir, error));
        EXPECT_EQ(error, "untouched");
        ASSERT_TRUE(test::waitForReport(client, clientReport));
        // The process is looked up only after the report exists, so it is already listed; zero
        // means it was not found.
        started[client] = test::findProcess(client);
        ASSERT_NE(started[client], 0u);
    }

    std::string log() const { return test::readText(logPath); }

    test::TempDir dir;
    std::string installDir;
    std::string client;
    std::string otherClient;
    std::string logPath;
    std::map<std::string, std::uint32_t> started;
    test::StandInReport clientReport;
};

TEST_F(GameClientTest, StartsTheClientInTheInstallFolderWithoutArguments) {
    startClient();
    EXPECT_TRUE(test::samePlace(clientReport.workingFolder, dir.file("Game Folder")))
        << clientReport.workingFolder;
    // The folder is handed over without its trailing separator.
    EXPECT_EQ(pathFromUtf8(clientReport.workingFolder).filename(), pathFromUtf8("Game Folder"));
    EXPECT_TRUE(clientReport.arguments.empty());
    EXPECT_NE(log().find("[INFO] Client started: " + client + os::kLineEnd), std::string::npos)
        << log();
}

TEST_F(GameClientTest, RecognisesTheRunningClientByItsPath) {
    EXPECT_FALSE(isGameClientRunning(client));
    startClient();
    EXPECT_TRUE(isGameClientRunning(client));
    // Another program with the same file name elsewhere is not the client.
    EXPECT_FALSE(isGameClientRunning(otherClient));
    EXPECT_FALSE(isGameClientRunning(""));

    // Other spellings of the same path: "." and ".." segments always; letter case and forward
    // slashes only where the file system treats them alike.
    const std::string name = defaultClientExecutable();
    const std::string sep(1, os::kPathSeparator);
    std::string upper = client;
    for (char& c : upper) {
        // Only ASCII letters are upper-cased; this spelling matches only where the file system
        // ignores case, which the case table expects only on Windows.
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    std::string forward = client;
    for (char& c : forward) {
        // On POSIX the client path has no backslashes, so this spelling equals the client and is
        // expected to match on every platform.
        c = c == '\\' ? '/' : c;
    }
    struct Case {
        std::string path;
        bool expected;
    };
    const Case cases[] = {
        {dir.path() + sep + "." + sep + "Game Folder" + sep + name, true},
        {dir.path() + sep + "elsewhere" + sep + ".." + sep + "Game Folder" + sep + name, true},
        {dir.path() + sep + "Game Folder" + sep + ".." + sep + name, false},
        {upper, kWindows},
        {forward, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isGameClientRunning(c.path), c.expected) << c.path;
    }
}

TEST_F(GameClientTest, ACopyElsewhereDoesNotCountAndTheClientStopsCountingWhenItEnds) {
    std::uint32_t pid = 0;
    std::uint32_t code = 0;
    ASSERT_TRUE(os::startDetachedProcess(otherClient, {}, dir.path(), pid, code)) << code;
    started[otherClient] = pid;
    test::StandInReport report;
    ASSERT_TRUE(test::waitForReport(otherClient, report));
    EXPECT_TRUE(isGameClientRunning(otherClient));
    EXPECT_FALSE(isGameClientRunning(client));

    startClient();
    EXPECT_TRUE(isGameClientRunning(client));
    ASSERT_TRUE(test::stopStandIn(client, started[client]));
    started.erase(client);
    EXPECT_FALSE(isGameClientRunning(client));
    EXPECT_TRUE(isGameClientRunning(otherClient));
}

TEST_F(GameClientTest, AMissingClientIsReportedAndLogged) {
    // An empty path, a file that does not exist, and a folder instead of a file each give the same
    // message and the same log line.
    const std::string cases[] = {"", dir.file("Game Folder/absent"), dir.file("Game Folder")};
    for (const std::string& path : cases) {
        std::string error;
        EXPECT_FALSE(startGameClient(path, installDir, error)) << path;
        EXPECT_EQ(error, "The game executable is missing. Use Repair files.");
        EXPECT_NE(log().find("[ERROR] Client executable missing: " + path + os::kLineEnd),
                  std::string::npos)
            << log();
    }
}

TEST_F(GameClientTest, AClientTheSystemRefusesGivesTheErrorCode) {
    // Not a program: Windows refuses the format, Linux the missing execute permission.
    const std::string broken = dir.file("Game Folder/broken" + std::string(os::kExecutableSuffix));
    test::writeText(broken, "not a program\n");
    std::string error;
    ASSERT_FALSE(startGameClient(broken, installDir, error));

    const std::string prefix = "[ERROR] CreateProcess failed for " + broken + ": ";
    const std::string text = log();
    const std::size_t at = text.find(prefix);
    ASSERT_NE(at, std::string::npos) << text;
    const std::size_t from = at + prefix.size();
    // The code is the text between the log prefix and the end of that line; the user's message
    // must repeat it exactly.
    const std::string code = text.substr(from, text.find_first_of("\r\n", from) - from);
    EXPECT_FALSE(code.empty());
    EXPECT_NE(code, "0");
    EXPECT_EQ(error, std::string("Could not start the game (") +
                         (kWindows ? "Windows error " : "error ") + code + ").");
}

// The matching rule over processes the system would not let us open or read, or that ended
// between the listing and the look at their image.
TEST(GameClientMatchTest, AProcessThatCannotBeInspectedCountsWhenItsNameMatches) {
    const std::string client = kWindows ? "C:\\Games\\Quillmere.exe" : "/opt/games/Quillmere";
    const std::string name = kWindows ? "QUILLMERE.EXE" : "Quillmere";
    struct Case {
        std::string listedName;
        os::ImageLookup lookup;
        std::string imagePath;
        bool expected;
    };
    using enum os::ImageLookup;
    // A hidden process with the client's name counts as running, one that ended does not, a found
    // image counts only if its normalized path is the client's, and a different listed name never
    // counts, even when hidden.
    const Case cases[] = {
        {name, Hidden, "", true},
        {name, Ended, "", false},
        {name, Found, kWindows ? "c:/games/./QUILLMERE.exe" : "/opt/games/./Quillmere", true},
        {name, Found, kWindows ? "C:\\Other\\Quillmere.exe" : "/opt/other/Quillmere", false},
        {"QuillmereLauncher", Hidden, "", false},
    };
    for (const Case& c : cases) {
        const ProcessSource source{
            [&](const std::function<bool(std::uint32_t, const std::string&)>& visit) {
                // The source lists a single process with pid 7, and the lookup checks that it is
                // asked only about that pid.
                visit(7, c.listedName);
                return true;
            },
            [&](std::uint32_t pid, std::string& path) {
                EXPECT_EQ(pid, 7u);
                path = c.imagePath;
                return c.lookup;
            }};
        EXPECT_EQ(isGameClientRunning(client, source), c.expected)
            << c.listedName << " " << c.imagePath;
    }
}

}  // namespace
}  // namespace qm
