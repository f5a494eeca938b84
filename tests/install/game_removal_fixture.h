#pragma once
// An install folder as an uninstaller finds it: launcher.json, the launcher's records, and an
// installed manifest that lists some of the files on disk.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/update_fixture.h"
#include "launcher/core/config.h"
#include "launcher/install/game_removal.h"
#include "support/test_support.h"

namespace qm::test {

class GameRemovalFixture : public ::testing::Test {
  public:
    void SetUp() override { writeText(dir.file("launcher.json"), "{}"); }

    // Writes each listed file with its content and records the list as installed.
    void install(const Release& release) {
        for (const auto& [path, content] : release.files) {
            writeText(dir.file(path), content);
        }
        writeText(dir.file("launcher/state/installed-manifest.json"), manifestText(release));
        writeText(dir.file("launcher/state/installed-manifest.json.sig"), "signature");
    }

    // The launcher's records beside the manifest.
    void writeRecords() {
        writeText(dir.file("launcher/state/hashcache.txt"), "cache");
        writeText(dir.file("launcher/state/backup/tx/old.pak"), "backup");
        writeText(dir.file("launcher.log"), "log");
        writeText(dir.file("launcher.log.old"), "older log");
        writeText(dir.file("version.json"), "{\"version\":\"1.0.0\",\"build\":1}");
    }

    bool remove() {
        LauncherConfig config;
        loadLauncherConfig(config, dir.folder());
        return removeInstalledGame(config, report);
    }

    std::vector<std::string> existing(const std::vector<std::string>& paths) const {
        std::vector<std::string> found;
        for (const std::string& path : paths) {
            if (fileExists(dir.file(path))) {
                found.push_back(path);
            }
        }
        return found;
    }

    TempDir dir;
    GameRemovalReport report;
};

}  // namespace qm::test
