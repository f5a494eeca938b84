// Staged files carry the execute permission their manifest entry asks for.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "launcher/update/download_engine.h"
#include "launcher/update/integrity.h"
#include "support/test_support.h"

namespace qm {
namespace {

std::filesystem::perms modeOf(const std::string& path) {
    return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

TEST(FinishDownloadedItem, GivesExecutablesMode0755AndOtherFiles0644) {
    test::TempDir dir;
    const std::atomic<bool> stop{false};
    for (const bool executable : {true, false}) {
        InstallPlanItem item;
        item.file.path = executable ? "bin/tool" : "data/readme.txt";
        item.file.executable = executable;
        item.stagedPath = dir.file(item.file.path + ".qmtmp");
        const std::string data = "#!/bin/sh\necho hi\n";
        item.file.size = data.size();
        ASSERT_TRUE(sha256Hex(data, item.file.sha256));
        test::writeText(item.stagedPath, data);
        std::filesystem::permissions(item.stagedPath, executable
                                                          ? std::filesystem::perms::owner_read
                                                          : std::filesystem::perms::all);

        EXPECT_TRUE(finishDownloadedItem(item, stop));
        EXPECT_EQ(modeOf(item.stagedPath), executable ? static_cast<std::filesystem::perms>(0755)
                                                      : static_cast<std::filesystem::perms>(0644));
    }
}

}  // namespace
}  // namespace qm
