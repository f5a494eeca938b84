#include "launcher/install/game_removal.h"

#include <gtest/gtest.h>

#include "install/game_removal_fixture.h"
#include "launcher/core/names.h"

namespace qm {
namespace {

using test::GameRemovalFixture;
using Paths = std::vector<std::string>;

// What the updates placed goes, with the folders it leaves empty and the launcher's records;
// the player's files, player data the manifest happens to list, the launcher's programs and
// a folder where the list names a file all stay.
TEST_F(GameRemovalFixture, RemovesTheListedGameAndTheRecordsAndKeepsThePlayersFiles) {
    test::Release release;
    release.files = {{test::clientName(), "client"},
                     {"data/a.pak", "a"},
                     {"data/deep/er/b.pak", "b"},
                     {"maps/m.pak", "m"},
                     {"characterdata/hero.qmg", "the player's hero"},
                     {launcherExecutableName(), "launcher"}};
    install(release);
    writeRecords();
    // Listed as a file, but a folder of the player's is there now.
    test::writeText(dir.file("music/mine.ogg"), "player");
    release.files["music"] = "never placed";
    test::writeText(dir.file("launcher/state/installed-manifest.json"),
                    test::manifestText(release));
    test::writeText(dir.file("data/my.cfg"), "player");
    test::writeText(dir.file("screenshots/shot.png"), "player");
    test::writeText(dir.file("notes.txt"), "player");

    ASSERT_TRUE(remove()) << report.problem;
    EXPECT_EQ(report.removedFiles, 4u);
    EXPECT_TRUE(report.notRemoved.empty());
    EXPECT_EQ(existing({test::clientName(), "data/a.pak", "data/deep", "maps", "launcher",
                        "launcher.log", "launcher.log.old", "version.json"}),
              Paths{});
    EXPECT_EQ(existing({"data/my.cfg", "screenshots/shot.png", "notes.txt", "music/mine.ogg",
                        "characterdata/hero.qmg", launcherExecutableName(), "launcher.json"}),
              (Paths{"data/my.cfg", "screenshots/shot.png", "notes.txt", "music/mine.ogg",
                     "characterdata/hero.qmg", launcherExecutableName(), "launcher.json"}));
}

// An install that never finished an update has no game files to name: only the records go.
TEST_F(GameRemovalFixture, WithoutAnInstalledManifestOnlyTheRecordsGo) {
    writeRecords();
    test::writeText(dir.file("data/a.pak"), "unknown to the launcher");

    ASSERT_TRUE(remove()) << report.problem;
    EXPECT_EQ(report.removedFiles, 0u);
    EXPECT_EQ(existing({"launcher", "launcher.log", "version.json"}), Paths{});
    EXPECT_EQ(existing({"data/a.pak", "launcher.json"}), (Paths{"data/a.pak", "launcher.json"}));
}

// A list that cannot be read removes nothing, and keeps itself for another attempt.
TEST_F(GameRemovalFixture, AnUnreadableListRemovesNothing) {
    test::writeText(dir.file("data/a.pak"), "a");
    writeRecords();
    test::writeText(dir.file("launcher/state/installed-manifest.json"), "{\"files\": [");

    EXPECT_FALSE(remove());
    EXPECT_NE(report.problem.find("could not be read"), std::string::npos) << report.problem;
    EXPECT_EQ(report.removedFiles, 0u);
    EXPECT_EQ(existing({"data/a.pak", "launcher/state/installed-manifest.json",
                        "launcher/state/hashcache.txt", "launcher.log", "version.json"}),
              (Paths{"data/a.pak", "launcher/state/installed-manifest.json",
                     "launcher/state/hashcache.txt", "launcher.log", "version.json"}));
}

}  // namespace
}  // namespace qm
