// The resources that Windows shows for the launcher and the headless front-end: the icon, the
// version information and the manifest that keeps each at the invoker's execution level (the
// updater's own tests check QuillmereUpdater.exe).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/core/names.h"
#include "launcher/core/paths.h"
#include "launcher/platform/text.h"
#include "support/program_resources_win32.h"

namespace qm::test {
namespace {

TEST(ProgramResources, EachProgramIsNamedAndKeptAtTheInvokersLevel) {
    struct Case {
        std::string file;
        const wchar_t* description;
        const wchar_t* internalName;
    };
    const Case cases[] = {
        {launcherExecutableName(), L"Quillmere Launcher", L"QuillmereLauncher"},
        {frontEndExecutableName(), L"Quillmere Launcher (headless)", L"quillmere-update"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Built beside the test program.
        const ProgramResources r =
            readProgramResources(os::utf8ToWide(joinPath(installFolder(), c.file)));
        ASSERT_TRUE(r.loaded);
        EXPECT_EQ(r.fileVersion, (std::vector<DWORD>{1, 0, 1, 2}));
        EXPECT_EQ(r.productVersion, (std::vector<DWORD>{1, 0, 1, 2}));
        EXPECT_EQ(r.fileDescription, c.description);
        EXPECT_EQ(r.internalName, c.internalName);
        EXPECT_EQ(r.originalFilename, os::utf8ToWide(c.file));
        EXPECT_EQ(r.productName, L"Quillmere Client");
        EXPECT_TRUE(r.hasIcon);
        EXPECT_NE(r.manifest.find("level=\"asInvoker\""), std::string::npos) << r.manifest;
        EXPECT_NE(r.manifest.find("uiAccess=\"false\""), std::string::npos) << r.manifest;
    }
}

}  // namespace
}  // namespace qm::test
