#pragma once
// What Windows shows for a program file: its version information, its icon and the manifest
// that sets its execution level. Header-only, so that the updater's tests, which link none of
// the launcher's code, read them the same way.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::test {

struct ProgramResources {
    bool loaded = false;                // the file could be opened as a program image
    std::vector<DWORD> fileVersion;     // most significant part first, four parts
    std::vector<DWORD> productVersion;  // the same
    std::wstring fileDescription;
    std::wstring internalName;
    std::wstring originalFilename;
    std::wstring productName;
    bool hasIcon = false;  // icon group 101
    std::string manifest;  // resource 1 of RT_MANIFEST
};

inline std::wstring versionString(const std::vector<char>& info, const wchar_t* field) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + field;
    if (!VerQueryValueW(info.data(), query.c_str(), &value, &length) || length == 0) {
        return L"(missing)";
    }
    return std::wstring(static_cast<const wchar_t*>(value));
}

inline ProgramResources readProgramResources(const std::wstring& path) {
    ProgramResources out;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    std::vector<char> info(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (size != 0 && GetFileVersionInfoW(path.c_str(), 0, size, info.data()) &&
        VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
        out.fileVersion = {HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                           HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
        out.productVersion = {HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                              HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS)};
        out.fileDescription = versionString(info, L"FileDescription");
        out.internalName = versionString(info, L"InternalName");
        out.originalFilename = versionString(info, L"OriginalFilename");
        out.productName = versionString(info, L"ProductName");
    }

    const HMODULE module = LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) {
        return out;
    }
    out.loaded = true;
    out.hasIcon = FindResourceW(module, MAKEINTRESOURCEW(101), RT_GROUP_ICON) != nullptr;
    if (const HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
        const HGLOBAL loaded = LoadResource(module, manifest);
        out.manifest.assign(static_cast<const char*>(LockResource(loaded)),
                            SizeofResource(module, manifest));
    }
    FreeLibrary(module);
    return out;
}

// What every program of the launcher shows: the product's version, its own names, the icon and
// the invoker's execution level.
inline void expectProgramResources(const std::wstring& path, const std::wstring& description,
                                   const std::wstring& internalName) {
    const ProgramResources r = readProgramResources(path);
    ASSERT_TRUE(r.loaded);
    EXPECT_EQ(r.fileVersion, (std::vector<DWORD>{1, 0, 1, 2}));
    EXPECT_EQ(r.productVersion, (std::vector<DWORD>{1, 0, 1, 2}));
    EXPECT_EQ(r.fileDescription, description);
    EXPECT_EQ(r.internalName, internalName);
    EXPECT_EQ(r.originalFilename, path.substr(path.find_last_of(L"\\/") + 1));
    EXPECT_EQ(r.productName, L"Quillmere Client");
    EXPECT_TRUE(r.hasIcon);
    EXPECT_NE(r.manifest.find("level=\"asInvoker\""), std::string::npos) << r.manifest;
    EXPECT_NE(r.manifest.find("uiAccess=\"false\""), std::string::npos) << r.manifest;
}

}  // namespace qm::test
