// The resources that Windows shows for QuillmereUpdater.exe: its icon, its version information
// and the manifest that keeps it at the invoker's execution level.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/test_process.h"

namespace qm::test {
namespace {

std::wstring updaterPath() {
    const std::string path = testProgramFolder() + "\\QuillmereUpdater.exe";
    return std::wstring(path.begin(), path.end());
}

std::wstring versionString(const std::vector<char>& info, const std::wstring& field) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring query = L"\\StringFileInfo\\040904B0\\" + field;
    if (!VerQueryValueW(info.data(), query.c_str(), &value, &length) || length == 0) {
        return L"(missing)";
    }
    return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(UpdaterResources, VersionInformationNamesTheUpdater) {
    const std::wstring path = updaterPath();
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    ASSERT_NE(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00010002u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00010002u);

    EXPECT_EQ(versionString(info, L"FileDescription"), L"Quillmere Updater");
    EXPECT_EQ(versionString(info, L"InternalName"), L"QuillmereUpdater");
    EXPECT_EQ(versionString(info, L"OriginalFilename"), L"QuillmereUpdater.exe");
    EXPECT_EQ(versionString(info, L"ProductName"), L"Quillmere Client");
}

TEST(UpdaterResources, CarriesTheIconAndAnAsInvokerManifest) {
    const HMODULE module = LoadLibraryExW(
        updaterPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(101), RT_GROUP_ICON), nullptr);

    const HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(manifest, nullptr);
    const HGLOBAL loaded = LoadResource(module, manifest);
    const std::string text(static_cast<const char*>(LockResource(loaded)),
                           SizeofResource(module, manifest));
    EXPECT_NE(text.find("level=\"asInvoker\""), std::string::npos) << text;
    EXPECT_NE(text.find("uiAccess=\"false\""), std::string::npos) << text;
    FreeLibrary(module);
}

}  // namespace
}  // namespace qm::test
