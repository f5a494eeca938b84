// What whoever answers for the update service (a mirror, a captive portal, a hijacked name) can
// try with the channel's data, against an install of build 5: each case serves its channel on
// 127.0.0.1 and runs one update. Refusals must end like a failed signature, fetch no file and
// change nothing; the cases that must pass install. An earlier genuine release (what a cache
// serves until it sees the last one) installs nothing either, but alarms no one.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "controller/update_fixture.h"
#include "install/install_fixture.h"
#include "launcher/build_settings.h"
#include "launcher/controller/update_run.h"
#include "launcher/core/paths.h"
#include "launcher/core/utc_time.h"

namespace qm {
namespace {

using test::Release;

// The moment of every run: the launcher's clock is set, so no case depends on the day it runs.
constexpr const char* kNow = "2026-03-01T12:00:00Z";

Release installed() {
    Release release;
    release.version = "1.5.0";
    release.build = 5;
    release.files = {
        {test::clientName(), "client 5"}, {"data/a.dat", "alpha"}, {"data/b.dat", "beta"}};
    return release;
}

Release next() {
    Release release = installed();
    release.version = "1.6.0";
    release.build = 6;
    release.files["data/b.dat"] = "beta, sixth build";
    release.files["data/c.dat"] = "gamma";
    return release;
}

Release with(Release release, const std::function<void(Release&)>& change) {
    change(release);
    return release;
}

class UpdateSecurityTest : public test::UpdateFixture {
  protected:
    void SetUp() override {
        test::UpdateFixture::SetUp();
        ASSERT_TRUE(parseUtcTimestamp(kNow, now));
        // The service is moving to a second key: this launcher trusts both.
        std::vector<SigningPublicKey> keys(build::kUpdateSigningKeys.begin(),
                                           build::kUpdateSigningKeys.end());
        keys.push_back(secondKey.publicKey());
        trustSigningKeys(keys);
    }
    void TearDown() override {
        trustSigningKeys({});
        test::UpdateFixture::TearDown();
    }

    // One run of a launcher in `install` at the set moment.
    LauncherSnapshot runAt(const test::TempDir& install) {
        LauncherApp app;
        EXPECT_TRUE(app.initializeIn({"quillmere-update"}, install.folder())) << app.configError;
        app.utcClock = [this] { return now; };
        runUpdate(app, false);
        LauncherLog::instance().open("");
        return app.copySnapshot();
    }

    std::int64_t now = 0;
    test::GeneratedKey secondKey;
    test::GeneratedKey unknownKey;
};

TEST_F(UpdateSecurityTest, AttacksOnTheChannelAreRefusedAndGenuineChangesInstall) {
    const std::string securityFailed = "The update data failed its security check.";
    const std::string tryLater = "Nothing was changed. Try again later (";
    using Serve = std::function<void(test::TestHttpServer&, const test::TempDir&)>;
    struct Case {
        const char* name;
        Serve serve;  // what the service answers now (and what happened to the install)
        const char* headline;
        std::string detail;
        std::string logLine;              // "URL" stands for the address of the refused manifest
        std::optional<Release> installs;  // a genuine release the run must install
        const char* refusedManifest = "manifest.json";
    };
    const Case cases[] = {
        {"tampered file",
         [](test::TestHttpServer& service, const test::TempDir&) {
             test::publish(service, next());
             service.serve("/stable/files/data/b.dat", {.body = "beta, sixth bUild"});
         },
         "A downloaded file was damaged.",
         displayPath("data/b.dat") +
             " did not match the update data after 3 attempts. Nothing was changed.",
         "[WARN] Downloaded file does not match the manifest hash: " + displayPath("data/b.dat")},
        {"tampered manifest",
         [](test::TestHttpServer& service, const test::TempDir&) {
             test::publish(service, next());
             service.serve("/stable/manifest.json",
                           {.body = test::manifestText(with(next(), [](Release& r) {
                                r.files["data/b.dat"] = "beta, by someone else";
                            }))});
         },
         securityFailed.c_str(), tryLater + "manifest signature rejected).",
         "[ERROR] Manifest signature verification failed: URL"},
        {"signed by an unknown key",
         [this](test::TestHttpServer& service, const test::TempDir&) {
             test::publish(service, next(), &unknownKey);
         },
         securityFailed.c_str(), tryLater + "manifest signature rejected).",
         "[ERROR] Manifest signature verification failed: URL"},
        {"expired manifest",
         [](test::TestHttpServer& service, const test::TempDir&) {
             test::publish(service,
                           with(next(), [](Release& r) { r.expires = "2026-02-19T12:00:00Z"; }));
         },
         securityFailed.c_str(), tryLater + "the update data expired on 2026-02-19 12:00:00 UTC).",
         "[ERROR] Manifest refused: URL: expired on 2026-02-19T12:00:00Z, now 2026-03-01T12:00:00Z "
         "(24 h allowance)"},
        {"clock 24 h and 1 s past the expiry",
         [](test::TestHttpServer& service, const test::TempDir&) {
             test::publish(service,
                           with(next(), [](Release& r) { r.expires = "2026-02-28T11:59:59Z"; }));
         },
         securityFailed.c_str(), tryLater + "the update data expired on 2026-02-28 11:59:59 UTC).",
         "[ERROR] Manifest refused: URL: expired on 2026-02-28T11:59:59Z"},
        {"unreadable expiry",
         [](test::TestHttpServer& service, const test::TempDir&) {
             test::publish(service, with(next(), [](Release& r) { r.expires = "2026-03-08"; }));
         },
         securityFailed.c_str(), tryLater + "the update data has an unreadable expiry date).",
         "[ERROR] Manifest refused: URL: expires \"2026-03-08\" is not a UTC time of the form "
         "YYYY-MM-DDTHH:MM:SSZ"},
        {"manifest of another channel",
         [](test::TestHttpServer& service, const test::TempDir&) {
             test::publish(service, with(next(), [](Release& r) { r.channel = "beta"; }));
         },
         securityFailed.c_str(), tryLater + "the update data is for another channel: beta).",
         "[ERROR] Manifest refused: URL: channel \"beta\" instead of \"stable\""},
        // Also refused when older than the install: its age does not make it trusted.
        {"older manifest, expired",
         [](test::TestHttpServer& service, const test::TempDir&) {
             test::publish(service, with(installed(), [](Release& r) {
                               r.build = 4;
                               r.expires = "2026-02-19T12:00:00Z";
                           }));
             service.serve("/stable/version.json", {.body = R"({"version":"1.5.0","build":5})"});
         },
         securityFailed.c_str(), tryLater + "the update data expired on 2026-02-19 12:00:00 UTC).",
         "[ERROR] Manifest refused: URL: expired on 2026-02-19T12:00:00Z"},
        {"signed by the second trusted key",
         [this](test::TestHttpServer& service, const test::TempDir&) {
             test::publish(service, next(), &secondKey);
         },
         "Update installed.", "Version 1.6.0 (build 6)", "", next()},
        // The same build again is how a damaged file is repaired.
        {"equal build",
         [](test::TestHttpServer& service, const test::TempDir& install) {
             test::publish(service, installed());
             test::writeText(install.file("data/a.dat"), "ALPHA");
         },
         "Update installed.", "Version 1.5.0 (build 5)", "", installed()},
        {"clock exactly 24 h past the expiry",
         [](test::TestHttpServer& service, const test::TempDir&) {
             test::publish(service,
                           with(next(), [](Release& r) { r.expires = "2026-02-28T12:00:00Z"; }));
         },
         "Update installed.", "Version 1.6.0 (build 6)", "", next()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir install;
        test::TestHttpServer service;
        test::publish(service, installed());
        test::writeSettingsFor(install, service);
        ASSERT_EQ(runAt(install).headline, "Update installed.");

        c.serve(service, install);
        const auto before = test::readTree(install.path(), {"launcher.log"});
        const std::size_t requestsBefore = service.requests().size();
        const LauncherSnapshot s = runAt(install);
        EXPECT_EQ(s.headline, c.headline);
        EXPECT_EQ(s.detail, c.detail);
        EXPECT_EQ(s.canPlay, c.installs.has_value());
        EXPECT_EQ(s.canRetry, !c.installs.has_value());

        const std::string log = test::readText(install.file("launcher.log"));
        if (c.installs) {
            EXPECT_EQ(s.serviceState, UpdateServiceState::Connected);
            EXPECT_EQ(test::readTree(install.path(),
                                     {"launcher", "launcher.json", "launcher.log", "version.json"}),
                      c.installs->files);
            EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
            continue;
        }
        EXPECT_EQ(s.installedBuild, 5);
        // Nothing of the install changed. A file that failed its hash was fetched (its parts are
        // in the staging folder); a refused manifest fetches nothing at all.
        auto after = test::readTree(install.path(), {"launcher.log"});
        std::erase_if(after, [](const auto& entry) {
            return entry.first.rfind("launcher/state/cache/", 0) == 0;
        });
        EXPECT_TRUE(after == before);
        std::string line = c.logLine;
        if (const std::size_t url = line.find("URL"); url != std::string::npos) {
            EXPECT_EQ(s.serviceState, UpdateServiceState::SecurityCheckFailed);
            for (std::size_t i = requestsBefore; i < service.requests().size(); ++i) {
                EXPECT_EQ(service.requests()[i].path.find("/files/"), std::string::npos)
                    << service.requests()[i].path;
            }
            line.replace(url, 3, service.url(std::string("/stable/") + c.refusedManifest));
        }
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }
}

// A cache that still serves an earlier release (version.json, the manifests, or both) is no
// attack: nothing is fetched or changed, the installed files are checked as for offline play,
// Play stays allowed when they verify, and one WARN line names the builds. A host that has the
// current release is still preferred.
TEST_F(UpdateSecurityTest, AnEarlierReleaseFromACacheChecksTheInstallAndAllowsPlay) {
    const Release earlier = with(installed(), [](Release& r) {
        r.version = "1.4.0";
        r.build = 4;
        r.files["data/b.dat"] = "beta, before the fix";
    });
    const std::string warning =
        "[WARN] The update service offered build 4, older than the installed build 5 (a cache "
        "may still hold the last release); the installed files were checked instead";
    const std::string currentVersion = R"({"version":"1.5.0","build":5})";
    const std::string earlierHeadline = "The update service offers an earlier release for now.";
    struct Case {
        const char* name;
        std::function<void(test::TestHttpServer&, test::TestHttpServer&, const test::TempDir&)>
            serve;  // the base URL, a mirror, the install
        const char* headline;
        const char* detail;
        bool warned;
        std::optional<Release> installs;
    };
    const Case cases[] = {
        {"whole channel of build 4",
         [&](test::TestHttpServer& service, test::TestHttpServer&, const test::TempDir&) {
             test::publish(service, earlier);
         },
         "Your game is up to date.", "Version 1.5.0 (build 5)", true},
        {"manifests of build 4 behind a current version.json",
         [&](test::TestHttpServer& service, test::TestHttpServer&, const test::TempDir&) {
             test::publish(service, earlier);
             test::publishLauncher(service, {{launcherExecutableName(), "launcher build 4"}},
                                   earlier);
             service.serve("/stable/version.json", {.body = currentVersion});
         },
         "Your game is up to date.", "Version 1.5.0 (build 5)", true},
        {"version.json of build 4 in front of current manifests",
         [&](test::TestHttpServer& service, test::TestHttpServer&, const test::TempDir&) {
             service.serve("/stable/version.json", {.body = R"({"version":"1.4.0","build":4})"});
         },
         "Your game is up to date.", "Version 1.5.0 (build 5)", true},
        {"build 4 and a damaged install",
         [&](test::TestHttpServer& service, test::TestHttpServer&, const test::TempDir& install) {
             test::publish(service, earlier);
             test::writeText(install.file("data/a.dat"), "ALPHA");
         },
         earlierHeadline.c_str(),
         "1 game files are missing or damaged; they can be restored when it offers the "
         "installed release again.",
         true},
        {"launcher manifest of build 4 only",
         [&](test::TestHttpServer& service, test::TestHttpServer&, const test::TempDir&) {
             test::publish(service, next());
             test::publishLauncher(service, {{launcherExecutableName(), "launcher build 4"}},
                                   earlier);
         },
         "Update installed.", "Version 1.6.0 (build 6)", false, next()},
        {"manifest of build 4 on the base URL, build 6 on the mirror",
         [&](test::TestHttpServer& service, test::TestHttpServer& mirror, const test::TempDir&) {
             test::publish(service, earlier);
             service.serve("/stable/version.json", {.body = currentVersion});
             test::publish(mirror, next());
         },
         "Update installed.", "Version 1.6.0 (build 6)", false, next()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir install;
        test::TestHttpServer service;
        test::TestHttpServer mirror;
        test::publish(service, installed());
        test::writeText(install.file("launcher.json"), "{\"update\":{\"baseUrl\":\"" +
                                                           service.url("/") + "\",\"mirrors\":[\"" +
                                                           mirror.url("/") + "\"]}}");
        ASSERT_EQ(runAt(install).headline, "Update installed.");

        c.serve(service, mirror, install);
        // The check keeps the hashes it took, as offline play does.
        const std::vector<std::string> unchecked = {"launcher.log", "launcher/state/hashcache.txt"};
        const auto before = test::readTree(install.path(), unchecked);
        const std::size_t requestsBefore = service.requests().size();
        const std::size_t logStart = test::readText(install.file("launcher.log")).size();
        const LauncherSnapshot s = runAt(install);
        EXPECT_EQ(s.headline, c.headline);
        EXPECT_EQ(s.detail, c.detail);
        EXPECT_EQ(s.canPlay, c.headline != earlierHeadline);
        EXPECT_EQ(s.serviceState, UpdateServiceState::Connected);
        const std::string log = test::readText(install.file("launcher.log")).substr(logStart);
        EXPECT_EQ(log.find("[ERROR]") == std::string::npos, c.headline != earlierHeadline) << log;
        EXPECT_EQ(log.find("security"), std::string::npos) << log;
        const std::size_t warned = log.find(warning);
        EXPECT_EQ(warned != std::string::npos, c.warned) << log;
        if (warned != std::string::npos) {
            EXPECT_EQ(log.find(warning, warned + 1), std::string::npos) << log;
        }
        if (c.installs) {
            EXPECT_EQ(test::readTree(install.path(),
                                     {"launcher", "launcher.json", "launcher.log", "version.json"}),
                      c.installs->files);
            continue;
        }
        EXPECT_EQ(s.installedBuild, 5);
        EXPECT_EQ(test::readTree(install.path(), unchecked), before);
        for (std::size_t i = requestsBefore; i < service.requests().size(); ++i) {
            EXPECT_EQ(service.requests()[i].path.find("/files/"), std::string::npos)
                << service.requests()[i].path;
        }
    }
}

// A channel published before expiry existed carries no "expires" and keeps installing at any
// moment; a player who switches channels is not held to the other channel's build numbers.
TEST_F(UpdateSecurityTest, ChannelsWithoutExpiryAndAChannelSwitchKeepInstalling) {
    test::publish(server, installed());
    writeConfig(false);
    now = std::int64_t{4102444800};  // 2100-01-01
    ASSERT_EQ(runAt(dir).headline, "Update installed.");

    test::TestHttpServer beta;
    Release older = installed();
    older.version = "1.0.0";
    older.build = 2;
    older.channel = "beta";
    older.files["data/b.dat"] = "beta of the beta channel";
    const std::string manifest = test::manifestText(older);
    beta.serve("/beta/version.json", {.body = "{\"version\":\"1.0.0\",\"build\":2}"});
    beta.serve("/beta/manifest.json", {.body = manifest});
    beta.serve("/beta/manifest.json.sig", {.body = test::signWithDevelopmentKey(manifest)});
    for (const auto& [path, content] : older.files) {
        beta.serve("/beta/files/" + path, {.body = content});
    }
    test::writeText(dir.file("launcher.json"),
                    "{\"update\":{\"baseUrl\":\"" + beta.url("/") + "\",\"channel\":\"beta\"}}");
    const LauncherSnapshot s = runAt(dir);
    EXPECT_EQ(s.headline, "Update installed.");
    EXPECT_EQ(s.detail, "Version 1.0.0 (build 2)");
    EXPECT_EQ(test::readText(dir.file("data/b.dat")), "beta of the beta channel");
}

}  // namespace
}  // namespace qm
