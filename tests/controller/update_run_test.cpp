/*
 * Tests of the update run that drive a LauncherApp through runUpdate or startUpdateRun against a
 * local TestHttpServer publishing releases signed with the development key. Each test builds a
 * Release (usually versionOne or versionTwo), publishes it, writes launcher.json, initializes the
 * app and runs. It then checks the LauncherSnapshot (phase, headline, detail, service state,
 * canPlay and canRetry), the game files left in the install folder, the launcher log and the
 * server's request counts. Failure cases also check that the game files are left as they were
 * before the run. Some tests set a snapshot listener to act at a chosen phase, such as starting
 * the game during Downloading or planting a journal during Installing.
 */
#include "launcher/controller/update_run.h"

#include <gtest/gtest.h>

#include <functional>

#include "controller/update_fixture.h"
#include "install/install_fixture.h"
#include "launcher/controller/game_client.h"
#include "launcher/core/state_paths.h"
#include "launcher/install/update_journal.h"
#include "launcher/platform/files.h"
#include "launcher/platform/system.h"
#include "support/stand_in.h"

namespace qm {
namespace {

using test::Release;

// What a run leaves in the install folder, without the launcher's own files.
std::map<std::string, std::string> gameFiles(const std::string& root) {
    // The "launcher" folder is passed to readTree to be left out, and the launcher's own root
    // files are erased below. What remains maps path to content, so tests compare it directly with
    // a Release's files map.
    auto tree = test::readTree(root, {"launcher"});
    tree.erase("launcher.json");
    tree.erase("launcher.log");
    tree.erase("launcher.log.old");
    tree.erase("version.json");
    return tree;
}

// Four files: the client under its platform name, two small data files and a 70000-byte file. None
// is listed in executables, so all are published without "executable": true.
Release versionOne() {
    Release release;
    release.files = {{test::clientName(), "#!/bin/sh\necho client 1\n"},
                     {"data/a.dat", "alpha"},
                     {"data/b.dat", "beta"},
                     {"levels/big.pak", std::string(70000, 'm')}};
    return release;
}

// Compared with versionOne, b.dat is replaced, c.dat is added and a.dat is dropped and listed as
// removed. The client and big.pak keep their content, so moving from one to two gives 2 downloads
// and 1 removal.
Release versionTwo() {
    Release release = versionOne();
    release.version = "1.1.0";
    release.build = 2;
    release.files.erase("data/a.dat");
    release.removed = {"data/a.dat"};
    release.files["data/b.dat"] = "beta, second edition";
    release.files["data/c.dat"] = "gamma";
    return release;
}

// Adds one LauncherApp shared by each test, plus helpers that run it synchronously and install
// version one as a starting point.
class UpdateRunTest : public test::UpdateFixture {
  protected:
    // runUpdate returns only when the run has ended, so the copied snapshot holds the run's final
    // state.
    LauncherSnapshot run(bool repair = false) {
        runUpdate(app, repair);
        return app.copySnapshot();
    }
    // Allows offline play and asserts the install succeeded, so each test that calls this starts
    // from 1.0.0 installed and connected to `server`.
    void installVersionOne() {
        test::publish(server, versionOne());
        writeConfig(true);
        initialize(app);
        ASSERT_EQ(run().headline, "Update installed.");
    }

    LauncherApp app;
};

TEST_F(UpdateRunTest, FirstInstallIntoAnEmptyFolderRecordsWhatIsInstalled) {
    const Release release = versionOne();
    test::publish(server, release);
    writeConfig(false);
    initialize(app);

    // The first run downloads every manifest file into a folder that has none of them.
    const LauncherSnapshot s = run();
    EXPECT_EQ(s.phase, LauncherPhase::Ready);
    EXPECT_EQ(s.headline, "Update installed.");
    EXPECT_EQ(s.detail, "Version 1.0.0 (build 1)");
    EXPECT_TRUE(s.canPlay);
    EXPECT_FALSE(s.canRetry);
    EXPECT_EQ(s.serviceState, UpdateServiceState::Connected);
    EXPECT_EQ(s.availableVersion, "1.0.0");
    EXPECT_TRUE(s.hasInstalledVersion);
    EXPECT_EQ(s.installedVersion, "1.0.0");

    EXPECT_EQ(gameFiles(dir.path()), release.files);
    EXPECT_EQ(test::readText(installedManifestPath(app.config)), test::manifestText(release));
    EXPECT_TRUE(
        verifyManifestSignature(test::readText(installedManifestPath(app.config)),
                                test::readText(installedManifestSignaturePath(app.config))));
    EXPECT_NE(test::readText(dir.file("version.json")).find("\"1.0.0\""), std::string::npos);
    EXPECT_TRUE(test::readTree(stagingFolder(app.config)).empty());
    EXPECT_FALSE(test::fileExists(journalPath(app.config)));
    // 4 downloads are the four files of versionOne. Nothing was installed before, so there are no
    // removals.
    EXPECT_TRUE(logged("[INFO] Update plan: 4 downloads (")) << logText();
    EXPECT_TRUE(logged("), 0 removals")) << logText();
    EXPECT_TRUE(logged("[INFO] Update applied"));

    // Nothing to do the second time: no file is fetched again, the record is rewritten.
    const std::size_t fetches = server.requestCount("/stable/files/data/a.dat");
    // The count is taken before this run, so an equal count afterwards means a.dat was not
    // downloaded again.
    const LauncherSnapshot again = run();
    EXPECT_EQ(again.phase, LauncherPhase::Ready);
    EXPECT_EQ(again.headline, "Your game is up to date.");
    EXPECT_EQ(server.requestCount("/stable/files/data/a.dat"), fetches);
}

TEST_F(UpdateRunTest, UpdateReplacesAddsAndRemovesFiles) {
    installVersionOne();
    const Release next = versionTwo();
    test::publish(server, next);

    const LauncherSnapshot s = run();
    EXPECT_EQ(s.headline, "Update installed.");
    EXPECT_EQ(s.detail, "Version 1.1.0 (build 2)");
    EXPECT_EQ(gameFiles(dir.path()), next.files);
    EXPECT_TRUE(logged("[INFO] Update plan: 2 downloads (")) << logText();
    EXPECT_TRUE(logged("), 1 removals"));
    EXPECT_EQ(s.installedVersion, "1.1.0");
    EXPECT_EQ(s.installedBuild, 2);
}

// A channel whose manifests name an objects folder is read from there alone: its server here has
// no files/ paths at all, and release 2 replaces release 1 under the same file names.
TEST_F(UpdateRunTest, AChannelWithObjectsInstallsFromTheObjectsAlone) {
    // With objects set, servedPath places each file at objectPath("objects/", hash) and never
    // under files/. Any files/ request would therefore go unanswered.
    Release one = versionOne();
    one.objects = "objects/";
    test::publish(server, one);
    writeConfig(false);
    initialize(app);
    ASSERT_EQ(run().headline, "Update installed.");
    Release two = versionTwo();
    two.objects = "objects/";
    test::publish(server, two);

    const LauncherSnapshot s = run();
    EXPECT_EQ(s.headline, "Update installed.");
    EXPECT_EQ(s.detail, "Version 1.1.0 (build 2)");
    EXPECT_EQ(gameFiles(dir.path()), two.files);
    // rfind(prefix, 0) == 0 is a prefix test, counting every request made below /stable/objects/.
    std::size_t objects = 0;
    for (const test::RecordedRequest& request : server.requests()) {
        EXPECT_EQ(request.path.find("/files/"), std::string::npos) << request.path;
        objects += request.path.rfind("/stable/objects/", 0) == 0 ? 1 : 0;
    }
    // Worked count: release 1 fetches its 4 objects. Release 2 changes b.dat and adds c.dat, and
    // the unchanged files keep their hash, so 4 + 2 = 6.
    EXPECT_EQ(objects, one.files.size() + 2);  // release 2 changed one file and added one
}

TEST_F(UpdateRunTest, RepairRestoresADamagedFile) {
    installVersionOne();
    // Same size: only hashing finds it.
    test::writeText(dir.file("data/b.dat"), "BETA");

    // run(true) asks for a repair, which must hash the files because "BETA" and "beta" have the
    // same size.
    const LauncherSnapshot s = run(true);
    EXPECT_EQ(s.headline, "Update installed.");
    EXPECT_EQ(test::readText(dir.file("data/b.dat")), "beta");
    EXPECT_EQ(gameFiles(dir.path()), versionOne().files);
}

TEST_F(UpdateRunTest, LeavesAProtectedFileListedByTheManifestAlone) {
    Release release = versionOne();
    // The publisher's copy differs from the player's, so an ordinary update would replace it. The
    // test expects the player's file kept and the publisher's copy never requested.
    release.files["saved_accounts.qmg"] = "the publisher's copy";
    test::publish(server, release);
    test::writeText(dir.file("saved_accounts.qmg"), "the player's accounts");
    writeConfig(false);
    initialize(app);

    const LauncherSnapshot s = run();
    EXPECT_EQ(s.phase, LauncherPhase::Ready);
    EXPECT_EQ(test::readText(dir.file("saved_accounts.qmg")), "the player's accounts");
    EXPECT_EQ(server.requestCount("/stable/files/saved_accounts.qmg"), 0u);
}

// Only player data and launcher state may be left out. A signed game file that cannot be
// placed (here a name no file system takes) fails the run before anything changes and is named.
TEST_F(UpdateRunTest, AGameFileThatCannotBePlacedFailsTheRunAndIsNamed) {
    Release release = versionOne();
    // A 300-character file name inside data/. It is the only file that differs from versionOne.
    const std::string longName = "data/" + std::string(300, 'n') + ".dat";
    release.files[longName] = "cannot be placed";
    test::publish(server, release);
    writeConfig(false);
    initialize(app);

    const LauncherSnapshot s = run();
    EXPECT_EQ(s.phase, LauncherPhase::Error);
    EXPECT_EQ(s.headline, "The update could not be installed.");
    EXPECT_EQ(s.detail, displayPath(longName) +
                            " cannot be placed in the game folder (its name is longer than the "
                            "system allows). Nothing was changed.");
    EXPECT_TRUE(s.canRetry);
    EXPECT_FALSE(s.canPlay);
    // Not even the three placeable files are written, and no version.json is recorded. The failure
    // is found before any game file is placed.
    EXPECT_TRUE(gameFiles(dir.path()).empty());
    EXPECT_FALSE(test::fileExists(dir.file("version.json")));
}

TEST_F(UpdateRunTest, MaintenanceEndsTheRunBeforeTheManifest) {
    Release release = versionOne();
    // With a maintenance message, publish adds "maintenance": true and the message to
    // version.json. The headline then shows that message.
    release.maintenanceMessage = "Back at noon.";
    test::publish(server, release);
    writeConfig(false);
    initialize(app);

    const LauncherSnapshot s = run();
    EXPECT_EQ(s.phase, LauncherPhase::Maintenance);
    EXPECT_EQ(s.headline, "Back at noon.");
    EXPECT_EQ(s.detail, "Try again in a few minutes.");
    EXPECT_TRUE(s.canRetry);
    EXPECT_FALSE(s.canPlay);
    // The run stops after version.json, so the manifest is never requested.
    EXPECT_EQ(server.requestCount("/stable/manifest.json"), 0u);
    EXPECT_TRUE(gameFiles(dir.path()).empty());
}

TEST_F(UpdateRunTest, ATamperedManifestChangesNothing) {
    installVersionOne();
    const Release next = versionTwo();
    test::publish(server, next);
    // One byte changed after signing.
    std::string tampered = test::manifestText(next);
    // The first "1.1.0" in the text is the version field. Replacing it with a string of the same
    // length keeps the size, so only the signature check can find the change. The .sig published
    // above still signs the untampered text.
    tampered.replace(tampered.find("1.1.0"), 5, "1.1.1");
    server.serve("/stable/manifest.json", {.body = tampered});

    const LauncherSnapshot s = run();
    EXPECT_EQ(s.phase, LauncherPhase::Error);
    EXPECT_EQ(s.headline, "The update data failed its security check.");
    EXPECT_EQ(s.detail, "Nothing was changed. Try again later (manifest signature rejected).");
    EXPECT_EQ(s.serviceState, UpdateServiceState::SecurityCheckFailed);
    EXPECT_TRUE(s.canRetry);
    // Version one's files stay in place and nothing from version two is applied.
    EXPECT_EQ(gameFiles(dir.path()), versionOne().files);
}

// The service goes away after a good install; the offline policy decides.
TEST_F(UpdateRunTest, ServiceDownHandsOverToTheOfflinePolicy) {
    // Each case sets the offline policy and how the install is prepared before the service goes
    // away, together with the expected phase and messages.
    struct Case {
        const char* name;
        bool offlineAllowed;
        bool forgetManifest;
        bool damageFile;
        LauncherPhase phase;
        const char* headline;
        const char* detail;
    };
    const Case cases[] = {
        {"verified install", true, false, false, LauncherPhase::ReadyOffline,
         "Ready to play - updates could not be checked.",
         "Your installed files were verified. The launcher checks again next time."},
        {"no saved manifest", true, true, false, LauncherPhase::Error,
         "The update service is unavailable.",
         "This installation has not been verified by the launcher yet, so it cannot start "
         "without the update service."},
        {"one changed file", true, false, true, LauncherPhase::Error,
         "The update service is unavailable.",
         "1 game files are missing or damaged; they can be restored when the update service is "
         "back."},
        {"offline play off", false, false, false, LauncherPhase::Error,
         "The update service is unavailable.", "Check your connection and try again."},
    };
    // Each case gets its own install folder and server, so no state from one case reaches the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir install;
        test::TestHttpServer service;
        test::publish(service, versionOne());
        // Unlike writeConfig, these settings name no profile or channel. Only the base URL and the
        // offline policy are set.
        auto writeSettings = [&](const std::string& url) {
            test::writeText(install.file("launcher.json"),
                            "{\"update\":{\"baseUrl\":\"" + url +
                                "\"},\"policy\":{\"allowPlayWhenUpdateServiceUnavailable\":" +
                                (c.offlineAllowed ? "true" : "false") + "}}");
        };
        writeSettings(service.url("/"));
        {
            LauncherApp first;
            ASSERT_TRUE(first.initializeIn({"quillmere-update"}, install.folder()));
            runUpdate(first, false);
            ASSERT_EQ(first.copySnapshot().phase, LauncherPhase::Ready);
        }
        const std::string downUrl = service.url("/");
        // After the stop, nothing answers at the service's address, so the second run finds the
        // service unavailable.
        service.stop();
        if (c.forgetManifest) {
            // Without the saved manifest, the installation has no record to verify against. The
            // expected detail says it has not been verified yet.
            ASSERT_TRUE(removePathTree(install.file("launcher/state/installed-manifest.json")));
        }
        if (c.damageFile) {
            // "ALPHA!" is 6 bytes against 5 for "alpha", so the file counts as damaged. The case
            // expects the offline check to report it rather than restore it.
            test::writeText(install.file("data/a.dat"), "ALPHA!");
        }
        LauncherApp app2;
        ASSERT_TRUE(app2.initializeIn({"quillmere-update"}, install.folder()));
        runUpdate(app2, false);
        const LauncherSnapshot s = app2.copySnapshot();
        EXPECT_EQ(s.phase, c.phase);
        EXPECT_EQ(s.headline, c.headline);
        EXPECT_EQ(s.detail, c.detail);
        EXPECT_EQ(s.serviceState, UpdateServiceState::Unavailable);
        // Play is offered only when the offline check ends in ReadyOffline.
        EXPECT_EQ(s.canPlay, c.phase == LauncherPhase::ReadyOffline);
        EXPECT_EQ(test::readText(install.file("data/a.dat")), c.damageFile ? "ALPHA!" : "alpha");
        // Reopens the log with an empty path, as TearDown does, before this case's install folder
        // is destroyed at the end of the iteration.
        LauncherLog::instance().open("");
    }
}

// The damaged copy costs one retry pause (up to 2 s).
TEST_F(UpdateRunTest, WithTheBaseUrlDownTheRunCompletesFromTheMirrors) {
    test::TestHttpServer down;
    const std::string downUrl = down.url("/");
    const std::string downHost = "127.0.0.1:" + std::to_string(down.port());
    down.stop();
    const Release release = versionOne();
    // The first mirror serves one damaged file; the second has a good copy of everything.
    test::TestHttpServer damaged;
    test::publish(damaged, release);
    // Only b.dat is served damaged on the first mirror. The run is expected to fetch it from the
    // second mirror, which then becomes the host in use.
    damaged.serve("/stable/files/data/b.dat", {.body = "beta", .corruptAt = 1});
    test::publish(server, release);
    const std::string damagedHost = "127.0.0.1:" + std::to_string(damaged.port());
    const std::string goodHost = "127.0.0.1:" + std::to_string(server.port());
    test::writeText(dir.file("launcher.json"), "{\"update\":{\"baseUrl\":\"" + downUrl +
                                                   "\",\"mirrors\":[\"" + damaged.url("/") +
                                                   "\",\"" + server.url("/") + "\"]}}");
    initialize(app);

    const LauncherSnapshot s = run();
    EXPECT_EQ(s.headline, "Update installed.");
    EXPECT_EQ(gameFiles(dir.path()), release.files);
    // updateHost reports the host the run ended on, which is the good mirror, not the damaged one.
    EXPECT_EQ(s.updateHost, goodHost);
    EXPECT_TRUE(logged("[WARN] Update host " + downHost + " failed (")) << logText();
    EXPECT_TRUE(logged("[INFO] Update host in use: " + damagedHost)) << logText();
    EXPECT_TRUE(logged("[INFO] Update host in use: " + goodHost)) << logText();
    // The documents came from the first host that answered; the dead one was asked once.
    EXPECT_EQ(damaged.requestCount("/stable/manifest.json"), 1u);
    EXPECT_EQ(server.requestCount("/stable/manifest.json"), 0u);
}

TEST_F(UpdateRunTest, WithoutAnUpdateAddressTheOfflinePolicyExplainsTheSetting) {
    // An empty baseUrl and no mirrors: the run must explain the setting rather than contact
    // anything.
    writeConfig(false, "");
    initialize(app);
    const LauncherSnapshot s = run();
    EXPECT_EQ(s.phase, LauncherPhase::Error);
    EXPECT_EQ(s.serviceState, UpdateServiceState::NotConfigured);
    EXPECT_EQ(s.headline, "The update service is not configured.");
    EXPECT_EQ(s.detail, "Update address missing: update.baseUrl is empty (launcher.json).");
    EXPECT_TRUE(s.canRetry);
    // No request of any kind reaches the server.
    EXPECT_EQ(server.requests().size(), 0u);
}

// An install abandoned half-way (as by a crash) is undone before anything else is looked at:
// the file it had moved aside is back, so the run finds nothing to do.
TEST_F(UpdateRunTest, RollsBackAPendingJournalFirst) {
    installVersionOne();
    {
        // The transaction is scoped so it is destroyed before the run starts, as after a crash.
        UpdateTransaction transaction(app.config.installDir);
        InstallPlanItem removal;
        removal.action = InstallAction::Remove;
        removal.file.path = "data/a.dat";
        removal.targetPath = dir.file("data/a.dat");
        // After the first file operation done is 1 and the callback returns false, which is
        // expected to make applyInstallPlan fail after a.dat was moved but before the journal is
        // cleared.
        transaction.afterFileOperation = [](std::size_t done) { return done < 1; };
        std::string failedPath;
        std::string error;
        ASSERT_FALSE(applyInstallPlan(transaction, {removal}, failedPath, error));
    }
    ASSERT_TRUE(test::fileExists(journalPath(app.config)));
    ASSERT_FALSE(test::fileExists(dir.file("data/a.dat")));

    // Rolling back puts a.dat back, so version one is complete again and the run finds nothing to
    // do.
    const LauncherSnapshot s = run();
    EXPECT_TRUE(logged("[WARN] Found an interrupted update; rolling back")) << logText();
    EXPECT_EQ(s.headline, "Your game is up to date.");
    EXPECT_EQ(test::readText(dir.file("data/a.dat")), "alpha");
    EXPECT_FALSE(test::fileExists(journalPath(app.config)));
}

// The run waits while the client runs and goes on by itself once it has ended.
TEST_F(UpdateRunTest, WaitsWhileTheGameRuns) {
    test::publish(server, versionOne());
    writeConfig(false);
    initialize(app);
    const std::string client = app.config.clientPath;
    test::placeStandIn(client);
    std::string error;
    ASSERT_TRUE(startGameClient(client, app.config.installDir, error)) << error;
    test::StandInReport report;
    ASSERT_TRUE(test::waitForReport(client, report));

    // startUpdateRun runs in the background, so the test polls the snapshot instead of waiting for
    // a return.
    startUpdateRun(app, false);
    ASSERT_TRUE(test::eventually(
        [&] { return app.copySnapshot().phase == LauncherPhase::WaitingForGame; }));
    const LauncherSnapshot waiting = app.copySnapshot();
    EXPECT_EQ(waiting.headline, "Quillmere is open.");
    EXPECT_EQ(waiting.detail,
              "Close the game to check for updates. The launcher continues on its own.");
    EXPECT_TRUE(logged("[INFO] Client is running; waiting before checking for updates"));
    // Nothing is requested from the service while the run waits for the game.
    EXPECT_EQ(server.requestCount("/stable/version.json"), 0u);

    ASSERT_TRUE(test::stopStandIn(client, test::findProcess(client)));
    ASSERT_TRUE(test::eventually([&] { return !app.copySnapshot().busy; }));
    EXPECT_EQ(app.copySnapshot().phase, LauncherPhase::Ready);
    // Called after the run has ended. The stop test shows that repeated stops are accepted.
    stopUpdateRun(app);
}

// Each failure after verification ends the run with its own message and a retry, and leaves the
// installed version as it was. Every case starts from version one installed and meets version two.
TEST_F(UpdateRunTest, FailuresAfterVerificationChangeNothing) {
    struct Case {
        const char* name;
        // breakIt runs after version two is published and before the second run, damaging the
        // service or the install folder in one way.
        std::function<void(const test::TempDir&, test::TestHttpServer&)> breakIt;
        const char* headline;
        std::string detail;
        UpdateServiceState serviceState;
    };
    // Paths in the details as the player's system writes them.
    const std::string sep(1, os::kPathSeparator);
    const Case cases[] = {
        {"file missing on the service",
         [](const test::TempDir&, test::TestHttpServer& service) {
             service.serve("/stable/files/data/b.dat", {.status = 404});
         },
         "The download was interrupted.",
         "Your installed files were not changed. Try again - finished parts are kept and the "
         "download resumes.",
         UpdateServiceState::Unavailable},
        {"file damaged on the way",
         [](const test::TempDir&, test::TestHttpServer& service) {
             service.serve("/stable/files/data/b.dat",
                           {.body = versionTwo().files.at("data/b.dat"), .corruptAt = 3});
         },
         "A downloaded file was damaged.",
         "data" + sep +
             "b.dat did not match the update data after 3 attempts. Nothing was changed.",
         UpdateServiceState::Connected},
        {"staging folder blocked",
         [](const test::TempDir& install, test::TestHttpServer&) {
             // A plain file takes the place of the "data" folder inside the staging cache, so
             // staged downloads for data/ cannot be written.
             test::writeText(install.file("launcher/state/cache/data"), "not a folder");
         },
         "Could not write to the game folder.",
         "Check free disk space and permissions, then try again.", UpdateServiceState::Connected},
        // The new file's place is taken by a folder: b.dat, already replaced, is put back.
        {"new file cannot be placed",
         [](const test::TempDir& install, test::TestHttpServer&) {
             // A folder with a file in it occupies data/c.dat. The detail expects the already
             // replaced b.dat to be put back.
             test::writeText(install.file("data/c.dat/keep"), "in the way");
         },
         "The update could not be installed.",
         "data" + sep + "c.dat: cannot write the new file. The previous files were restored.",
         UpdateServiceState::Connected},
        {"pending journal unreadable",
         [](const test::TempDir& install, test::TestHttpServer&) {
             // A journal holding only this header line counts as unreadable. The run ends in the
             // Waiting service state before it contacts the service.
             test::writeText(install.file("launcher/state/update-journal.txt"), "QMJOURNAL 2\n");
         },
         "Files from an interrupted update could not be restored.",
         "Close programs that use the game folder and try again (update journal is unreadable).",
         UpdateServiceState::Waiting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir install;
        test::TestHttpServer service;
        test::publish(service, versionOne());
        // Only baseUrl is set, so the channel and offline policy take whatever values the launcher
        // gives when they are unset.
        test::writeSettingsFor(install, service);
        {
            LauncherApp first;
            ASSERT_TRUE(first.initializeIn({"quillmere-update"}, install.folder()));
            runUpdate(first, false);
            ASSERT_EQ(first.copySnapshot().headline, "Update installed.");
        }
        test::publish(service, versionTwo());
        c.breakIt(install, service);
        // Taken after breakIt, so files planted in the game folder, such as data/c.dat/keep, are
        // part of what must stay unchanged.
        const auto before = gameFiles(install.path());

        LauncherApp next;
        ASSERT_TRUE(next.initializeIn({"quillmere-update"}, install.folder()));
        runUpdate(next, false);
        const LauncherSnapshot s = next.copySnapshot();
        EXPECT_EQ(s.phase, LauncherPhase::Error);
        EXPECT_EQ(s.headline, c.headline);
        EXPECT_EQ(s.detail, c.detail);
        EXPECT_EQ(s.serviceState, c.serviceState);
        EXPECT_TRUE(s.canRetry);
        EXPECT_FALSE(s.canPlay);
        EXPECT_EQ(gameFiles(install.path()), before);
        // The installed version stays 1.0.0 in every case.
        EXPECT_EQ(s.installedVersion, "1.0.0");
        LauncherLog::instance().open("");
    }
}

// The game is started while the update downloads: the downloads finish, nothing is installed, and
// the next run installs what is staged without fetching it again.
TEST_F(UpdateRunTest, RefusesToInstallWhenTheGameWasOpenedDuringTheDownload) {
    Release one;
    one.files = {{"data/a.dat", "alpha"}, {"data/b.dat", "beta"}};
    test::publish(server, one);
    writeConfig(false);
    initialize(app);
    const std::string client = app.config.clientPath;
    test::placeStandIn(client);
    ASSERT_EQ(run().headline, "Update installed.");

    Release two = one;
    two.version = "2.0.0";
    two.files["data/b.dat"] = "beta, second edition";
    test::publish(server, two);
    bool started = false;
    // The listener runs on each snapshot change. `started` makes it start the game only once, at
    // the first Downloading snapshot.
    app.setSnapshotListener([&] {
        if (!started && app.copySnapshot().phase == LauncherPhase::Downloading) {
            started = true;
            std::string error;
            EXPECT_TRUE(startGameClient(client, app.config.installDir, error)) << error;
            test::StandInReport report;
            EXPECT_TRUE(test::waitForReport(client, report));
        }
    });
    const LauncherSnapshot s = run();
    app.setSnapshotListener(nullptr);
    ASSERT_TRUE(started);
    EXPECT_EQ(s.phase, LauncherPhase::Error);
    EXPECT_EQ(s.headline, "Quillmere was opened during the update.");
    EXPECT_EQ(s.detail, "Close the game and try again. Nothing was changed yet.");
    EXPECT_TRUE(s.canRetry);
    EXPECT_EQ(test::readText(dir.file("data/b.dat")), "beta");
    // The downloaded copy stays staged under the launcher's cache with a .qmtmp suffix while the
    // old b.dat is left in place.
    EXPECT_EQ(test::readText(dir.file("launcher/state/cache/data/b.dat.qmtmp")),
              "beta, second edition");
    // Two requests: one for version one's install and one for this download.
    EXPECT_EQ(server.requestCount("/stable/files/data/b.dat"), 2u);

    ASSERT_TRUE(test::stopStandIn(client, test::findProcess(client)));
    EXPECT_EQ(run().headline, "Update installed.");
    EXPECT_EQ(test::readText(dir.file("data/b.dat")), "beta, second edition");
    // Still two requests: the second run installs the staged copy without downloading it again.
    EXPECT_EQ(server.requestCount("/stable/files/data/b.dat"), 2u);
}

// An install that cannot undo what it found or did must not claim that the previous files were
// restored: here a journal it cannot read appears just as installing begins. The player is told
// what the next start will try again, and the journal stays for it.
TEST_F(UpdateRunTest, AnInstallWhoseRollbackFailsSaysTheFilesWereNotRestored) {
    installVersionOne();
    test::publish(server, versionTwo());
    const std::string journal = journalPath(app.config);
    app.setSnapshotListener([&] {
        // The journal is written once, at the first Installing snapshot when no journal is
        // present, so the install meets a journal it cannot read.
        if (app.copySnapshot().phase == LauncherPhase::Installing && !test::fileExists(journal)) {
            test::writeText(journal, "QMJOURNAL 2\n");
        }
    });
    const LauncherSnapshot s = run();
    app.setSnapshotListener(nullptr);
    EXPECT_EQ(s.phase, LauncherPhase::Error);
    EXPECT_EQ(s.headline, "Files from an interrupted update could not be restored.");
    EXPECT_EQ(s.detail,
              "Close programs that use the game folder and try again (update journal is "
              "unreadable).");
    EXPECT_TRUE(s.canRetry);
    // The unreadable journal is left exactly as written, for the next start to deal with.
    EXPECT_EQ(test::readText(journal), "QMJOURNAL 2\n");
    EXPECT_EQ(gameFiles(dir.path()), versionOne().files);
}

// The version document drips forever; a stop ends the run without an error and clears busy.
TEST_F(UpdateRunTest, StopDuringARunEndsSilently) {
    // 4096 bytes at one byte every 200 ms would take about 819 s, so the run stays in Checking
    // until it is stopped.
    server.serve("/stable/version.json", {.body = std::string(4096, ' '),
                                          .dripBytes = 1,
                                          .dripInterval = std::chrono::milliseconds(200)});
    writeConfig(false);
    initialize(app);
    bool listenerCalledAfterStop = false;
    bool stopped = false;
    // Records whether the listener is called at any time after the stop has been marked.
    app.setSnapshotListener([&] { listenerCalledAfterStop = stopped; });

    startUpdateRun(app, false);
    // Waiting for the request confirms the run is inside its version check before the second start
    // and the stop.
    ASSERT_TRUE(server.waitForRequests("/stable/version.json", 1));
    EXPECT_TRUE(app.copySnapshot().busy);
    // A second start while the run is active is ignored.
    startUpdateRun(app, true);

    stopUpdateRun(app);
    stopped = true;
    const LauncherSnapshot s = app.copySnapshot();
    EXPECT_FALSE(s.busy);
    EXPECT_FALSE(app.runActive.load());
    // The stop leaves the last phase and headline reached and does not record an error.
    EXPECT_EQ(s.phase, LauncherPhase::Checking);
    EXPECT_EQ(s.headline, "Checking for updates...");
    EXPECT_FALSE(logged("[ERROR]")) << logText();
    // A single request shows that the second start did not begin another run.
    EXPECT_EQ(server.requestCount("/stable/version.json"), 1u);

    // Idempotent, and the listener is gone.
    stopUpdateRun(app);
    // markRunFinished after the stop must not call the removed listener, which the flag checks
    // below.
    app.markRunFinished();
    EXPECT_FALSE(listenerCalledAfterStop);
}

}  // namespace
}  // namespace qm
