/*
 * Runs LauncherApp::initializeIn against a temporary install folder with a written launcher.json.
 * It checks the log lines, the snapshot and the flags that initialization leaves behind. The
 * fixture resets the process-wide log, the lanUnsignedAllowed flag and the environment switch
 * around each test. Each case empties launcher.log before starting a new app, so logLines sees
 * only that start. Cases cover how command-line flags are matched, how the environment switch and
 * the LAN setting decide whether unsigned updates are accepted, and what is still prepared when
 * settings are missing or unusable.
 */
#include "launcher/core/launcher_app.h"

#include <gtest/gtest.h>

#include <optional>

#include "launcher/core/log.h"
#include "launcher/platform/system.h"
#include "launcher/update/version_info.h"
#include "support/test_support.h"

namespace qm {
namespace {

constexpr const char* kUnsignedVariable = "QUILLMERE_LAUNCHER_ALLOW_UNSIGNED";
// A service on a public host: allowUnsignedOnLan is set but must have no effect.
constexpr const char* kPublicService = R"({"profile":"qa",
    "update":{"baseUrl":"https://updates.quillmere.net/live","allowUnsignedOnLan":true}})";
// The same settings with a local-network host, where allowUnsignedOnLan takes effect and logs
// kLanWarning.
constexpr const char* kLanService = R"({"profile":"qa",
    "update":{"baseUrl":"http://192.168.1.20:8080/","allowUnsignedOnLan":true}})";

const std::string kLanWarning =
    "[WARN] update.allowUnsignedOnLan: development-signed manifests accepted from the LAN update "
    "service 192.168.1.20:8080";
const std::string kEnvWarning =
    "[WARN] QUILLMERE_LAUNCHER_ALLOW_UNSIGNED=1: unsigned manifests are accepted (development "
    "only)";

// The log is process-wide and the switch a process-wide flag: every test starts from a closed
// log, a clear flag and no environment switch, and leaves them so.
class LauncherAppTest : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Opening with an empty path closes the log, and std::nullopt removes the variable. Running
    // this in TearDown as well keeps a failed test from leaking state into the next.
    static void reset() {
        LauncherLog::instance().open("");
        lanUnsignedAllowed.store(false);
        os::setEnvironmentVariable(kUnsignedVariable, std::nullopt);
    }

    void writeConfig(const std::string& json) { test::writeText(dir.file("launcher.json"), json); }

    // The log's lines without their timestamps ("[LEVEL] message").
    std::vector<std::string> logLines() const {
        // Unlike a strict split, a last line without a line end is kept too.
        const std::string text = test::readText(dir.file("launcher.log"));
        const std::string end = os::kLineEnd;
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t at = text.find(end, start);
            if (at == std::string::npos) {
                at = text.size();
            }
            const std::string line = text.substr(start, at - start);
            // Drops the first 20 characters, the 19-character "YYYY-MM-DD HH:MM:SS" timestamp and
            // its space, leaving "[LEVEL] message". Shorter lines are kept whole.
            lines.push_back(line.size() > 20 ? line.substr(20) : line);
            start = at + end.size();
        }
        return lines;
    }

    test::TempDir dir;
};

TEST_F(LauncherAppTest, StartLineCarriesTheSelfUpdateFlags) {
    struct Case {
        std::vector<std::string> args;
        bool after;
        bool failed;
        std::string line;
    };
    // Flags match case-insensitively and only as whole arguments, in any order.
    // "--after-self-update=1" and "-after-self-update" count for nothing. The first argument is
    // skipped as the program name, so in the last case the flag is ignored.
    const Case cases[] = {
        {{"launcher"}, false, false, "[INFO] Quillmere Launcher 1.0.1 starting (profile qa)"},
        {{"launcher", "--AFTER-SELF-UPDATE", "--self-update-failed"},
         true,
         true,
         "[INFO] Quillmere Launcher 1.0.1 starting (profile qa, after self-update, self-update "
         "failed)"},
        {{"launcher", "--self-update-failed", "--After-Self-Update"},
         true,
         true,
         "[INFO] Quillmere Launcher 1.0.1 starting (profile qa, after self-update, self-update "
         "failed)"},
        {{"launcher", "--after-self-update=1", "--Self-Update-Failed", "-after-self-update"},
         false,
         true,
         "[INFO] Quillmere Launcher 1.0.1 starting (profile qa, self-update failed)"},
        {{"--after-self-update", "other"},
         false,
         false,
         "[INFO] Quillmere Launcher 1.0.1 starting (profile qa)"},
    };
    writeConfig(kPublicService);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        test::writeText(dir.file("launcher.log"), "");
        LauncherApp app;
        ASSERT_TRUE(app.initializeIn(c.args, dir.folder()));
        EXPECT_EQ(app.afterSelfUpdate, c.after);
        EXPECT_EQ(app.selfUpdateFailed, c.failed);
        EXPECT_EQ(logLines(), std::vector<std::string>{c.line});
    }
}

TEST_F(LauncherAppTest, EnvironmentSwitchCountsOnlyALeadingOne) {
    struct Case {
        std::optional<std::string> value;
        bool on;
    };
    // Only a leading '1' turns the switch on: "10" counts, while "true", "0", empty and unset do
    // not.
    const Case cases[] = {{"1", true}, {"10", true},    {"0", false},
                          {"", false}, {"true", false}, {std::nullopt, false}};
    writeConfig(kPublicService);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        ASSERT_TRUE(os::setEnvironmentVariable(kUnsignedVariable, c.value));
        test::writeText(dir.file("launcher.log"), "");
        LauncherApp app;
        ASSERT_TRUE(app.initializeIn({"launcher"}, dir.folder()));

        EXPECT_EQ(app.copySnapshot().unsignedUpdatesAccepted, c.on);
        EXPECT_FALSE(lanUnsignedAllowed.load()) << "a public service never gets the LAN switch";
        std::vector<std::string> expected = {
            "[INFO] Quillmere Launcher 1.0.1 starting (profile qa)"};
        if (c.on) {
            expected.push_back(kEnvWarning);
        }
        EXPECT_EQ(logLines(), expected);
    }
}

// With a LAN service, unsigned updates are accepted whatever the variable says. The log then holds
// only the LAN warning, never the environment one, even when the variable is "1".
TEST_F(LauncherAppTest, LanSwitchWinsOverTheEnvironmentAndWritesOnlyItsWarning) {
    writeConfig(kLanService);
    for (const char* env : {"1", "0"}) {
        SCOPED_TRACE(env);
        ASSERT_TRUE(os::setEnvironmentVariable(kUnsignedVariable, std::string(env)));
        test::writeText(dir.file("launcher.log"), "");
        LauncherApp app;
        ASSERT_TRUE(app.initializeIn({"launcher"}, dir.folder()));

        EXPECT_TRUE(lanUnsignedAllowed.load());
        EXPECT_TRUE(app.copySnapshot().unsignedUpdatesAccepted);
        EXPECT_EQ(logLines(),
                  (std::vector<std::string>{"[INFO] Quillmere Launcher 1.0.1 starting (profile qa)",
                                            kLanWarning}));
    }
}

// An empty baseUrl only warns. Initialization still succeeds with no configError, shows the
// profile as unset, creates the state, backup and cache folders, and reads version.json into the
// snapshot.
TEST_F(LauncherAppTest, UnusableServiceStillStartsAndPreparesTheStateFolders) {
    writeConfig(R"({"update":{"baseUrl":""}})");
    VersionInfo installed;
    installed.version = "3.2.1";
    installed.build = 321;
    ASSERT_TRUE(writeInstalledVersion(dir.file("version.json"), installed));

    LauncherApp app;
    ASSERT_TRUE(app.initializeIn({"launcher"}, dir.folder()));

    EXPECT_EQ(logLines(),
              (std::vector<std::string>{"[INFO] Quillmere Launcher 1.0.1 starting (profile unset)",
                                        "[WARN] Update service not configured: update.baseUrl is "
                                        "empty"}));
    EXPECT_EQ(app.configError, "");
    for (const char* folder : {"launcher/state", "launcher/state/backup", "launcher/state/cache"}) {
        EXPECT_TRUE(test::fileExists(dir.file(folder))) << folder;
    }
    const LauncherSnapshot s = app.copySnapshot();
    EXPECT_EQ(s.headline, "Starting...");
    EXPECT_EQ(s.phase, LauncherPhase::Starting);
    EXPECT_FALSE(s.unsignedUpdatesAccepted);
    EXPECT_TRUE(s.hasInstalledVersion);
    EXPECT_EQ(s.installedVersion, "3.2.1");
    EXPECT_EQ(s.installedBuild, 321);
}

TEST_F(LauncherAppTest, MissingConfigurationFailsAndLogsTheReason) {
    // Setting the switch to "1" shows that a failed configuration accepts no unsigned updates even
    // when asked to.
    os::setEnvironmentVariable(kUnsignedVariable, std::string("1"));
    LauncherApp app;
    EXPECT_FALSE(app.initializeIn({"launcher", "--self-update-failed"}, dir.folder()));

    EXPECT_EQ(app.configError, "launcher.json is missing.");
    EXPECT_EQ(logLines(),
              (std::vector<std::string>{
                  "[INFO] Quillmere Launcher 1.0.1 starting (profile unset, self-update failed)",
                  "[ERROR] Configuration error: launcher.json is missing."}));
    // The state folder is made before the settings are judged; its subfolders only after.
    EXPECT_TRUE(test::fileExists(dir.file("launcher/state")));
    EXPECT_FALSE(test::fileExists(dir.file("launcher/state/backup")));
    const LauncherSnapshot s = app.copySnapshot();
    // The headline is filled only by a successful start, so here it stays empty.
    EXPECT_EQ(s.headline, "");
    EXPECT_FALSE(s.unsignedUpdatesAccepted);
}

TEST_F(LauncherAppTest, WithoutInstallFolderFailsWithItsReason) {
    LauncherApp app;
    // An empty install folder fails with its own reason instead of a configuration message.
    EXPECT_FALSE(app.initializeIn({"launcher"}, ""));
    EXPECT_EQ(app.configError, "Could not determine the install folder.");
}

}  // namespace
}  // namespace qm
