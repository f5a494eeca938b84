/*
 * Tests the launcher's self-update step inside a full update run. Each case uses a fresh install
 * folder holding launcher build 1, updater build 1 and a launcher.json that points at the test
 * server. That server publishes a game release and, in most cases, a launcher manifest. The tests
 * watch the executables' contents, the staged ".new" launcher, the ".old" updater, the install's
 * log, the server's request counts and the final snapshot. Together they cover three paths. A
 * current or missing launcher manifest changes nothing. A new updater is replaced in place and the
 * game update goes on. A new launcher is staged and handed to the updater, which ends the run
 * before the game, while failures before that hand-over leave the folder as it was.
 */
#include "launcher/controller/self_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "controller/update_fixture.h"
#include "launcher/controller/update_run.h"
#include "launcher/core/names.h"
#include "launcher/core/paths.h"
#include "launcher/core/state_paths.h"
#include "launcher/platform/files.h"
#include "launcher/platform/process.h"
#include "launcher/platform/system.h"
#include "support/stand_in.h"

namespace qm {
namespace {

using test::Release;

// Two files: the client, which a run must find afterwards, and data/a.dat, whose content
// gameInstalled checks.
Release gameRelease() {
    Release release;
    release.files = {{test::clientName(), "client"}, {"data/a.dat", "alpha"}};
    return release;
}

// A failed hash is reported through EXPECT_TRUE, but the function still returns whatever hash
// holds.
std::string sha256Of(const std::string& bytes) {
    std::string hash;
    EXPECT_TRUE(sha256Hex(bytes, hash));
    return hash;
}

// Converts ASCII only. It is used to publish program names in another letter case.
std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// Install folders with launcher build 1 and an updater in place, each with its own launcher.json
// for the test server, which publishes a game release; the launcher's part is observed through
// the whole update run.
class SelfUpdateTest : public test::UpdateFixture {
  protected:
    // The game release is published once for all cases. Only the launcher manifest changes from
    // test to test.
    void SetUp() override {
        test::UpdateFixture::SetUp();
        test::publish(server, gameRelease());
        useInstall("install");
    }
    void TearDown() override {
        // A stand-in updater a run started is asked to end before its folder goes away.
        for (const std::string& updater : updaters) {
            if (test::fileExists(updater + ".report")) {
                const std::uint32_t pid = test::findProcess(updater);
                if (pid != 0) {
                    EXPECT_TRUE(test::stopStandIn(updater, pid)) << updater;
                }
            }
        }
        test::UpdateFixture::TearDown();
    }

    // A fresh install folder: cases of a table each take their own.
    void useInstall(const std::string& name) {
        LauncherLog::instance().open("");
        install = dir.file(name);
        launcherPath = joinPath(install, launcherExecutableName());
        updaterPath = joinPath(install, updaterExecutableName());
        // The staged launcher and the moved-aside updater both live under launcher/state, next to
        // the executable name with ".new" or ".old".
        stagedLauncher = joinPath(install, "launcher/state/" + launcherExecutableName() + ".new");
        oldUpdater = joinPath(install, "launcher/state/" + updaterExecutableName() + ".old");
        updaters.push_back(updaterPath);
        test::writeText(launcherPath, kLauncherOne);
        test::writeText(updaterPath, kUpdaterOne);
        // The base URL is the server's root and the channel is "stable". That is why every request
        // the tests count starts with "/stable/".
        test::writeText(joinPath(install, "launcher.json"),
                        "{\"profile\":\"test\",\"update\":{\"baseUrl\":\"" + server.url("/") +
                            "\",\"channel\":\"stable\"}}");
    }
    // Runs the update run of a launcher started with `flags`; its final snapshot.
    // `launcherBuild`: the release build the running launcher was built for (0: none).
    LauncherSnapshot run(const std::vector<std::string>& flags = {},
                         std::int32_t launcherBuild = 0) {
        // Each call builds a new LauncherApp, so a second run in the same folder shares only the
        // files on disk with the first.
        LauncherApp app;
        std::vector<std::string> args = {"QuillmereLauncher"};
        args.insert(args.end(), flags.begin(), flags.end());
        // The install folder is given with a trailing separator, and the first argument stands for
        // the program name.
        EXPECT_TRUE(app.initializeIn(args, install + os::kPathSeparator)) << app.configError;
        // This is set after initializeIn, so it replaces whatever build initialization chose. 0
        // means no floor for the launcher manifest.
        app.launcherBuild = launcherBuild;
        runUpdate(app, false);
        return app.copySnapshot();
    }
    std::string installLog() const { return test::readText(joinPath(install, "launcher.log")); }
    bool inLog(const std::string& piece) const {
        return installLog().find(piece) != std::string::npos;
    }
    bool gameInstalled() const {
        return test::readText(joinPath(install, "data/a.dat")) == "alpha";
    }
    // The bytes of the stand-in program, to publish as an updater that really runs.
    std::string standInBytes() {
        const std::string copy =
            dir.file("elsewhere/stand-in" + std::string(os::kExecutableSuffix));
        test::placeStandIn(copy);
        return test::readText(copy);
    }

    // Plain text, not programs: anything that tries to start kLauncherOne or kUpdaterOne cannot
    // succeed.
    static constexpr const char* kLauncherOne = "launcher build 1";
    static constexpr const char* kLauncherTwo = "launcher build 2";
    static constexpr const char* kUpdaterOne = "updater build 1";
    std::string install;
    std::string launcherPath;
    std::string updaterPath;
    std::string stagedLauncher;
    std::string oldUpdater;
    std::vector<std::string> updaters;
};

TEST_F(SelfUpdateTest, CurrentOrMissingLauncherManifestLeavesTheExecutablesAndUpdatesTheGame) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> programs;  // empty: no launcher manifest
    };
    const Case cases[] = {
        {"no launcher manifest", {}},
        // The front-end is no program the launcher manifest replaces: listed, it takes no
        // launcher's place and is never fetched.
        {"both current, other files listed",
         {{launcherExecutableName(), kLauncherOne},
          {updaterExecutableName(), kUpdaterOne},
          {"readme.txt", "never fetched"},
          {frontEndExecutableName(), "never fetched"}}},
        // The manifest may spell the program names in another letter case.
        {"names in capitals", {{upper(launcherExecutableName()), kLauncherOne}}},
    };
    // The counter gives each case its own folder, so files and log lines from one case cannot
    // satisfy another case's checks.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useInstall("install " + std::to_string(++n));
        if (!c.programs.empty()) {
            test::publishLauncher(server, c.programs);
        }
        const LauncherSnapshot s = run();
        EXPECT_EQ(s.phase, LauncherPhase::Ready) << s.headline << " / " << s.detail;
        EXPECT_EQ(s.headline, "Update installed.");
        EXPECT_FALSE(s.closeRequested);
        EXPECT_TRUE(gameInstalled());
        EXPECT_EQ(test::readText(launcherPath), kLauncherOne);
        EXPECT_EQ(test::readText(updaterPath), kUpdaterOne);
        EXPECT_FALSE(test::fileExists(stagedLauncher));
        EXPECT_FALSE(inLog("Launcher self-update verified"));
        // The "unavailable" warning must appear exactly when no launcher manifest was published,
        // and in no other case.
        EXPECT_EQ(inLog("[WARN] launcher-manifest.json unavailable (") &&
                      inLog("); skipping launcher self-update"),
                  c.programs.empty())
            << installLog();
    }
    // These counts cover all three cases. Neither an extra listed file, nor the front-end, nor a
    // launcher already current is ever downloaded.
    EXPECT_EQ(server.requestCount("/stable/files/readme.txt"), 0u);
    EXPECT_EQ(server.requestCount("/stable/files/" + frontEndExecutableName()), 0u);
    EXPECT_EQ(server.requestCount("/stable/files/" + launcherExecutableName()), 0u);
}

TEST_F(SelfUpdateTest, ANewUpdaterIsReplacedInPlaceAndTheGameUpdateGoesOn) {
    test::publishLauncher(server, {{launcherExecutableName(), kLauncherOne},
                                   {updaterExecutableName(), "updater build 2"}});

    const LauncherSnapshot s = run();
    EXPECT_EQ(s.phase, LauncherPhase::Ready) << s.headline << " / " << s.detail;
    EXPECT_EQ(s.headline, "Update installed.");
    EXPECT_FALSE(s.closeRequested);
    EXPECT_TRUE(gameInstalled());
    EXPECT_EQ(test::readText(updaterPath), "updater build 2");
    // The replaced updater is kept under launcher/state as ".old" rather than deleted.
    EXPECT_EQ(test::readText(oldUpdater), kUpdaterOne);
    EXPECT_EQ(test::readText(launcherPath), kLauncherOne);
    EXPECT_FALSE(test::fileExists(stagedLauncher));
    EXPECT_EQ(server.requestCount("/stable/files/" + launcherExecutableName()), 0u);
    EXPECT_TRUE(inLog("[INFO] " + updaterExecutableName() + " replaced")) << installLog();
    EXPECT_FALSE(inLog("handing over"));
    // An empty suffix means a platform without ".exe". There, the new updater must carry the
    // owner-execute bit, or the next hand-over could not start it.
    if (os::kExecutableSuffix[0] == '\0') {
        // A program file that the next hand-over must be able to start.
        const auto perms = std::filesystem::status(pathFromUtf8(updaterPath)).permissions();
        EXPECT_NE(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
    }

    // The next run finds both current and leaves the previous updater where it is.
    EXPECT_EQ(run().headline, "Your game is up to date.");
    // Still one request after the second run, so the current updater is not fetched again.
    EXPECT_EQ(server.requestCount("/stable/files/" + updaterExecutableName()), 1u);
    EXPECT_EQ(test::readText(oldUpdater), kUpdaterOne);
}

// The launcher's own programs come from their objects when its manifest names the folder.
// The running launcher's own build is a floor for its own updates: a genuine launcher manifest
// of an earlier release never installs, here on a first install (no game build yet, as from a
// newer setup), while the game update goes on. The same manifest installs for a launcher of its
// build.
TEST_F(SelfUpdateTest, ALauncherManifestBelowTheRunningLaunchersBuildIsNotInstalled) {
    // The launcher manifest claims build 2. The cases run launchers of build 3, 2 and 0, so only a
    // running build above 2 skips the install.
    Release header;
    header.build = 2;
    test::publishLauncher(
        server,
        {{launcherExecutableName(), kLauncherOne}, {updaterExecutableName(), "updater build 2"}},
        header);
    struct Case {
        std::int32_t launcherBuild;
        bool installs;
    };
    int n = 0;
    // Case 3 is newer than the manifest and must skip it. Case 2 is equal, and case 0 has no
    // build, so both install the new updater.
    for (const Case c : {Case{3, false}, Case{2, true}, Case{0, true}}) {
        SCOPED_TRACE(c.launcherBuild);
        useInstall("floor " + std::to_string(++n));
        const LauncherSnapshot s = run({}, c.launcherBuild);
        EXPECT_EQ(s.phase, LauncherPhase::Ready) << s.headline << " / " << s.detail;
        EXPECT_TRUE(gameInstalled());
        EXPECT_EQ(test::readText(updaterPath), c.installs ? "updater build 2" : kUpdaterOne);
        // The log line names both builds. It must appear only for the running build 3.
        EXPECT_EQ(inLog("launcher-manifest.json is of an earlier release (build 2 is older than "
                        "the installed build 3); skipping launcher self-update"),
                  !c.installs)
            << installLog();
    }
}

// When objects is set, each program is fetched from objectPath(folder, its SHA-256) instead of
// from files/<name>.
TEST_F(SelfUpdateTest, ANewUpdaterComesFromItsObjectWhenTheManifestNamesTheFolder) {
    Release header;
    header.objects = "objects/";
    test::publishLauncher(
        server, {{launcherExecutableName(), kLauncherOne}, {updaterExecutableName(), "updater 2"}},
        header);

    const LauncherSnapshot s = run();
    EXPECT_EQ(s.headline, "Update installed.") << s.detail;
    EXPECT_EQ(test::readText(updaterPath), "updater 2");
    EXPECT_EQ(server.requestCount("/stable/" + objectPath("objects/", sha256Of("updater 2"))), 1u);
    EXPECT_EQ(server.requestCount("/stable/files/" + updaterExecutableName()), 0u);
}

TEST_F(SelfUpdateTest, ANewLauncherIsStagedAndHandedToTheNewUpdater) {
    // The new updater is a program that records how it was started; the one in place is not a
    // program at all, so only the new one can have been started.
    const std::string newUpdater = standInBytes();
    test::publishLauncher(
        server, {{launcherExecutableName(), kLauncherTwo}, {updaterExecutableName(), newUpdater}});

    const LauncherSnapshot s = run();
    EXPECT_TRUE(s.closeRequested);
    EXPECT_EQ(s.phase, LauncherPhase::UpdatingLauncher);
    EXPECT_EQ(s.headline, "Restarting the launcher...");
    EXPECT_EQ(s.detail, "");
    EXPECT_FALSE(s.canRetry);
    EXPECT_FALSE(s.canPlay);
    // The run ends before the game: its manifest is not even fetched.
    EXPECT_EQ(server.requestCount("/stable/manifest.json"), 0u);
    EXPECT_FALSE(gameInstalled());

    EXPECT_EQ(test::readText(stagedLauncher), kLauncherTwo);
    // The running launcher is left alone. It exists only as the staged ".new" copy, for the
    // updater to swap in.
    EXPECT_EQ(test::readText(launcherPath), kLauncherOne);
    EXPECT_EQ(test::readText(updaterPath), newUpdater);
    // The updater is replaced before the hand-over, so the new updater receives the launcher.
    EXPECT_EQ(test::readText(oldUpdater), kUpdaterOne);
    EXPECT_TRUE(
        inLog("[INFO] Launcher self-update staged; handing over to " + updaterExecutableName()))
        << installLog();

    test::StandInReport report;
    ASSERT_TRUE(test::waitForReport(updaterPath, report));
    // The updater is told the install folder, this process's id (the launcher runs inside the
    // test), the staged file and the SHA-256 of the staged launcher's bytes.
    const std::vector<std::string> expected = {
        "--dir", install,        "--pid",    std::to_string(os::currentProcessId()),
        "--new", stagedLauncher, "--sha256", sha256Of(kLauncherTwo)};
    EXPECT_EQ(report.arguments, expected);
    // The updater is started with the install folder as its working folder.
    EXPECT_TRUE(test::samePlace(report.workingFolder, install)) << report.workingFolder;
}

// The flags mark a run that follows a hand-over. A run with a matching launcher goes on whatever
// its flags say, and only --after-self-update logs "verified". A flagged run whose launcher still
// differs stops for good instead of handing over again.
TEST_F(SelfUpdateTest, AfterAHandOverAMatchingLauncherIsVerifiedAndAMismatchStops) {
    struct Case {
        std::vector<std::string> flags;
        bool launcherMatches;
        bool verifiedLine;
    };
    const Case cases[] = {
        {{"--after-self-update"}, true, true},
        {{"--self-update-failed"}, true, false},
        {{}, true, false},
        {{"--after-self-update"}, false, false},
        {{"--self-update-failed"}, false, false},
        {{"--after-self-update", "--self-update-failed"}, false, false},
    };
    const std::string newUpdater = standInBytes();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.flags) + (c.launcherMatches ? " match" : ""));
        useInstall("install " + std::to_string(++n));
        // The new updater is already in place, as a previous hand-over would leave it, so only the
        // launcher can differ from the manifest.
        test::writeText(updaterPath, newUpdater);
        test::publishLauncher(
            server, {{launcherExecutableName(), c.launcherMatches ? kLauncherOne : kLauncherTwo},
                     {updaterExecutableName(), newUpdater}});
        const LauncherSnapshot s = run(c.flags);

        EXPECT_EQ(inLog("[INFO] Launcher self-update verified"), c.verifiedLine) << installLog();
        EXPECT_FALSE(s.closeRequested);
        if (c.launcherMatches) {
            EXPECT_EQ(s.phase, LauncherPhase::Ready) << s.headline << " / " << s.detail;
            EXPECT_TRUE(gameInstalled());
            continue;
        }
        EXPECT_EQ(s.phase, LauncherPhase::Error);
        EXPECT_EQ(s.headline, "The launcher could not update itself.");
        EXPECT_EQ(s.detail,
                  "Close the launcher and open it again. If this keeps happening, download the "
                  "launcher again.");
        EXPECT_FALSE(s.canRetry);
        EXPECT_TRUE(inLog("[ERROR] The launcher could not update itself. Close the launcher"));
        // No second hand-over: nothing downloaded, staged or started, and no game update.
        EXPECT_FALSE(test::fileExists(stagedLauncher));
        EXPECT_FALSE(test::fileExists(updaterPath + ".report"));
        EXPECT_EQ(test::readText(launcherPath), kLauncherOne);
        EXPECT_FALSE(gameInstalled());
    }
    // Across every case, the published launcher is never downloaded.
    EXPECT_EQ(server.requestCount("/stable/files/" + launcherExecutableName()), 0u);
}

// Each case stops the run before any hand-over. The tests check that the error is logged, that
// retry is offered, and that the launcher, the updater where it still is a file, and the game are
// all unchanged.
TEST_F(SelfUpdateTest, FailuresBeforeTheHandOverChangeNothingAndOfferARetry) {
    struct Case {
        const char* name;
        // Prepares the service and the install folder for the failure.
        std::function<void()> prepare;
        const char* headline;
        std::string detail;
        UpdateServiceState serviceState;
    };
    // Root may rename any file, but no one can put a file where a folder with content stands.
    const auto blockWithFolder = [](const std::string& path) {
        test::writeText(path + "/note.txt", "in the way");
    };
    const Case cases[] = {
        {"rejected signature",
         [&] {
             test::publishLauncher(server, {{launcherExecutableName(), kLauncherTwo}});
             // The signature is genuine but belongs to other bytes. The manifest is rejected and
             // the service state becomes SecurityCheckFailed.
             server.serve("/stable/launcher-manifest.json.sig",
                          {.body = test::signWithDevelopmentKey("another document")});
         },
         "The launcher update failed its security check.", "Nothing was changed. Try again later.",
         UpdateServiceState::SecurityCheckFailed},
        {"downloaded launcher with the wrong hash",
         [&] {
             test::publishLauncher(server, {{launcherExecutableName(), kLauncherTwo}});
             // The file that arrives does not match the hash in the manifest. The service was
             // reached, so the state stays Connected.
             server.serve("/stable/files/" + launcherExecutableName(),
                          {.body = "launcher build X"});
         },
         "The launcher update could not be downloaded.", "Nothing was changed. Try again.",
         UpdateServiceState::Connected},
        {"updater that cannot be moved aside",
         [&] {
             test::publishLauncher(server, {{updaterExecutableName(), "updater build 2"}});
             // A folder at the ".old" path stops the current updater from being moved aside, so
             // the new one is never placed.
             blockWithFolder(oldUpdater);
         },
         "The launcher update could not be installed.",
         updaterExecutableName() + " is in use. Try again.", UpdateServiceState::Connected},
        {"new updater that cannot be placed",
         [&] {
             test::publishLauncher(server, {{updaterExecutableName(), "updater build 2"}});
             // The updater file is removed and a folder put in its place, so the new updater
             // cannot be written there.
             std::filesystem::remove(pathFromUtf8(updaterPath));
             blockWithFolder(updaterPath);
         },
         "The launcher update could not be installed.", "The previous updater was kept. Try again.",
         UpdateServiceState::Connected},
        {"launcher that cannot be staged",
         [&] {
             test::publishLauncher(server, {{launcherExecutableName(), kLauncherTwo}});
             blockWithFolder(stagedLauncher);
         },
         "The launcher update could not be prepared.", "Nothing was changed. Try again.",
         UpdateServiceState::Connected},
        {"updater missing",
         [&] {
             test::publishLauncher(server, {{launcherExecutableName(), kLauncherTwo}});
             // Only the launcher differs, so nothing supplies an updater and the hand-over has
             // nothing to start.
             std::filesystem::remove(pathFromUtf8(updaterPath));
         },
         "The launcher update could not start.",
         updaterExecutableName() + " is missing or blocked. Use the full installer.",
         UpdateServiceState::Connected},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useInstall("install " + std::to_string(++n));
        c.prepare();
        // This is read after prepare, because two cases remove the updater. Its content is
        // compared only where it is still a file.
        const bool updaterWasFile = os::isRegularFile(updaterPath);

        const LauncherSnapshot s = run();
        EXPECT_EQ(s.phase, LauncherPhase::Error);
        EXPECT_EQ(s.headline, c.headline);
        EXPECT_EQ(s.detail, c.detail);
        EXPECT_TRUE(s.canRetry);
        EXPECT_FALSE(s.closeRequested);
        EXPECT_EQ(s.serviceState, c.serviceState);
        // The log line is the headline and the detail joined by one space, exactly as shown to the
        // player.
        EXPECT_TRUE(inLog(std::string("[ERROR] ") + c.headline + " " + c.detail)) << installLog();
        EXPECT_FALSE(inLog("handing over"));
        EXPECT_FALSE(gameInstalled());
        EXPECT_EQ(test::readText(launcherPath), kLauncherOne);
        if (updaterWasFile) {
            EXPECT_EQ(test::readText(updaterPath), kUpdaterOne);
        }
        // isRegularFile is used because in one case a blocking folder stands at the staging path.
        EXPECT_FALSE(os::isRegularFile(stagedLauncher));
    }
    // No failing case reaches the game update.
    EXPECT_EQ(server.requestCount("/stable/manifest.json"), 0u);
}

}  // namespace
}  // namespace qm
