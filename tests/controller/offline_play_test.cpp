/*
 * Tests offline play, which lets the game start when the update service cannot be used, but only
 * if the install folder checks out against a saved, signed manifest. SetUp builds that state: it
 * writes a small release into the install folder, then saves the manifest text and its
 * development-key signature into the launcher's state paths. Each test calls play, which runs
 * playOffline and returns a copy of the snapshot. The tests then check the phase, texts, flags and
 * log lines. They also check that a player data file that differs from its listed copy blocks
 * nothing and is never overwritten.
 */
#include "launcher/controller/offline_play.h"

#include <gtest/gtest.h>

#include "controller/update_fixture.h"
#include "launcher/core/file_io.h"
#include "launcher/core/state_paths.h"

namespace qm {
namespace {

// An install folder that matches a saved manifest, as a good update run leaves it.
class OfflinePlayTest : public test::UpdateFixture {
  public:
    // The order matters: initialize must run before prepare, because prepare writes to paths taken
    // from app.config. The settings test later clears allowPlayWhenUpdateServiceUnavailable, so
    // after SetUp offline play is on.
    void SetUp() override {
        UpdateFixture::SetUp();
        writeConfig(true);
        initialize(app);
        prepare();
    }
    // Rebuilds the whole verified state from release.files. The table test calls it again before
    // every case, so one case's damage never reaches the next.
    void prepare() {
        // saved_accounts.qmg is listed with the publisher's content, which the manifest then
        // records. The file on disk is then replaced with different bytes.
        release.files = {{test::clientName(), "client"},
                         {"data/a.dat", "alpha"},
                         {"saved_accounts.qmg", "the publisher's copy"}};
        for (const auto& [path, content] : release.files) {
            test::writeText(dir.file(path), content);
        }
        // The player's own data differs from the listed copy.
        test::writeText(dir.file("saved_accounts.qmg"), "the player's accounts");
        // Kept as a member so a case can append to the exact signed text or rebuild and re-sign
        // it.
        manifest = test::manifestText(release);
        ASSERT_TRUE(writeFileAtomic(installedManifestPath(app.config), manifest));
        ASSERT_TRUE(writeFileAtomic(installedManifestSignaturePath(app.config),
                                    test::signWithDevelopmentKey(manifest)));
    }

    // playOffline only changes app's snapshot, so the copy taken right after it is the result
    // under test.
    LauncherSnapshot play(UpdateServiceState state, const std::string& reason) {
        playOffline(app, state, reason);
        return app.copySnapshot();
    }

    test::Release release;
    std::string manifest;
    LauncherApp app;
};

TEST_F(OfflinePlayTest, AVerifiedInstallationMayBePlayed) {
    const LauncherSnapshot s = play(UpdateServiceState::Unavailable, "Could not connect");
    EXPECT_EQ(s.phase, LauncherPhase::ReadyOffline);
    EXPECT_EQ(s.headline, "Ready to play - updates could not be checked.");
    EXPECT_EQ(s.detail, "Your installed files were verified. The launcher checks again next time.");
    EXPECT_TRUE(s.canPlay);
    EXPECT_FALSE(s.canRetry);
    EXPECT_EQ(s.serviceState, UpdateServiceState::Unavailable);
    // The warning line is built from the service state's text followed by the reason passed to
    // play.
    EXPECT_TRUE(logged("[WARN] The update service is unavailable. Could not connect"));
    EXPECT_TRUE(
        logged("[INFO] Offline play allowed: installation verified against the saved manifest"));
    // A differing player file does not stop play, and it is not replaced with the listed copy.
    EXPECT_EQ(test::readText(dir.file("saved_accounts.qmg")), "the player's accounts");
}

// For NotConfigured, the given reason plus a full stop takes the place of the "files were
// verified" detail.
TEST_F(OfflinePlayTest, NotConfiguredNamesTheProblem) {
    const LauncherSnapshot s =
        play(UpdateServiceState::NotConfigured, "Update address missing: update.baseUrl is empty");
    EXPECT_EQ(s.phase, LauncherPhase::ReadyOffline);
    EXPECT_EQ(s.serviceState, UpdateServiceState::NotConfigured);
    EXPECT_EQ(s.detail, "Update address missing: update.baseUrl is empty.");
}

// Each case breaks one part of the verified state, and each must end in Error with a retry and no
// play. A damaged manifest and a changed game file get different detail texts.
TEST_F(OfflinePlayTest, RefusesWhatItCannotProve) {
    const std::string notVerified =
        "This installation has not been verified by the launcher yet, so it cannot start without "
        "the update service.";
    const std::string oneDamaged =
        "1 game files are missing or damaged; they can be restored when the update service is "
        "back.";
    struct Case {
        const char* name;
        std::function<void(OfflinePlayTest&)> change;
        std::string detail;
        const char* logLine;  // empty: none expected
    };
    const Case cases[] = {
        {"no saved manifest",
         [](OfflinePlayTest& t) { removePathTree(installedManifestPath(t.app.config)); },
         notVerified, "[WARN] Offline play refused: no saved manifest"},
        {"signature deleted",
         [](OfflinePlayTest& t) { removePathTree(installedManifestSignaturePath(t.app.config)); },
         notVerified, "[WARN] Offline play refused: saved manifest signature rejected"},
        {"saved manifest edited",
         [](OfflinePlayTest& t) {
             // A single appended space changes the signed bytes, so the saved signature no longer
             // fits. This logs the same line as a missing signature.
             writeFileAtomic(installedManifestPath(t.app.config), t.manifest + " ");
         },
         notVerified, "[WARN] Offline play refused: saved manifest signature rejected"},
        {"one changed file",
         [](OfflinePlayTest& t) { test::writeText(t.dir.file("data/a.dat"), "ALPHA!"); },
         oneDamaged, ""},
        {"client missing",
         [](OfflinePlayTest& t) {
             // Listed nowhere else: the manifest without the client still counts it missing.
             t.release.files.erase(test::clientName());
             // The new manifest is signed again, so its signature passes and only the file check
             // can refuse.
             t.manifest = test::manifestText(t.release);
             writeFileAtomic(installedManifestPath(t.app.config), t.manifest);
             writeFileAtomic(installedManifestSignaturePath(t.app.config),
                             test::signWithDevelopmentKey(t.manifest));
             removePathTree(t.dir.file(test::clientName()));
         },
         "0 game files are missing or damaged; they can be restored when the update service is "
         "back.",
         ""},
    };
    // All cases share one fixture and one app, so prepare below is what returns each case to a
    // verified folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare();
        c.change(*this);
        // The reason given here never shows up in the refusal detail. Only the two fixed texts are
        // expected.
        const LauncherSnapshot s = play(UpdateServiceState::Unavailable, "HTTP status 503");
        EXPECT_EQ(s.phase, LauncherPhase::Error);
        EXPECT_EQ(s.headline, "The update service is unavailable.");
        EXPECT_EQ(s.detail, c.detail);
        EXPECT_FALSE(s.canPlay);
        EXPECT_TRUE(s.canRetry);
        // The first character is checked because an empty logLine means no log line is expected.
        if (*c.logLine != '\0') {
            EXPECT_TRUE(logged(c.logLine)) << logText();
        }
        // Nothing is repaired offline.
        if (std::string(c.name) == "one changed file") {
            EXPECT_EQ(test::readText(dir.file("data/a.dat")), "ALPHA!");
        }
    }
}

// With the setting off, both states go straight to Error. The Unavailable detail ignores the
// reason, while the NotConfigured detail adds "(launcher.json)" to it.
TEST_F(OfflinePlayTest, DisabledByTheSettingsNothingIsChecked) {
    struct Case {
        UpdateServiceState state;
        const char* headline;
        const char* detail;
    };
    const Case cases[] = {
        {UpdateServiceState::Unavailable, "The update service is unavailable.",
         "Check your connection and try again."},
        {UpdateServiceState::NotConfigured, "The update service is not configured.",
         "Update address missing: update.baseUrl is empty (launcher.json)."},
    };
    app.config.allowPlayWhenUpdateServiceUnavailable = false;
    for (const Case& c : cases) {
        const LauncherSnapshot s = play(c.state, "Update address missing: update.baseUrl is empty");
        EXPECT_EQ(s.phase, LauncherPhase::Error);
        EXPECT_EQ(s.serviceState, c.state);
        EXPECT_EQ(s.headline, c.headline);
        EXPECT_EQ(s.detail, c.detail);
        EXPECT_TRUE(s.canRetry);
    }
    // No "Offline play" line at all means the saved manifest was never even checked.
    EXPECT_FALSE(logged("Offline play"));
}

}  // namespace
}  // namespace qm
