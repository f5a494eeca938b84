// The launcher's self-update across real processes: a channel made by the release tool publishes
// a new launcher build; the installed launcher (the headless front-end under the launcher's
// name) stages it and hands over to the real QuillmereUpdater, which swaps the executables and
// starts the new build, which verifies itself and finishes the game update.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/core/names.h"
#include "launcher/core/paths.h"
#include "launcher/platform/process.h"
#include "launcher/platform/system.h"
#include "support/stand_in.h"
#include "support/test_support.h"
#include "tools/publish/cli.h"
#include "tools/publish/dev_server.h"

extern char** environ;

namespace qm {
namespace {

namespace fs = std::filesystem;

// Generous: the machine is shared and the updater alone may wait 30 s for a launcher to end.
constexpr std::int64_t kPatienceNs = 180LL * 1000 * 1000 * 1000;

// Runs a program to its end; its exit status, or -1 when it could not be run.
int runProgram(const std::vector<std::string>& argv) {
    std::vector<char*> raw;
    for (const std::string& arg : argv) {
        raw.push_back(const_cast<char*>(arg.c_str()));
    }
    raw.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

void copyProgram(const std::string& from, const std::string& to, const std::string& trailer) {
    test::writeText(to, test::readText(from) + trailer);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Sets an environment variable for the test's lifetime.
class ScopedVariable {
  public:
    ScopedVariable(const std::string& name, const std::string& value)
        : name_(name), saved_(os::environmentVariable(name)) {
        os::setEnvironmentVariable(name, value);
    }
    ~ScopedVariable() { os::setEnvironmentVariable(name_, saved_); }

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

TEST(SelfUpdateAcrossProcesses, TheUpdaterSwapsInTheNewBuildWhichVerifiesItselfAndFinishes) {
    test::TempDir dir;
    const fs::path bin = pathFromUtf8(executablePath()).parent_path();
    const std::string frontEnd = pathToUtf8(bin / frontEndExecutableName());
    const std::string updater = pathToUtf8(bin / "QuillmereUpdater");
    ASSERT_TRUE(test::fileExists(frontEnd));
    ASSERT_TRUE(test::fileExists(updater));

    // The single-instance lock of these launchers lives in a folder of the test's own, so that
    // no other launcher on the machine stands in the way. Set before any thread starts.
    const std::string runtime = dir.file("runtime");
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const ScopedVariable runtimeFolder("XDG_RUNTIME_DIR", runtime);

    // The release: a small game, the launcher's new build (the same program with a different
    // tail, which the loader ignores) and the current updater.
    const std::string game = dir.file("game");
    test::writeText(game + "/data/a.dat", "alpha");
    test::writeText(game + "/data/b.dat", std::string(40000, 'b'));
    const std::string launcherBuild = dir.file("launcher-build");
    const std::string buildTwoTail = "\nquillmere launcher build 2\n";
    copyProgram(frontEnd, launcherBuild + "/" + launcherExecutableName(), buildTwoTail);
    copyProgram(updater, launcherBuild + "/" + updaterExecutableName(), "");
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(
        publish::runPublishTool(
            {"build", "--game", game, "--out", dir.file("channels"), "--channel", "stable",
             "--version", "1.1.0", "--build", "2", "--key",
             std::string(QM_SOURCE_DIR) + "/keys/development-and-tests-only/update-signing-key.pem",
             "--launcher-dir", launcherBuild, "--generated-at", "2026-01-02T03:04:05Z"},
            out, err),
        0)
        << err.str();
    publish::DevServer server;
    std::string error;
    ASSERT_TRUE(server.start(dir.file("channels"), 0, error)) << error;

    // The install: launcher build 1, the updater, and settings for the local service.
    const std::string install = dir.file("install");
    const std::string launcher = install + "/" + launcherExecutableName();
    copyProgram(frontEnd, launcher, "");
    copyProgram(updater, install + "/" + updaterExecutableName(), "");
    test::writeText(install + "/launcher.json",
                    "{\"profile\":\"handover\",\"update\":{\"baseUrl\":\"http://127.0.0.1:" +
                        std::to_string(server.port()) + "/\",\"channel\":\"stable\"}}");

    EXPECT_EQ(runProgram({launcher, "update"}), 75);
    const std::string state = install + "/launcher/state/";
    const std::string launcherLog = install + "/launcher.log";
    EXPECT_TRUE(contains(test::readText(launcherLog),
                         "Launcher self-update staged; handing over to QuillmereUpdater"))
        << test::readText(launcherLog);

    // The rest happens without the test: wait until the restarted build has finished the game
    // update and ended.
    const std::int64_t deadline = os::monotonicNs() + kPatienceNs;
    bool finished = false;
    while (!finished && os::monotonicNs() < deadline) {
        finished = contains(test::readText(install + "/version.json"), "\"1.1.0\"") &&
                   test::findProcess(launcher) == 0;
        if (!finished) {
            os::sleepMs(50);
        }
    }
    if (!finished) {
        // Leave nothing running behind a failed test.
        if (const std::uint32_t pid = test::findProcess(launcher); pid != 0) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
    const std::string log = test::readText(launcherLog);
    const std::string updaterLog = test::readText(state + "updater.log");
    ASSERT_TRUE(finished) << log << "\n" << updaterLog;

    EXPECT_EQ(test::readText(launcher), test::readText(frontEnd) + buildTwoTail);
    EXPECT_EQ(test::readText(state + launcherExecutableName() + ".old"), test::readText(frontEnd));
    EXPECT_FALSE(test::fileExists(state + launcherExecutableName() + ".new"));
    EXPECT_EQ(test::readText(install + "/data/b.dat"), std::string(40000, 'b'));

    // One hand-over, one swap, one verified restart.
    std::istringstream updaterLines(updaterLog);
    std::vector<std::string> steps;
    for (std::string line; std::getline(updaterLines, line);) {
        steps.push_back(line.size() > 20 ? line.substr(20) : line);  // without the time
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"updater started", "launcher replaced",
                                               "launcher restarted --after-self-update"}));
    EXPECT_TRUE(contains(log, "starting (profile handover, after self-update)")) << log;
    EXPECT_TRUE(contains(log, "[INFO] Launcher self-update verified")) << log;
    EXPECT_TRUE(contains(log, "[INFO] Update applied")) << log;
    EXPECT_EQ(log.find("handing over"), log.rfind("handing over")) << log;
    EXPECT_FALSE(contains(log, "[ERROR]")) << log;
}

}  // namespace
}  // namespace qm
