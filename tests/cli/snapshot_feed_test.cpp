#include "launcher/cli/snapshot_feed.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

LauncherSnapshot status(LauncherPhase phase, const std::string& headline,
                        const std::string& detail) {
    LauncherSnapshot s;
    s.phase = phase;
    s.headline = headline;
    s.detail = detail;
    return s;
}

// The run publishes faster than the front-end looks: each status keeps its last state.
TEST(SnapshotFeedTest, KeepsTheLastStateOfEveryStatusInOrder) {
    SnapshotFeed feed;
    feed.push(status(LauncherPhase::Downloading, "Downloading update...", "File 1 of 2"));
    feed.push(status(LauncherPhase::Downloading, "Downloading update...", "File 2 of 2"));
    feed.push(status(LauncherPhase::Installing, "Installing update...", ""));
    feed.push(status(LauncherPhase::Ready, "Update installed.", "Version 1"));
    feed.push(status(LauncherPhase::Ready, "Update installed.", "Version 1 (build 2)"));

    const std::vector<LauncherSnapshot> taken = feed.take(std::chrono::milliseconds(0));
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].detail, "File 2 of 2");
    EXPECT_EQ(taken[1].headline, "Installing update...");
    EXPECT_EQ(taken[2].detail, "Version 1 (build 2)");

    // Taken once; a change after that is new, even within the same status.
    EXPECT_TRUE(feed.take(std::chrono::milliseconds(0)).empty());
    feed.push(status(LauncherPhase::Ready, "Update installed.", "again"));
    EXPECT_EQ(feed.take(std::chrono::milliseconds(0)).size(), 1u);
}

}  // namespace
}  // namespace qm
