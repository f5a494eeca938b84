// The resources that Windows shows for the launcher and the headless front-end: the icon, the
// version information and the manifest that keeps each at the invoker's execution level (the
// updater's own tests check QuillmereUpdater.exe).

#include <gtest/gtest.h>

#include <string>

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
        expectProgramResources(os::utf8ToWide(joinPath(installFolder(), c.file)), c.description,
                               c.internalName);
    }
}

}  // namespace
}  // namespace qm::test
