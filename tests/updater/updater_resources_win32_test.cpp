// The resources that Windows shows for QuillmereUpdater.exe: its icon, its version information
// and the manifest that keeps it at the invoker's execution level.

#include <gtest/gtest.h>

#include <string>

#include "support/program_resources_win32.h"
#include "updater/test_process.h"

namespace qm::test {
namespace {

TEST(UpdaterResources, NameTheUpdaterAndKeepItAtTheInvokersLevel) {
    const std::string path = testProgramFolder() + "\\QuillmereUpdater.exe";
    expectProgramResources(std::wstring(path.begin(), path.end()), L"Quillmere Updater",
                           L"QuillmereUpdater");
}

}  // namespace
}  // namespace qm::test
