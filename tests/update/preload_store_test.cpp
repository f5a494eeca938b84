#include "launcher/update/preload_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "install/install_fixture.h"
#include "launcher/update/integrity.h"
#include "support/test_support.h"

namespace qm {
namespace {

std::string hashOf(const std::string& bytes) {
    std::string hash;
    sha256Hex(bytes, hash);
    return hash;
}

std::string hashOf(char c) {
    return hashOf(std::string(1, c));
}

ManifestFile file(const std::string& path, char content, std::uint64_t size = 1000) {
    ManifestFile f;
    f.path = path;
    f.size = size;
    f.sha256 = hashOf(content);
    return f;
}

// What the next release needs of an install: nothing for a file it already holds, the patch
// from the installed version when there is one, else the copy of fewest bytes; each object once.
TEST(PreloadStore, TheNextReleaseNeedsWhatTheInstallLacksAtTheLeastCost) {
    Manifest installed;
    installed.files = {file("same.dat", 'a'), file("patched.dat", 'b'), file("unpatched.dat", 'c')};

    Manifest upcoming;
    upcoming.files.push_back(file("same.dat", 'a'));
    ManifestFile patched = file("patched.dat", 'B');
    patched.zstdSize = 300;
    patched.zstdSha256 = hashOf('z');
    patched.patches = {{hashOf('x'), 5, hashOf('1')}, {hashOf('b'), 7, hashOf('2')}};
    upcoming.files.push_back(patched);
    ManifestFile unpatched = file("unpatched.dat", 'C');
    unpatched.patches = {{hashOf('x'), 5, hashOf('3')}};
    unpatched.zstdSize = 600;
    unpatched.zstdSha256 = hashOf('Z');
    unpatched.lzmaSize = 500;
    unpatched.lzmaSha256 = hashOf('L');
    upcoming.files.push_back(unpatched);
    // A copy larger than the file itself is not the cheapest.
    ManifestFile fresh = file("fresh.dat", 'F', 100);
    fresh.zstdSize = 120;
    fresh.zstdSha256 = hashOf('y');
    upcoming.files.push_back(fresh);
    // The same bytes under a second name are fetched once.
    upcoming.files.push_back(file("again.dat", 'F', 100));

    const std::vector<PreloadObject> objects = objectsToPreload(upcoming, installed);
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0].sha256, hashOf('2'));
    EXPECT_EQ(objects[0].size, 7u);
    EXPECT_EQ(objects[0].name, "patched.dat.patch");
    EXPECT_EQ(objects[1].sha256, hashOf('L'));
    EXPECT_EQ(objects[1].name, "unpatched.dat.lzma");
    EXPECT_EQ(objects[2].sha256, hashOf('F'));
    EXPECT_EQ(objects[2].name, "fresh.dat");
}

// A part becomes an object only when its bytes hash to its name; one that is complete but wrong
// goes, one still short is kept for resumption.
TEST(PreloadStore, CompletePartsAreKeptOnlyWhenTheirHashMatches) {
    test::TempDir dir;
    const std::string store = dir.file("preload");
    const std::string good(100, 'g');
    const std::string wrong(100, 'w');
    const std::vector<PreloadObject> objects = {
        {hashOf(good), 100, "good"},
        {hashOf(std::string(100, 'v')), 100, "wrong"},
        {hashOf(std::string(100, 's')), 100, "short"},
    };
    test::writeText(storedPartPath(store, objects[0].sha256), good);
    test::writeText(storedPartPath(store, objects[1].sha256), wrong);
    test::writeText(storedPartPath(store, objects[2].sha256), std::string(40, 's'));

    EXPECT_EQ(keepCompletedParts(store, objects), 140u);
    EXPECT_EQ(test::readText(storedObjectPath(store, objects[0].sha256)), good);
    EXPECT_FALSE(test::fileExists(storedPartPath(store, objects[0].sha256)));
    EXPECT_FALSE(test::fileExists(storedObjectPath(store, objects[1].sha256)));
    EXPECT_FALSE(test::fileExists(storedPartPath(store, objects[1].sha256)));
    EXPECT_TRUE(test::fileExists(storedPartPath(store, objects[2].sha256)));
}

TEST(PreloadStore, PruningKeepsOnlyObjectsAndPartsOfTheKeptHashes) {
    test::TempDir dir;
    const std::string store = dir.file("preload");
    const std::string kept = hashOf('k');
    const std::string keptPart = hashOf('p');
    const std::string dropped = hashOf('d');
    test::writeText(storedObjectPath(store, kept), "k");
    test::writeText(storedPartPath(store, keptPart), "p");
    test::writeText(storedObjectPath(store, dropped), "d");
    test::writeText(storedPartPath(store, dropped), "d");
    // Under the wrong folder, a stray name, a stray file at the top.
    test::writeText(store + "/00/" + kept, "k");
    test::writeText(storedObjectPath(store, kept) + ".tmp", "x");
    test::writeText(store + "/stray.txt", "x");

    pruneStore(store, {kept, keptPart});
    std::set<std::string> left;
    for (const auto& [path, bytes] : test::readTree(store)) {
        left.insert(path);
    }
    const std::set<std::string> expected = {kept.substr(0, 2) + "/" + kept,
                                            keptPart.substr(0, 2) + "/" + keptPart + ".part"};
    EXPECT_EQ(left, expected);
    EXPECT_FALSE(std::filesystem::exists(store + "/" + dropped.substr(0, 2)) &&
                 dropped.substr(0, 2) != kept.substr(0, 2) &&
                 dropped.substr(0, 2) != keptPart.substr(0, 2));
}

}  // namespace
}  // namespace qm
