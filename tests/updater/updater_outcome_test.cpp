// The updater program itself, run as the launcher runs it, against an install folder of real
// files: every outcome, its exit code, its files, its log and how the launcher was restarted.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "updater/stand_in_marker.h"
#include "updater/test_process.h"
#include "updater_os.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;

fs::path pathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string exe(const std::string& stem) {
    return stem + kExecutableSuffix;
}

// Plain SHA-256 of a file through the updater's own function, whose known answers are checked
// in updater_options_test.cpp.
std::string sha256Of(const std::string& path) {
    std::string hex;
    EXPECT_TRUE(qm::updater::sha256FileHex(pathOf(path).native(), hex)) << path;
    return hex;
}

struct LauncherStart {
    std::vector<std::string> arguments;
    std::string folder;
};

// An install folder with the updater copied in (so that its own folder is the install folder),
// the "old" launcher build in place and the "new" one staged in the state folder.
class UpdaterRun : public ::testing::Test {
  protected:
    void SetUp() override { useInstall("Quill Install"); }

    // Sets up a fresh install folder. Cases of a table each take their own: a launcher started
    // by the case before may still be running, and a running program's file cannot be rewritten.
    void useInstall(const std::string& name) {
        install = temp.file(name);
        updater = install + sep() + exe("QuillmereUpdater");
        current = install + sep() + exe("QuillmereLauncher");
        state = install + sep() + "launcher" + sep() + "state";
        staged = state + sep() + exe("QuillmereLauncher") + ".new";
        previous = state + sep() + exe("QuillmereLauncher") + ".old";
        log = state + sep() + "updater.log";
        startRecord = install + sep() + "launcher-started.txt";

        fs::create_directories(pathOf(state));
        fs::copy_file(pathOf(testProgramFolder() + sep() + exe("QuillmereUpdater")),
                      pathOf(updater));
        writeLauncher(current, "old");
        writeLauncher(staged, "new");
    }

    static std::string sep() {
        return std::string(1, static_cast<char>(fs::path::preferred_separator));
    }

    static void writeLauncher(const std::string& path, const std::string& build) {
        const std::string standIn = testProgramFolder() + sep() + exe("updater_test_launcher");
        writeText(path, readText(standIn) + buildTail(build));
        fs::permissions(pathOf(path), fs::perms::owner_all, fs::perm_options::add);
    }

    static std::string buildAt(const std::string& path) { return buildNameOf(readText(path)); }

    // The command line the launcher writes, with any option replaced or left out.
    std::vector<std::string> arguments(unsigned long pid = 0) const {
        return {"--dir", install, "--pid",    std::to_string(pid),
                "--new", staged,  "--sha256", sha256Of(staged)};
    }

    int run(const std::vector<std::string>& args) const { return runProgram(updater, args); }

    // How the stand-in launcher was started, once it has written its record. The updater has
    // ended by now, so the launcher was started already; a long wait only happens on failure.
    std::optional<LauncherStart> launcherStart() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!fileExists(startRecord)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        LauncherStart start;
        std::istringstream lines(readText(startRecord));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("arg ", 0) == 0) {
                start.arguments.push_back(line.substr(4));
            } else if (line.rfind("cwd ", 0) == 0) {
                start.folder = line.substr(4);
            }
        }
        return start;
    }

    void expectRestartedWith(const std::string& flag) const {
        const std::optional<LauncherStart> start = launcherStart();
        ASSERT_TRUE(start.has_value()) << "the launcher was not started in the install folder";
        EXPECT_EQ(start->arguments, std::vector<std::string>{flag});
        std::error_code ec;
        EXPECT_TRUE(fs::equivalent(pathOf(start->folder), pathOf(install), ec)) << start->folder;
    }

    // The log's messages, after checking that every line has the time stamp and the line end.
    std::vector<std::string> logMessages() const {
        const std::string text = readText(log);
        const std::string lineEnd = kPathsIgnoreCase ? "\r\n" : "\n";
        const std::regex stamp("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} ");
        std::vector<std::string> messages;
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find(lineEnd, start);
            if (end == std::string::npos) {
                ADD_FAILURE() << "unterminated log line: " << text.substr(start);
                break;
            }
            const std::string line = text.substr(start, end - start);
            EXPECT_TRUE(std::regex_search(line, stamp)) << line;
            EXPECT_EQ(line.find('\r'), std::string::npos) << line;
            messages.push_back(line.size() >= 20 ? line.substr(20) : line);
            start = end + lineEnd.size();
        }
        return messages;
    }

    TempDir temp;
    std::string install, updater, current, state, staged, previous, log, startRecord;
};

TEST_F(UpdaterRun, ReplacesTheLauncherOnceItHasEndedAndRestartsIt) {
    writeLauncher(previous, "older");  // the last swap's copy is overwritten
    const std::string report = temp.file("linger-report.txt");
    int exitCode = -1;
    {
        // The running launcher that handed over: it ends by itself a little later and notes
        // which build its file held at that moment.
        BackgroundProgram launcher(current, {"--linger", "1500", current, report});
        ASSERT_NE(launcher.pid(), 0u);
        exitCode = run(arguments(launcher.pid()));
    }
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(readText(report), "old") << "the launcher was replaced while it still ran";
    EXPECT_EQ(buildAt(current), "new");
    EXPECT_EQ(buildAt(previous), "old");
    EXPECT_FALSE(fileExists(staged));
    expectRestartedWith("--after-self-update");
    EXPECT_EQ(logMessages(), (std::vector<std::string>{"updater started", "launcher replaced",
                                                       "launcher restarted --after-self-update"}));
}

TEST_F(UpdaterRun, WithoutACurrentLauncherMovesTheStagedOneIn) {
    fs::remove(pathOf(current));
    EXPECT_EQ(run(arguments()), 0);
    EXPECT_EQ(buildAt(current), "new");
    EXPECT_FALSE(fileExists(previous));
    EXPECT_FALSE(fileExists(staged));
    expectRestartedWith("--after-self-update");
}

// "--dir" must name the updater's own folder; letter case counts where the file system counts it.
TEST_F(UpdaterRun, AcceptsOnlyItsOwnFolderAsInstallFolder) {
    const auto upper = [](std::string path) {
        for (char& c : path) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return path;
    };
    const auto slashes = [](std::string path) {
        for (char& c : path) {
            c = c == '\\' ? '/' : c;
        }
        return path + "/";
    };
    const struct {
        std::string name;
        std::function<std::string()> dir;  // nothing: the option is left out
        bool accepted;
    } cases[] = {
        {"other letter case", [&] { return upper(install); }, kPathsIgnoreCase},
        {"trailing separator", [&] { return install + sep(); }, true},
        {"forward slashes and a trailing one", [&] { return slashes(install); }, true},
        {"the parent folder", [&] { return temp.path(); }, false},
        {"a folder inside", [&] { return state; }, false},
        {"missing", nullptr, false},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useInstall("Install " + std::to_string(++row));
        std::vector<std::string> args = arguments();
        if (c.dir) {
            args[1] = c.dir();
        } else {
            args.erase(args.begin(), args.begin() + 2);
        }
        if (c.accepted) {
            EXPECT_EQ(run(args), 0);
            EXPECT_EQ(buildAt(current), "new");
            expectRestartedWith("--after-self-update");
        } else {
            // Nothing is logged, touched or started.
            EXPECT_EQ(run(args), 2);
            EXPECT_FALSE(fileExists(log));
            EXPECT_EQ(buildAt(current), "old");
            EXPECT_EQ(buildAt(staged), "new");
            EXPECT_FALSE(fileExists(startRecord));
        }
    }
}

TEST_F(UpdaterRun, RejectsAnotherStagedPathOrAMalformedHashAndLeavesTheFilesAlone) {
    enum class Value { Elsewhere, Hash63, Hash65, None };
    const struct {
        std::string name;
        std::string option;
        Value value;  // None: the option becomes the last argument, without a value
    } cases[] = {
        {"staged file outside the state folder", "--new", Value::Elsewhere},
        {"63 hex digits", "--sha256", Value::Hash63},
        {"65 hex digits", "--sha256", Value::Hash65},
        {"no hash", "--sha256", Value::None},
        {"no staged path", "--new", Value::None},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useInstall("Install " + std::to_string(++row));
        const std::string elsewhere = install + sep() + exe("QuillmereLauncher") + ".new";
        writeLauncher(elsewhere, "new");
        const std::string hash = sha256Of(staged);
        std::vector<std::string> args = arguments();
        const auto at = std::find(args.begin(), args.end(), c.option);
        args.erase(at, at + 2);
        args.push_back(c.option);
        switch (c.value) {
            case Value::Elsewhere:
                args.push_back(elsewhere);
                break;
            case Value::Hash63:
                args.push_back(hash.substr(0, 63));
                break;
            case Value::Hash65:
                args.push_back(hash + "0");
                break;
            case Value::None:
                break;
        }
        EXPECT_EQ(run(args), 2);
        EXPECT_EQ(buildAt(current), "old");
        EXPECT_EQ(buildAt(staged), "new");
        EXPECT_EQ(buildAt(elsewhere), "new");
        EXPECT_FALSE(fileExists(previous));
        expectRestartedWith("--self-update-failed");
        EXPECT_EQ(logMessages(),
                  (std::vector<std::string>{
                      "updater started", "rejected arguments (unexpected --new path or --sha256)",
                      "launcher restarted --self-update-failed"}));
    }
}

TEST_F(UpdaterRun, DeletesAStagedFileThatFailsTheHashCheck) {
    const struct {
        std::string name;
        bool stagedPresent;
        bool currentPresent;
    } cases[] = {
        {"wrong hash", true, true},
        {"staged file missing", false, true},
        {"wrong hash and no launcher to restart", true, false},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useInstall("Install " + std::to_string(++row));
        std::vector<std::string> args = arguments();
        writeLauncher(staged, "tampered");
        if (!c.stagedPresent) {
            fs::remove(pathOf(staged));
        }
        if (!c.currentPresent) {
            fs::remove(pathOf(current));
        }
        EXPECT_EQ(run(args), 3);
        EXPECT_FALSE(fileExists(staged));
        EXPECT_FALSE(fileExists(previous));
        const std::string failed = "new launcher failed the SHA-256 check; keeping the current one";
        if (c.currentPresent) {
            EXPECT_EQ(buildAt(current), "old");
            expectRestartedWith("--self-update-failed");
            EXPECT_EQ(logMessages(),
                      (std::vector<std::string>{"updater started", failed,
                                                "launcher restarted --self-update-failed"}));
        } else {
            // ERROR_FILE_NOT_FOUND and ENOENT are both 2.
            EXPECT_EQ(logMessages(),
                      (std::vector<std::string>{"updater started", failed,
                                                "could not restart the launcher (error 2)"}));
        }
    }
}

// Each of these retries its move 40 times, 250 ms apart.
TEST_F(UpdaterRun, KeepsTheCurrentLauncherWhenItCannotBeMovedAside) {
    int exitCode = -1;
    {
        const std::unique_ptr<MoveBlocker> blocker = blockMovingAside(current, previous);
        ASSERT_NE(blocker, nullptr);
        exitCode = run(arguments());
    }
    EXPECT_EQ(exitCode, 4);
    EXPECT_EQ(buildAt(current), "old");
    EXPECT_EQ(buildAt(staged), "new");
    expectRestartedWith("--self-update-failed");
    const std::vector<std::string> messages = logMessages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "updater started");
    EXPECT_TRUE(std::regex_match(
        messages[1], std::regex("could not move the current launcher aside \\(error [1-9]\\d*\\)")))
        << messages[1];
    EXPECT_EQ(messages[2], "launcher restarted --self-update-failed");
}

TEST_F(UpdaterRun, RestoresThePreviousLauncherWhenTheNewOneCannotBeMovedIn) {
    int exitCode = -1;
    {
        const std::unique_ptr<MoveBlocker> blocker = blockMovingIn(staged);
        if (blocker == nullptr) {
            GTEST_SKIP() << "this file system cannot keep a readable file from being renamed";
        }
        exitCode = run(arguments());
    }
    EXPECT_EQ(exitCode, 5);
    EXPECT_EQ(buildAt(current), "old");
    EXPECT_FALSE(fileExists(previous));
    EXPECT_EQ(buildAt(staged), "new");
    expectRestartedWith("--self-update-failed");
    const std::vector<std::string> messages = logMessages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "updater started");
    EXPECT_TRUE(std::regex_match(
        messages[1],
        std::regex("could not move the new launcher in \\(error [1-9]\\d*\\); restoring")))
        << messages[1];
    EXPECT_EQ(messages[2], "launcher restarted --self-update-failed");
}

}  // namespace
}  // namespace qm::test
