// The resources that Windows shows for QuillmereUpdater.exe: its icon, its version information
// and the manifest that keeps it at the invoker's execution level.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_resources_win32.h"
#include "updater/test_process.h"

namespace qm::test {
namespace {

TEST(UpdaterResources, NameTheUpdaterAndKeepItAtTheInvokersLevel) {
    const std::string path = testProgramFolder() + "\\QuillmereUpdater.exe";
    const ProgramResources r = readProgramResources(std::wstring(path.begin(), path.end()));
    ASSERT_TRUE(r.loaded);
    EXPECT_EQ(r.fileVersion, (std::vector<DWORD>{1, 0, 1, 2}));
    EXPECT_EQ(r.productVersion, (std::vector<DWORD>{1, 0, 1, 2}));
    EXPECT_EQ(r.fileDescription, L"Quillmere Updater");
    EXPECT_EQ(r.internalName, L"QuillmereUpdater");
    EXPECT_EQ(r.originalFilename, L"QuillmereUpdater.exe");
    EXPECT_EQ(r.productName, L"Quillmere Client");
    EXPECT_TRUE(r.hasIcon);
    EXPECT_NE(r.manifest.find("level=\"asInvoker\""), std::string::npos) << r.manifest;
    EXPECT_NE(r.manifest.find("uiAccess=\"false\""), std::string::npos) << r.manifest;
}

}  // namespace
}  // namespace qm::test
