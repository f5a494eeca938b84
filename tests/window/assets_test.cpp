// Where the window's images are found and the images the build ships.

#include <gtest/gtest.h>

#include "launcher/core/paths.h"
#include "launcher/platform/canvas.h"
#include "launcher/window/assets.h"
#include "support/test_support.h"
#include "window/paint_support.h"

namespace qm {
namespace {

// Walks findAssetPathIn through its candidate folders. It returns the empty string while no
// candidate exists. A file in install/launcher/assets is preferred over one in bin/assets. A file
// in bin/launcher is also preferred over one in bin/assets. A folder with the asset's name is
// passed over.
TEST(AssetPathTest, CandidatesAreTriedInOrderAndFoldersAreSkipped) {
    test::TempDir dir;
    // Expected paths are built with joinPath, so they have the same separators as the paths the
    // search returns.
    auto native = [&](const std::string& relative) { return joinPath(dir.path(), relative); };
    const std::string exeFolder = dir.file("install/bin");
    ASSERT_TRUE(ensureDirectory(exeFolder));
    // The executable folder exists but holds no candidate, so nothing is found.
    EXPECT_EQ(findAssetPathIn(exeFolder, "art.png"), "");

    const std::string beside = dir.file("install/bin/assets/art.png");
    test::writeText(beside, "x");
    EXPECT_EQ(findAssetPathIn(exeFolder, "art.png"), native("install/bin/assets/art.png"));

    const std::string sourceTree = dir.file("install/launcher/assets/art.png");
    test::writeText(sourceTree, "x");
    // Once both copies exist, the one in the source tree two levels up wins, so it comes earlier
    // in the order than bin/assets.
    EXPECT_EQ(findAssetPathIn(exeFolder, "art.png"), native("install/launcher/assets/art.png"));

    // A folder of that name does not count.
    ASSERT_TRUE(ensureDirectory(dir.file("install/bin/launcher/art.png")));
    // The folder at bin/launcher/art.png must not win, so the result is still the source-tree
    // file.
    EXPECT_EQ(findAssetPathIn(exeFolder, "art.png"), native("install/launcher/assets/art.png"));

    const std::string first = dir.file("install/bin/launcher/launcher_logo.png");
    test::writeText(first, "x");
    test::writeText(dir.file("install/bin/assets/launcher_logo.png"), "x");
    // With both bin/launcher and bin/assets holding the logo, bin/launcher wins.
    EXPECT_EQ(findAssetPathIn(exeFolder, "launcher_logo.png"),
              native("install/bin/launcher/launcher_logo.png"));
    // With an empty executable folder the search yields the empty string.
    EXPECT_EQ(findAssetPathIn("", "art.png"), "");
}

// An undecodable file, a missing file, an empty path and an unknown asset name each load as an
// empty image rather than failing some other way.
TEST(AssetLoadTest, UnreadableOrMissingFilesGiveNoImage) {
    test::TempDir dir;
    const std::string notPng = dir.file("art.png");
    test::writeText(notPng, "not a picture");
    EXPECT_TRUE(loadAssetFile(notPng).empty());
    EXPECT_TRUE(loadAssetFile(dir.file("missing.png")).empty());
    EXPECT_TRUE(loadAssetFile("").empty());
    EXPECT_TRUE(loadAsset("no-such-asset.png").empty());
}

// Needs a build that can load images and the real assets copied beside the test program. The sizes
// are the shipped files' own, and are also what DrawingResources::loadImages reports.
TEST(AssetLoadTest, ShippedImagesHaveTheirSizesAndTransparency) {
    if (!os::canvasAvailable()) {
        GTEST_SKIP() << "this build cannot load images yet";
    }
    ASSERT_NE(findAssetPath(kArtFileName), "") << "assets are copied beside the test program";
    DrawingResources resources;
    resources.loadImages();
    ASSERT_EQ(resources.art.width, 480);
    ASSERT_EQ(resources.art.height, 280);
    ASSERT_EQ(resources.logo.width, 314);
    ASSERT_EQ(resources.logo.height, 130);

    // The alpha byte is the top eight bits of each ARGB pixel, so every art pixel must have 0xFF
    // there.
    for (std::uint32_t p : resources.art.pixels) {
        ASSERT_EQ(p >> 24, 0xFFu) << "the art is opaque";
    }
    int clear = 0;
    int opaque = 0;
    for (std::uint32_t p : resources.logo.pixels) {
        clear += (p >> 24) == 0;
        opaque += (p >> 24) == 0xFF;
    }
    // The logo has 314 * 130 = 40820 pixels. More than 10205 must be fully clear, and more than
    // 4082 fully opaque, with the top-left corner clear.
    EXPECT_EQ(resources.logo.pixel(0, 0) >> 24, 0u);
    EXPECT_GT(clear, 314 * 130 / 4);
    EXPECT_GT(opaque, 314 * 130 / 10);

    // Fonts are created first, so that release can be seen emptying all three resources and not
    // just the images.
    resources.fonts.create(1.0);
    resources.release();
    EXPECT_TRUE(resources.art.empty());
    EXPECT_TRUE(resources.logo.empty());
    EXPECT_TRUE(resources.fonts.empty());
}

}  // namespace
}  // namespace qm
