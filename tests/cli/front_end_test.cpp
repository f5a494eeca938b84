#include "launcher/cli/front_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "controller/update_fixture.h"
#include "launcher/cli/terminal_view.h"
#include "launcher/core/names.h"
#include "launcher/core/paths.h"
#include "launcher/platform/files.h"
#include "launcher/platform/instance.h"
#include "launcher/platform/system.h"
#include "support/stand_in.h"

namespace qm {
namespace {

// One name per test process: ctest runs the cases of this file side by side.
std::string lockName() {
    return "QuillmereFrontEndTest" + std::to_string(os::currentProcessId());
}

class FrontEndTest : public test::UpdateFixture {
  public:
    int runCommand(const std::vector<std::string>& arguments) {
        out.str("");
        err.str("");
        FrontEndContext context{out, err};
        context.instanceLockName = lockName();
        context.defaultInstallDir = dir.folder();
        context.interrupted = interrupted;
        std::vector<std::string> args = {"quillmere-update"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        const int status = runFrontEnd(args, context);
        LauncherLog::instance().open("");
        return status;
    }
    test::Release release() {
        test::Release r;
        r.files = {{test::clientName(), "client"}, {"data/a.dat", std::string(5000, 'a')}};
        return r;
    }

    std::ostringstream out;
    std::ostringstream err;
    std::function<bool()> interrupted;
};

TEST_F(FrontEndTest, UpdateThenOfflineThenErrorsEachWithItsStatus) {
    test::publish(server, release());
    writeConfig(true);

    EXPECT_EQ(runCommand({"update", "--dir", dir.path()}), ExitReady) << err.str();
    EXPECT_NE(out.str().find("Update installed."), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Downloading update..."), std::string::npos);
    EXPECT_EQ(err.str(), "");

    // The default folder is the program's; here the test's install folder.
    EXPECT_EQ(runCommand({"repair"}), ExitReady) << err.str();
    EXPECT_NE(out.str().find("Your game is up to date."), std::string::npos);

    // A tampered manifest: the headline and the detail go to stderr, and only there, so that a
    // console showing both streams shows them once.
    server.serve("/stable/manifest.json", {.body = test::manifestText(release()) + " "});
    EXPECT_EQ(runCommand({"update"}), ExitRunFailed);
    EXPECT_EQ(err.str(),
              "The update data failed its security check.\n"
              "Nothing was changed. Try again later (manifest signature rejected).\n");
    EXPECT_EQ(out.str().find("security check"), std::string::npos) << out.str();

    test::Release maintenance = release();
    maintenance.maintenanceMessage = "Back soon.";
    test::publish(server, maintenance);
    EXPECT_EQ(runCommand({"update"}), ExitMaintenance);
    EXPECT_EQ(err.str(), "Back soon.\nTry again in a few minutes.\n");
    EXPECT_EQ(out.str().find("Back soon."), std::string::npos) << out.str();

    // A cache that still serves an earlier release: the install is checked, and the run is ready
    // without a word on the error stream.
    test::Release second = release();
    second.build = 2;
    test::publish(server, second);
    ASSERT_EQ(runCommand({"update"}), ExitReady) << err.str();
    test::publish(server, release());
    EXPECT_EQ(runCommand({"update"}), ExitReady) << err.str();
    EXPECT_EQ(err.str(), "");
    EXPECT_NE(out.str().find("Your game is up to date."), std::string::npos) << out.str();

    // The service is gone; the verified install may still be played.
    server.stop();
    EXPECT_EQ(runCommand({"update"}), ExitReady) << err.str();
    EXPECT_NE(out.str().find("Ready to play - updates could not be checked."), std::string::npos);
}

TEST_F(FrontEndTest, RefusesBadArgumentsASecondInstanceAndBadSettings) {
    EXPECT_EQ(runCommand({}), ExitUsage);
    EXPECT_EQ(runCommand({"upgrade"}), ExitUsage);
    EXPECT_EQ(runCommand({"update", "--dir"}), ExitUsage);
    EXPECT_EQ(runCommand({"--help"}), ExitReady);
    EXPECT_NE(out.str().find("usage: quillmere-update "), std::string::npos);

    test::writeText(dir.file("launcher.json"), "{ not json");
    EXPECT_EQ(runCommand({"update"}), ExitConfiguration);
    EXPECT_EQ(err.str(), "The launcher settings in " + dir.path() +
                             " are not usable.\nlauncher.json is not valid JSON.\n");

    writeConfig(false);
    const auto held = os::acquireInstanceLock(lockName());
    ASSERT_TRUE(held.lock);
    EXPECT_EQ(runCommand({"update"}), ExitAlreadyRunning);
    EXPECT_NE(err.str().find("already running"), std::string::npos);
}

// A folder without launcher.json is no install folder: the front-end names it and leaves it as
// it was, however the folder is written.
TEST_F(FrontEndTest, AFolderWithoutSettingsIsNamedAndLeftAsItWas) {
    const std::string empty = dir.file("not an install");
    ASSERT_TRUE(ensureDirectory(empty));
    const std::string settingsFolder = dir.file("folder named launcher.json");
    ASSERT_TRUE(ensureDirectory(joinPath(settingsFolder, "launcher.json")));
    const std::string missing = dir.file("never made");
    const std::string sep(1, os::kPathSeparator);
    struct Case {
        std::string dirArgument;
        std::string folder;  // the folder as the message names it
    };
    const Case cases[] = {
        {empty, displayPath(empty)},       {empty + sep, displayPath(empty)},
        {empty + "/", displayPath(empty)}, {settingsFolder, displayPath(settingsFolder)},
        {missing, displayPath(missing)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dirArgument);
        EXPECT_EQ(runCommand({"update", "--dir", c.dirArgument}), ExitConfiguration);
        EXPECT_EQ(err.str(), "The launcher settings in " + c.folder +
                                 " are not usable.\nlauncher.json is missing.\n");
        EXPECT_EQ(out.str(), "");
    }
    EXPECT_FALSE(test::fileExists(missing));
    for (const std::string& folder : {empty, settingsFolder}) {
        EXPECT_FALSE(test::fileExists(joinPath(folder, "launcher.log"))) << folder;
        EXPECT_FALSE(test::fileExists(joinPath(folder, "launcher"))) << folder;
    }
}

// Ctrl+C while the version document is still arriving: the run stops and nothing is reported
// as a failure.
TEST_F(FrontEndTest, AnInterruptStopsTheRunAndExitsCleanly) {
    server.serve("/stable/version.json", {.body = std::string(4096, ' '), .dripBytes = 1});
    writeConfig(false);
    interrupted = [this] { return server.requestCount("/stable/version.json") > 0; };

    EXPECT_EQ(runCommand({"play"}), ExitInterrupted);
    EXPECT_EQ(err.str(), "Stopping...\nStopped.\n");
    EXPECT_EQ(out.str().find("Quillmere started."), std::string::npos);
}

// However quickly the install follows the last download, the progress ends at the total.
TEST_F(FrontEndTest, ProgressEndsAtTheTotal) {
    test::Release many;
    many.files[test::clientName()] = "client";
    for (int i = 0; i < 60; ++i) {
        many.files["data/f" + std::to_string(i) + ".dat"] = std::string(100 + i, 'x');
    }
    test::publish(server, many);
    writeConfig(false);

    ASSERT_EQ(runCommand({"update", "--dir", dir.path()}), ExitReady) << err.str();
    const std::string text = out.str();
    const std::size_t installing = text.find("Installing update...");
    ASSERT_NE(installing, std::string::npos) << text;
    const std::size_t lastBar = text.rfind("\n  [", installing);
    ASSERT_NE(lastBar, std::string::npos) << text;
    // The rate may follow, depending on how long the download took.
    EXPECT_EQ(text.substr(lastBar, installing - lastBar)
                  .find("\n  [##############################] 100%  File 61 of 61 - 8 KB of 8 KB"),
              0u)
        << text;
}

// play brings the client in and starts it as the window's Play does.
TEST_F(FrontEndTest, PlayUpdatesThenStartsTheClient) {
    test::TempDir scratch;
    const std::string standIn = scratch.file(std::string("stand_in") + os::kExecutableSuffix);
    test::placeStandIn(standIn);
    test::Release withClient;
    withClient.files = {{test::clientName(), test::readText(standIn)}};
    withClient.executables = {test::clientName()};
    test::publish(server, withClient);
    writeConfig(false);

    ASSERT_EQ(runCommand({"play"}), ExitReady) << err.str();
    EXPECT_NE(out.str().find("Quillmere started."), std::string::npos) << out.str();
    const std::string client = dir.file(test::clientName());
    test::StandInReport report;
    ASSERT_TRUE(test::waitForReport(client, report));
    EXPECT_TRUE(test::samePlace(report.workingFolder, dir.path()));
    EXPECT_TRUE(test::stopStandIn(client, test::findProcess(client)));
}

// With the service down an installation the launcher never verified may not be played; the
// refusal is a failed run.
TEST_F(FrontEndTest, OfflineRefusalFailsTheRun) {
    writeConfig(true);
    server.stop();
    EXPECT_EQ(runCommand({"play"}), ExitRunFailed);
    EXPECT_EQ(err.str(),
              "The update service is unavailable.\n"
              "This installation has not been verified by the launcher yet, so it cannot start "
              "without the update service.\n");
    EXPECT_EQ(out.str().find("Quillmere started."), std::string::npos);
}

// The update succeeds, but the system will not start what was published as the client.
TEST_F(FrontEndTest, PlayFailsWhenTheClientCannotBeStarted) {
    test::Release broken;
    broken.files = {{test::clientName(), "not a program\n"}};
    test::publish(server, broken);
    writeConfig(false);

    EXPECT_EQ(runCommand({"play"}), ExitPlayFailed);
    EXPECT_NE(out.str().find("Update installed."), std::string::npos) << out.str();
    EXPECT_EQ(err.str().rfind("Could not start the game (", 0), 0u) << err.str();
    EXPECT_EQ(out.str().find("Quillmere started."), std::string::npos);
}

// The uninstallers' first step: the game and the launcher's records go, the player's files
// stay; never while the game or a launcher runs.
TEST_F(FrontEndTest, RemoveGameTakesTheGameOutButNotWhileItRuns) {
    test::TempDir scratch;
    const std::string standIn = scratch.file(std::string("stand_in") + os::kExecutableSuffix);
    test::placeStandIn(standIn);
    test::Release withClient;
    withClient.files = {{test::clientName(), test::readText(standIn)}, {"data/a.dat", "a"}};
    withClient.executables = {test::clientName()};
    test::publish(server, withClient);
    writeConfig(false);
    ASSERT_EQ(runCommand({"play"}), ExitReady) << err.str();
    const std::string client = dir.file(test::clientName());
    test::StandInReport report;
    ASSERT_TRUE(test::waitForReport(client, report));
    test::writeText(dir.file("screenshots/shot.png"), "player");

    EXPECT_EQ(runCommand({"remove-game"}), ExitGameRunning);
    EXPECT_EQ(err.str(), "Quillmere is running. Close the game and try again.\n");
    EXPECT_TRUE(test::fileExists(dir.file("data/a.dat")));
    ASSERT_TRUE(test::stopStandIn(client, test::findProcess(client)));
    {
        const auto held = os::acquireInstanceLock(lockName());
        ASSERT_TRUE(held.lock);
        EXPECT_EQ(runCommand({"remove-game"}), ExitAlreadyRunning);
        EXPECT_TRUE(test::fileExists(dir.file("data/a.dat")));
    }

    EXPECT_EQ(runCommand({"remove-game", "--dir", dir.path()}), ExitReady) << err.str();
    EXPECT_EQ(out.str(), "Removed 2 game files.\n");
    for (const std::string& gone : {client, dir.file("data"), dir.file("launcher"),
                                    dir.file("launcher.log"), dir.file("version.json")}) {
        EXPECT_FALSE(test::fileExists(gone)) << gone;
    }
    EXPECT_EQ(test::readText(dir.file("screenshots/shot.png")), "player");
    EXPECT_TRUE(test::fileExists(dir.file("launcher.json")));
}

// A new launcher build: the front-end hands over to the updater and exits with 75; started
// again by the updater with nothing but its result flag, it finishes the update.
TEST_F(FrontEndTest, HandsOverToTheUpdaterAndFinishesWhenStartedAgain) {
    const std::string launcher = dir.file(launcherExecutableName());
    const std::string updater = dir.file(updaterExecutableName());
    test::writeText(launcher, "launcher build 1");
    test::placeStandIn(updater);
    test::publish(server, release());
    test::publishLauncher(server, {{launcherExecutableName(), "launcher build 2"},
                                   {updaterExecutableName(), test::readText(updater)}});
    writeConfig(false);

    EXPECT_EQ(runCommand({"update"}), ExitRestarting) << err.str();
    EXPECT_EQ(err.str(),
              "The launcher is being replaced. Run the command again when it has restarted.\n");
    test::StandInReport report;
    ASSERT_TRUE(test::waitForReport(updater, report));
    EXPECT_TRUE(test::stopStandIn(updater, test::findProcess(updater)));
    EXPECT_FALSE(test::fileExists(dir.file("data/a.dat")));

    // What the updater does: the staged build takes the launcher's place.
    const std::string staged = dir.file("launcher/state/" + launcherExecutableName() + ".new");
    ASSERT_EQ(test::readText(staged), "launcher build 2");
    ASSERT_TRUE(os::moveFile(staged, launcher, os::MoveReplaceExisting));
    EXPECT_EQ(runCommand({"--after-self-update"}), ExitReady) << err.str();
    EXPECT_NE(out.str().find("Update installed."), std::string::npos) << out.str();
    EXPECT_NE(logText().find("starting (profile test, after self-update)"), std::string::npos);
    EXPECT_NE(logText().find("[INFO] Launcher self-update verified"), std::string::npos);

    // A failed swap leaves the old build: the error without a retry, and no second hand-over.
    test::writeText(launcher, "launcher build 1");
    EXPECT_EQ(runCommand({"--SELF-UPDATE-FAILED"}), ExitRunFailed);
    EXPECT_EQ(err.str(),
              "The launcher could not update itself.\nClose the launcher and open it again. If "
              "this keeps happening, download the launcher again.\n");
    EXPECT_FALSE(test::fileExists(staged));
}

TEST(TerminalViewTest, DrawsABarInPlaceOnATerminalAndLinesOtherwise) {
    LauncherSnapshot s;
    s.phase = LauncherPhase::Downloading;
    s.headline = "Downloading update...";
    s.detail = "File 1 of 2 - 1.0 KB of 2.0 KB";
    s.progress = 0.5;
    s.bytesPerSecond = 2048;

    std::ostringstream terminal;
    std::ostringstream errors;
    TerminalView live(terminal, errors, true);
    live.show(s);
    s.progress = 0.52;
    live.show(s);
    live.finish();
    EXPECT_EQ(terminal.str().find('\r'), terminal.str().find("\r["));
    EXPECT_NE(terminal.str().find(" 50%"), std::string::npos);
    EXPECT_NE(terminal.str().find(" 52%"), std::string::npos);

    std::ostringstream plain;
    TerminalView lines(plain, errors, false);
    s.progress = 0.5;
    lines.show(s);
    s.progress = 0.52;  // same tenth: no new line
    lines.show(s);
    s.progress = 1.0;
    lines.show(s);
    const std::string text = plain.str();
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    // The files' count may still rise once all bytes are there: the last state is written
    // when the status ends.
    s.detail = "File 2 of 2 - 2.0 KB of 2.0 KB";
    lines.show(s);
    lines.finish();
    const std::string finished = plain.str();
    EXPECT_EQ(finished.substr(text.size()),
              "  [##############################] 100%  File 2 of 2 - 2.0 KB of 2.0 KB  2 KB/s\n");
    lines.finish();
    EXPECT_EQ(plain.str(), finished);
    EXPECT_EQ(progressBar(2.0, 4), "[####] 100%");
    EXPECT_EQ(progressBar(0.0, 4), "[....]   0%");
}

}  // namespace
}  // namespace qm
