#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/controller/game_client.h"
#include "launcher/platform/process.h"
#include "support/stand_in.h"
#include "support/test_support.h"

namespace qm {
namespace {

// The system names a running program by its resolved file, while the launcher may know the
// install folder through a symbolic link (a linked games folder, a --dir given by hand).
TEST(GameClientPosixTest, RecognisesAClientStartedThroughALinkedFolder) {
    test::TempDir dir;
    test::placeStandIn(dir.file("real/Quillmere"));
    std::error_code ec;
    std::filesystem::create_directory_symlink(dir.file("real"), dir.file("linked"), ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string client = dir.file("linked/Quillmere");

    std::string error;
    ASSERT_TRUE(startGameClient(client, dir.file("linked"), error)) << error;
    test::StandInReport report;
    ASSERT_TRUE(test::waitForReport(client, report));
    EXPECT_TRUE(isGameClientRunning(client));
    EXPECT_TRUE(isGameClientRunning(dir.file("real/Quillmere")));

    const std::uint32_t pid = test::findProcess(client);
    ASSERT_NE(pid, 0u);
    ASSERT_TRUE(test::stopStandIn(client, pid));
    EXPECT_FALSE(isGameClientRunning(client));
}

}  // namespace
}  // namespace qm
