#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "launcher/controller/game_client.h"
#include "launcher/platform/process.h"
#include "launcher/platform/system.h"
#include "support/stand_in.h"
#include "support/test_support.h"

namespace qm {
namespace {

// The system names a running program by its resolved file, while the launcher may know the
// install folder through a symbolic link (a linked games folder, a --dir given by hand).
TEST(GameClientPosixTest, RecognisesAClientStartedThroughALinkedFolder) {
    test::TempDir dir;
    test::placeStandIn(dir.file("real/Quillmere"));
    std::error_code ec;
    std::filesystem::create_directory_symlink(dir.file("real"), dir.file("linked"), ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string client = dir.file("linked/Quillmere");

    std::string error;
    ASSERT_TRUE(startGameClient(client, dir.file("linked"), error)) << error;
    test::StandInReport report;
    ASSERT_TRUE(test::waitForReport(client, report));
    EXPECT_TRUE(isGameClientRunning(client));
    EXPECT_TRUE(isGameClientRunning(dir.file("real/Quillmere")));

    const std::uint32_t pid = test::findProcess(client);
    ASSERT_NE(pid, 0u);
    ASSERT_TRUE(test::stopStandIn(client, pid));
    EXPECT_FALSE(isGameClientRunning(client));
}

// A client installed as a symbolic link to a build elsewhere: the system names the running
// program by the link's target, whose file name differs from the client's.
TEST(GameClientPosixTest, RecognisesAClientThatIsASymbolicLink) {
    test::TempDir dir;
    test::placeStandIn(dir.file("builds/game-1.4.bin"));
    std::filesystem::create_directories(dir.file("Game"));
    std::error_code ec;
    std::filesystem::create_symlink("../builds/game-1.4.bin", dir.file("Game/Quillmere"), ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string client = dir.file("Game/Quillmere");

    std::string error;
    ASSERT_TRUE(startGameClient(client, dir.file("Game"), error)) << error;
    test::StandInReport report;
    ASSERT_TRUE(test::waitForReport(client, report));
    EXPECT_TRUE(isGameClientRunning(client));

    const std::uint32_t pid = test::findProcess(dir.file("builds/game-1.4.bin"));
    ASSERT_NE(pid, 0u);
    ASSERT_TRUE(test::stopStandIn(client, pid));
    EXPECT_FALSE(isGameClientRunning(client));
}

// A client that is a "#!" script runs as its interpreter, with the script as an argument; a
// copy of the script elsewhere is another program.
class ScriptClientTest : public ::testing::Test {
  protected:
    // Writes an executable script that reports its start and runs until asked to stop (or two
    // minutes pass, so that a failed test leaves nothing behind for long).
    void placeScript(const std::string& path, const std::string& interpreterLine) {
        test::writeText(path, interpreterLine +
                                  "\n"
                                  ": > \"$0.started\"\n"
                                  "i=0\n"
                                  "while [ ! -e \"$0.stop\" ] && [ $i -lt 1200 ]; do\n"
                                  "  sleep 0.1; i=$((i+1))\n"
                                  "done\n");
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }

    // Starts `program` with `arguments` in `folder` and waits until `script` reports.
    void start(const std::string& program, const std::vector<ProgramArgument>& arguments,
               const std::string& folder, const std::string& script) {
        std::uint32_t pid = 0;
        std::uint32_t code = 0;
        ASSERT_TRUE(os::startDetachedProcess(program, arguments, folder, pid, code)) << code;
        running.emplace_back(script, pid);
        const std::int64_t deadline = os::monotonicNs() + std::int64_t{60} * 1000000000;
        while (!test::fileExists(script + ".started")) {
            ASSERT_LT(os::monotonicNs(), deadline) << script << " never started";
            os::sleepMs(10);
        }
    }

    void stopAll() {
        for (const auto& [script, pid] : running) {
            test::writeText(script + ".stop", "");
            EXPECT_EQ(os::waitForProcessExit(pid, 60000), os::WaitResult::Exited) << script;
        }
        running.clear();
    }

    void TearDown() override { stopAll(); }

    test::TempDir dir;
    std::vector<std::pair<std::string, std::uint32_t>> running;
};

TEST_F(ScriptClientTest, RecognisesAScriptClientHoweverItWasStarted) {
    const std::string client = dir.file("Game/Quillmere");
    const std::string copy = dir.file("elsewhere/Quillmere");
    std::filesystem::create_directories(dir.file("Game"));
    std::filesystem::create_directories(dir.file("elsewhere"));
    placeScript(client, "#!/bin/sh");
    placeScript(copy, "#!/bin/sh");
    placeScript(dir.file("Game/with-option"), "#!/bin/sh -e");

    struct Case {
        const char* how;
        std::string program;
        std::vector<ProgramArgument> arguments;
        std::string folder;
        std::string script;
        std::string client;
        bool running;
    };
    const Case cases[] = {
        {"by Play", client, {}, dir.file("Game"), client, client, true},
        {"with an interpreter option",
         dir.file("Game/with-option"),
         {},
         dir.file("Game"),
         dir.file("Game/with-option"),
         dir.file("Game/with-option"),
         true},
        {"by hand, relative to its folder",
         "/bin/sh",
         {ProgramArgument{"./Quillmere", false}},
         dir.file("Game"),
         client,
         client,
         true},
        {"a copy elsewhere", copy, {}, dir.file("elsewhere"), copy, client, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_FALSE(isGameClientRunning(c.client));
        start(c.program, c.arguments, c.folder, c.script);
        EXPECT_EQ(isGameClientRunning(c.client), c.running);
        stopAll();
        EXPECT_FALSE(isGameClientRunning(c.client));
        std::filesystem::remove(c.script + ".started");
        std::filesystem::remove(c.script + ".stop");
    }
}

}  // namespace
}  // namespace qm
