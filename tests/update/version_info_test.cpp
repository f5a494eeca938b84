/*
 * Checks how a JSON value becomes a VersionInfo, how the installed version is written and read,
 * and how loading it updates the app's snapshot. parseVersionInfo needs an object with a string
 * version and keeps defaults for keys of other types. writeInstalledVersion stores only version,
 * build, protocolBuild and channel. loadInstalledVersion reads the install folder's version.json
 * into the snapshot.
 */
#include "launcher/update/version_info.h"

#include <gtest/gtest.h>

#include "launcher/core/json.h"
#include "launcher/core/launcher_app.h"
#include "support/test_support.h"

namespace qm {
namespace {

// Text that is not JSON fails the test on its own, so a false return only means parseVersionInfo
// refused the value.
bool parseText(const std::string& text, VersionInfo& out) {
    JsonValue value;
    if (!parseJson(text, value)) {
        ADD_FAILURE() << "not JSON: " << text;
        return false;
    }
    return parseVersionInfo(value, out);
}

TEST(VersionInfo, MapsKeysAndKeepsDefaultsForOtherTypes) {
    struct Case {
        const char* json;
        VersionInfo expected;
    };
    const auto make = [](std::string version, std::int32_t build, std::int32_t protocolBuild,
                         std::string channel, bool maintenance, std::string message) {
        VersionInfo v;
        v.version = std::move(version);
        v.build = build;
        v.protocolBuild = protocolBuild;
        v.channel = std::move(channel);
        v.maintenance = maintenance;
        v.maintenanceMessage = std::move(message);
        return v;
    };
    // The defaults are build 0, protocolBuild 1524, channel stable, no maintenance and an empty
    // message. A fractional build is cut, 12.9 to 12, and negative numbers stay. A value of the
    // wrong type (a string, null, a number or 1) keeps its default, unknown keys are ignored, and
    // an empty version is accepted.
    const Case cases[] = {
        {R"({"version":"1.2.0"})", make("1.2.0", 0, 1524, "stable", false, "")},
        {R"({"version":""})", make("", 0, 1524, "stable", false, "")},
        {R"({"version":"2","build":12.9,"protocolBuild":-3,"channel":"beta",
             "maintenance":true,"maintenanceMessage":"Back soon.","extra":[1]})",
         make("2", 12, -3, "beta", true, "Back soon.")},
        {R"({"version":"3","build":"12","protocolBuild":null,"channel":5,
             "maintenance":1,"maintenanceMessage":false})",
         make("3", 0, 1524, "stable", false, "")},
        {R"({"version":"4","build":-3,"maintenance":false})",
         make("4", -3, 1524, "stable", false, "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        VersionInfo info;
        ASSERT_TRUE(parseText(c.json, info));
        EXPECT_EQ(info.version, c.expected.version);
        EXPECT_EQ(info.build, c.expected.build);
        EXPECT_EQ(info.protocolBuild, c.expected.protocolBuild);
        EXPECT_EQ(info.channel, c.expected.channel);
        EXPECT_EQ(info.maintenance, c.expected.maintenance);
        EXPECT_EQ(info.maintenanceMessage, c.expected.maintenanceMessage);
    }
}

TEST(VersionInfo, RejectsNonObjectsAndMissingStringVersion) {
    // A top-level array or string, a numeric version and a missing version all fail.
    for (const char* json : {R"({"version":1})", R"(["1.0"])", R"({"build":3})", R"("1.0")"}) {
        SCOPED_TRACE(json);
        VersionInfo info;
        EXPECT_FALSE(parseText(json, info));
    }
}

TEST(InstalledVersion, WritesFourKeysInOrderAndReadsThemBack) {
    test::TempDir dir;
    VersionInfo info;
    info.version = "2.1.0";
    info.build = 4711;
    info.protocolBuild = 1600;
    info.channel = "beta";
    info.maintenance = true;
    info.maintenanceMessage = "never stored";
    const std::string path = dir.file("version.json");
    ASSERT_TRUE(writeInstalledVersion(path, info));

    const std::string text = test::readText(path);
    // The key positions in the text show the order build, channel, protocolBuild, version, which
    // is alphabetical.
    const std::size_t build = text.find("\"build\"");
    const std::size_t channel = text.find("\"channel\"");
    const std::size_t protocol = text.find("\"protocolBuild\"");
    const std::size_t version = text.find("\"version\"");
    ASSERT_NE(version, std::string::npos) << text;
    EXPECT_LT(build, channel);
    EXPECT_LT(channel, protocol);
    EXPECT_LT(protocol, version);
    // The maintenance fields are not stored, so reading the file back gives maintenance false.
    EXPECT_EQ(text.find("maintenance"), std::string::npos) << text;

    VersionInfo back;
    ASSERT_TRUE(parseText(text, back));
    EXPECT_EQ(back.version, "2.1.0");
    EXPECT_EQ(back.build, 4711);
    EXPECT_EQ(back.protocolBuild, 1600);
    EXPECT_EQ(back.channel, "beta");
    EXPECT_FALSE(back.maintenance);
}

TEST(InstalledVersion, LoadSetsOrClearsTheSnapshotWithoutNotifying) {
    test::TempDir dir;
    LauncherApp app;
    app.config.installDir = dir.folder();
    int notified = 0;
    app.setSnapshotListener([&notified] { ++notified; });

    VersionInfo info;
    info.version = "1.9.3";
    info.build = 93;
    ASSERT_TRUE(writeInstalledVersion(dir.file("version.json"), info));
    loadInstalledVersion(app);
    LauncherSnapshot s = app.copySnapshot();
    EXPECT_TRUE(s.hasInstalledVersion);
    EXPECT_EQ(s.installedVersion, "1.9.3");
    EXPECT_EQ(s.installedBuild, 93);

    // Each unusable record clears what an earlier load showed.
    for (const char* broken : {"not json", R"({"version":7,"build":5})", ""}) {
        SCOPED_TRACE(broken);
        // A valid record is loaded first each time, so each clearing is seen from a set snapshot.
        // Not JSON, a numeric version and an empty file each clear it.
        ASSERT_TRUE(writeInstalledVersion(dir.file("version.json"), info));
        loadInstalledVersion(app);
        ASSERT_TRUE(app.copySnapshot().hasInstalledVersion);

        test::writeText(dir.file("version.json"), broken);
        loadInstalledVersion(app);
        s = app.copySnapshot();
        EXPECT_FALSE(s.hasInstalledVersion);
        EXPECT_EQ(s.installedVersion, "");
        EXPECT_EQ(s.installedBuild, 0);
    }

    // An install folder without version.json clears the snapshot too. No load in this test calls
    // the snapshot listener.
    test::TempDir empty;
    app.config.installDir = empty.folder();
    loadInstalledVersion(app);
    EXPECT_FALSE(app.copySnapshot().hasInstalledVersion);
    EXPECT_EQ(notified, 0);
}

TEST(VersionInfo, TextsArriveWithoutControlCharacters) {
    VersionInfo info;
    ASSERT_TRUE(
        parseText(R"({"version":"1.2\u001b[2J","channel":"sta\u202eble","maintenance":true,)"
                  R"("maintenanceMessage":"\u001b]0;pwned\u0007Back \u009b31msoon\nreally"})",
                  info));
    // Control characters are dropped, among them the escape, BEL, a C1 character and a direction
    // override, while a newline becomes a space. The printable rest stays, so the escape sequence
    // after 1.2 leaves [2J.
    EXPECT_EQ(info.version, "1.2[2J");
    EXPECT_EQ(info.channel, "stable");
    EXPECT_EQ(info.maintenanceMessage, "]0;pwnedBack 31msoon really");
}

}  // namespace
}  // namespace qm
