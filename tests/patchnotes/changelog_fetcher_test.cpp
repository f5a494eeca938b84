#include "launcher/patchnotes/changelog_fetcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "launcher/core/launcher_app.h"
#include "launcher/core/log.h"
#include "support/test_http_server.h"
#include "support/test_support.h"

namespace qm {
namespace {

// Long enough for any fetch on a busy machine; a wait that ends this way is a failure.
constexpr auto kPatience = std::chrono::seconds(90);
constexpr const char* kDocumentPath = "/stable/changelog.json";

const std::string kSpringDoc =
    R"({"entries":[{"version":"1.0","date":"2024-01-01","title":"Launch"},)"
    R"({"version":"1.1","date":"2024-03-01","title":"Spring","changes":["New map"]}]})";
const std::string kSpringKey = "1.1|2024-03-01|Spring";
const std::string kSummerDoc =
    R"([{"version":"1.2","date":"2024-06-01","title":"Summer"},)"
    R"({"version":"1.1","date":"2024-03-01","title":"Spring","changes":["New map"]}])";
const std::string kCachedDoc = R"([{"version":"0.9","date":"2023-12-01","title":"Beta"}])";

// A launcher whose update service is the test server, and a fetcher that counts its
// notifications. The callback reads the state, which would deadlock if it ran under the lock.
class ChangelogFetcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LauncherLog::instance().open("");
        test::writeText(dir.file("launcher.json"),
                        R"({"update":{"baseUrl":")" + server.url("/") + R"("}})");
        ASSERT_TRUE(app.initializeIn({"launcher"}, dir.folder())) << app.configError;
        ASSERT_TRUE(app.config.updateServiceConfigured);
        fetcher.app = &app;
        fetcher.onChanged = [this] {
            const ChangelogState seen = fetcher.copyState();
            std::lock_guard<std::mutex> lock(mutex);
            notified.push_back(seen);
            changed.notify_all();
        };
    }
    void TearDown() override {
        fetcher.stop();
        LauncherLog::instance().open("");
    }

    std::size_t notifications() {
        std::lock_guard<std::mutex> lock(mutex);
        return notified.size();
    }

    // Starts a fetch and waits for it to publish its result.
    ChangelogState fetch() {
        const std::size_t before = notifications();
        fetcher.start();
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, kPatience, [&] {
            return notified.size() >= before + 2;
        })) << "the fetch did not end";
        EXPECT_TRUE(notified.at(before).loading) << "start announces the fetch";
        return fetcher.copyState();
    }

    std::string cachePath() const { return dir.file("launcher/state/changelog.json"); }
    std::string seenPath() const { return dir.file("launcher/state/changelog-seen.txt"); }

    test::TempDir dir;
    test::TestHttpServer server;
    LauncherApp app;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ChangelogState> notified;
    // Last, so that it stops before what its thread uses goes away.
    ChangelogFetcher fetcher;
};

TEST_F(ChangelogFetcherTest, FreshDocumentIsPublishedAndCachedWithoutItsBom) {
    server.serve(kDocumentPath, {.body = "\xEF\xBB\xBF" + kSpringDoc});
    EXPECT_EQ(fetcher.copyState().status, ChangelogStatus::NotStarted);

    const ChangelogState state = fetch();

    EXPECT_EQ(notified.front().status, ChangelogStatus::Loading);
    EXPECT_EQ(state.status, ChangelogStatus::FromService);
    EXPECT_EQ(state.message, "");
    EXPECT_FALSE(state.loading);
    ASSERT_EQ(state.entries.size(), 2u);
    EXPECT_EQ(newestEntryKey(state), kSpringKey);
    EXPECT_TRUE(state.unseen) << "nothing was marked as seen yet";
    EXPECT_EQ(test::readText(cachePath()), kSpringDoc);
    EXPECT_EQ(server.requestCount(kDocumentPath), 1u);
}

TEST_F(ChangelogFetcherTest, FailedFetchFallsBackToTheCachedCopy) {
    struct Case {
        const char* name;
        test::TestResponse response;
        std::optional<std::string> cache;
        ChangelogStatus status;
        std::string message;
        bool warned;
    };
    const Case cases[] = {
        {"404 without cache",
         {.status = 404},
         std::nullopt,
         ChangelogStatus::Unavailable,
         "no changelog published",
         false},
        {"404 with cache",
         {.status = 404},
         kCachedDoc,
         ChangelogStatus::FromCache,
         "no changelog published",
         false},
        {"500 with a broken cache",
         {.status = 500},
         "{broken",
         ChangelogStatus::Unavailable,
         "HTTP status 500",
         false},
        {"not JSON",
         {.body = "<html>oops</html>"},
         kCachedDoc,
         ChangelogStatus::FromCache,
         "changelog.json is not valid JSON",
         true},
        {"no entries list",
         {.body = R"({"items":[]})"},
         std::nullopt,
         ChangelogStatus::Unavailable,
         "changelog.json has no \"entries\" list",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(cachePath());
        if (c.cache) {
            test::writeText(cachePath(), *c.cache);
        }
        test::writeText(dir.file("launcher.log"), "");
        server.serve(kDocumentPath, c.response);

        const ChangelogState state = fetch();

        EXPECT_EQ(state.status, c.status);
        EXPECT_EQ(state.message, c.message);
        EXPECT_FALSE(state.loading);
        if (c.status == ChangelogStatus::FromCache) {
            EXPECT_EQ(newestEntryKey(state), "0.9|2023-12-01|Beta");
            EXPECT_TRUE(state.unseen);
        } else {
            EXPECT_TRUE(state.entries.empty());
            EXPECT_FALSE(state.unseen);
        }
        // A refused document never replaces the last good copy.
        EXPECT_EQ(test::readText(cachePath()), c.cache.value_or(""));
        const bool warned =
            test::readText(dir.file("launcher.log"))
                .find("[WARN] Changelog ignored: " + c.message) != std::string::npos;
        EXPECT_EQ(warned, c.warned);
    }
}

TEST_F(ChangelogFetcherTest, UnconfiguredServiceIsNotAskedAndUsesTheCache) {
    test::TempDir other;
    test::writeText(other.file("launcher.json"), R"({"update":{"baseUrl":""}})");
    LauncherApp unconfigured;
    ASSERT_TRUE(unconfigured.initializeIn({"launcher"}, other.folder()));
    test::writeText(other.file("launcher/state/changelog.json"), kCachedDoc);
    fetcher.app = &unconfigured;

    const ChangelogState state = fetch();
    fetcher.stop();  // before `unconfigured` goes

    EXPECT_EQ(state.status, ChangelogStatus::FromCache);
    EXPECT_EQ(state.message, "update service not configured");
    EXPECT_EQ(state.entries.size(), 1u);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ChangelogFetcherTest, SeenMarkerFollowsTheNewestEntry) {
    server.serve(kDocumentPath, {.body = kSpringDoc});
    ASSERT_TRUE(fetch().unseen);

    fetcher.markSeen();
    EXPECT_FALSE(fetcher.copyState().unseen);
    EXPECT_EQ(test::readText(seenPath()), kSpringKey + "\n");

    EXPECT_FALSE(fetch().unseen) << "the same newest entry again";
    // A marker saved with Windows line ends still names the same entry.
    test::writeText(seenPath(), kSpringKey + "\r\n\r\n");
    EXPECT_FALSE(fetch().unseen);

    server.serve(kDocumentPath, {.body = kSummerDoc});
    const ChangelogState summer = fetch();
    EXPECT_EQ(newestEntryKey(summer), "1.2|2024-06-01|Summer");
    EXPECT_TRUE(summer.unseen) << "a newer entry";

    // Read; then an offline start finds an older copy of the notes: still nothing new.
    fetcher.markSeen();
    test::writeText(cachePath(), kSpringDoc);
    server.serve(kDocumentPath, {.status = 404});
    const ChangelogState offline = fetch();
    EXPECT_EQ(offline.status, ChangelogStatus::FromCache);
    EXPECT_FALSE(offline.unseen);
}

// A body that would take minutes to arrive keeps the first fetch open.
test::TestResponse slowDocument() {
    return {.body = std::string(4096, ' '),
            .dripBytes = 1,
            .dripInterval = std::chrono::milliseconds(200)};
}

TEST_F(ChangelogFetcherTest, StartDuringAFetchStartsNoSecondOne) {
    server.serve(kDocumentPath, slowDocument());
    fetcher.start();
    ASSERT_TRUE(server.waitForRequests(kDocumentPath, 1));

    fetcher.start();
    EXPECT_EQ(notifications(), 1u) << "the second start did something";
    fetcher.stop();
    EXPECT_EQ(server.requestCount(kDocumentPath), 1u);
}

TEST_F(ChangelogFetcherTest, StopEndsASlowFetchWithoutPublishing) {
    server.serve(kDocumentPath, slowDocument());
    fetcher.start();
    ASSERT_TRUE(server.waitForRequests(kDocumentPath, 1));

    const auto began = std::chrono::steady_clock::now();
    fetcher.stop();
    // Without cancelling the transfer, stop would wait for its own 20 s time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));

    EXPECT_EQ(notifications(), 1u);
    const ChangelogState state = fetcher.copyState();
    EXPECT_EQ(state.status, ChangelogStatus::Loading);
    EXPECT_TRUE(state.loading);
    EXPECT_FALSE(test::fileExists(cachePath()));
}

}  // namespace
}  // namespace qm
