#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "install/install_fixture.h"
#include "launcher/core/paths.h"
#include "launcher/install/install_plan.h"
#include "launcher/platform/text.h"

namespace qm {
namespace {

// The manifest path by which `relative` (inside `root`) is reached through its short name,
// as the system gives it; empty when the system gives none.
std::string shortAlias(const std::string& root, const std::string& relative) {
    const std::wstring full = os::utf8ToWide(joinPath(root, relative));
    wchar_t buffer[MAX_PATH];
    const DWORD n = ::GetShortPathNameW(full.c_str(), buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        return {};
    }
    const std::string shortPath = os::wideToUtf8(buffer);
    const std::size_t components = 1 + std::count(relative.begin(), relative.end(), '/');
    std::size_t start = shortPath.size();
    for (std::size_t found = 0; start > 0; --start) {
        if (shortPath[start - 1] == '\\' && ++found == components) {
            break;
        }
    }
    std::string alias = shortPath.substr(start);
    std::replace(alias.begin(), alias.end(), '\\', '/');
    return alias == relative ? std::string() : alias;
}

// A signed but faulty manifest that names the settings, player data or a plain game file by
// its short (8.3) alias is refused: protection is decided on the name on disk, and the game
// file cannot be placed. Wine gives every
// long name a short alias, as Windows does on a volume with 8.3 names.
TEST(InstallPlanWin32, ShortAliasesOfExistingFilesAreRefused) {
    test::TempDir install;
    test::LogCapture log;
    test::writeTree(install.path(), {{"launcher.json", "{}"},
                                     {"characterdata/hero.bin", "the player's hero"},
                                     {"data/longer_name.dat", "a game file"}});
    const std::string settings = shortAlias(install.path(), "launcher.json");
    const std::string hero = shortAlias(install.path(), "characterdata/hero.bin");
    const std::string data = shortAlias(install.path(), "data/longer_name.dat");
    if (settings.empty() || hero.empty() || data.empty()) {
        GTEST_SKIP() << "this file system gives no short names";
    }

    Manifest manifest;
    manifest.files = {test::entryFor(settings, "{\"replaced\":true}"),
                      test::entryFor(hero, "another hero"), test::entryFor(data, "changed")};
    manifest.removed = {settings, hero};
    std::vector<InstallPlanItem> plan;
    std::vector<std::string> skipped;
    std::vector<UnplaceableFile> unplaceable;
    // The game file's alias cannot be placed without writing over the file of the long name.
    ASSERT_EQ(test::planWithoutCache(install.path(), manifest, plan, skipped, &unplaceable),
              kPlanUnplaceable);
    EXPECT_TRUE(plan.empty());
    EXPECT_EQ(skipped, (std::vector<std::string>{settings, hero, settings, hero}));
    EXPECT_EQ(test::pathsOf(unplaceable), (std::vector<std::string>{data}));
    for (const std::string& path : {settings, hero}) {
        EXPECT_TRUE(log.contains("[WARN] Manifest entry ignored (player data / launcher state): " +
                                 displayPath(path)))
            << path;
    }
    EXPECT_TRUE(log.contains("[ERROR] Game file cannot be placed (it is a short name of " +
                             displayPath("data/longer_name.dat") + "): " + displayPath(data)))
        << log.text();
}

}  // namespace
}  // namespace qm
