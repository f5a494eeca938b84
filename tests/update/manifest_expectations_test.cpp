#include "launcher/update/manifest_expectations.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "launcher/core/config.h"
#include "launcher/core/state_paths.h"
#include "support/test_support.h"

namespace qm {
namespace {

// The installed build that a network manifest may not go below comes from the stored manifest,
// else from version.json, and only from a record of the channel the launcher follows.
TEST(ManifestExpectations, TakeTheInstalledBuildFromTheRecordOfTheConfiguredChannel) {
    struct Case {
        const char* name;
        std::optional<std::string> installedManifest;
        std::optional<std::string> versionRecord;
        std::optional<std::int32_t> build;
    };
    const Case cases[] = {
        {"nothing installed", std::nullopt, std::nullopt, std::nullopt},
        {"stored manifest first", R"({"build":7,"channel":"stable","files":[]})",
         R"({"build":3,"channel":"stable","version":"1.0"})", 7},
        {"version record without a stored manifest", std::nullopt,
         R"({"build":3,"channel":"stable","version":"1.0"})", 3},
        {"unreadable stored manifest", "{broken", R"({"build":3,"channel":"stable","version":"1"})",
         3},
        {"stored manifest of another channel", R"({"build":700,"channel":"beta"})",
         R"({"build":3,"channel":"stable","version":"1.0"})", 3},
        {"both of another channel", R"({"build":700,"channel":"beta"})",
         R"({"build":700,"channel":"beta","version":"1.0"})", std::nullopt},
        // Both documents default the channel to "stable".
        {"no channel named", R"({"build":9})", std::nullopt, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        LauncherConfig config;
        config.installDir = dir.folder();
        config.channel = "stable";
        if (c.installedManifest) {
            test::writeText(installedManifestPath(config), *c.installedManifest);
        }
        if (c.versionRecord) {
            test::writeText(dir.file("version.json"), *c.versionRecord);
        }
        const ManifestExpectations expected = expectationsFor(config, 1234);
        EXPECT_EQ(expected.installedBuild, c.build);
        EXPECT_EQ(expected.channel, "stable");
        EXPECT_EQ(expected.nowUtcSeconds, 1234);
    }
}

// "expires" is kept as written; a value that is not a time refuses the manifest instead of being
// ignored, and no "expires" at all never does.
TEST(ManifestExpectations, AnExpiryThatIsNotATimeRefusesTheManifest) {
    const std::string files =
        R"("files":[{"path":"a.dat","size":0,"sha256":")" + std::string(64, 'a') + R"("}])";
    struct Case {
        const char* expires;  // the member as JSON, or empty for none
        bool accepted;
    };
    const Case cases[] = {
        {"", true},
        {R"("expires":"2026-03-01T12:00:00Z",)", true},
        {R"("expires":1772366400,)", false},
        {R"("expires":null,)", false},
        {R"("expires":"",)", false},
        {R"("expires":"next week",)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expires);
        Manifest manifest;
        std::string error;
        ASSERT_TRUE(parseManifest("{" + std::string(c.expires) + files + "}", manifest, error))
            << error;
        ManifestExpectations expected;
        expected.channel = "stable";
        expected.nowUtcSeconds = 1772366400;  // 2026-03-01T12:00:00Z
        std::string reason;
        std::string logDetail;
        EXPECT_EQ(meetsExpectations(manifest, expected, reason, logDetail), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(reason, "the update data has an unreadable expiry date");
        }
    }
}

}  // namespace
}  // namespace qm
