// The updater's Win32 and CNG calls.

#include <windows.h>

// These need the types of <windows.h>.
#include <bcrypt.h>
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <vector>

#include "updater_os.h"

namespace qm::updater {

namespace {

// Deleter for UniqueHandle; unique_ptr calls it only for a non-null handle.
struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
// Owns a kernel handle; INVALID_HANDLE_VALUE and null are both "no handle" for callers.
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

UniqueHandle ownHandle(HANDLE handle) {
    // CreateFileW reports failure as INVALID_HANDLE_VALUE and OpenProcess as null; mapping the
    // first to null lets one test, !handle, catch both.
    return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

struct AlgorithmCloser {
    void operator()(BCRYPT_ALG_HANDLE algorithm) const {
        BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};
struct HashDestroyer {
    void operator()(BCRYPT_HASH_HANDLE hash) const { BCryptDestroyHash(hash); }
};

constexpr DWORD kModuleNameStart = 260;
constexpr DWORD kModuleNameLimit = 32'768;
constexpr DWORD kHashBlock = 1'048'576;

}  // namespace

const char* const kLogLineEnd = "\r\n";

bool commandLineArguments(std::vector<NativeString>& arguments) {
    int count = 0;
    // CommandLineToArgvW returns one allocated block; the strings are copied out before LocalFree
    // releases it.
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    if (list == nullptr) {
        return false;
    }
    arguments.assign(list, list + count);
    LocalFree(list);
    return true;
}

NativeString ownExecutablePath() {
    // The buffer doubles while the name does not fit, up to the longest path Windows knows.
    for (DWORD size = kModuleNameStart;; size = std::min(size * 2, kModuleNameLimit)) {
        std::wstring buffer(size, L'\0');
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) {
            return {};
        }
        // A name that does not fit is cut and its length equals size, so only a shorter result is
        // whole; sizes run 260, 520 ... 16640, then 32768.
        if (length < size) {
            buffer.resize(length);
            return buffer;
        }
        if (size == kModuleNameLimit) {
            return {};
        }
    }
}

NativeString absolutePath(const NativeString& path) {
    if (path.empty()) {
        return {};
    }
    // Asked with no buffer, GetFullPathNameW returns the size needed including the terminator;
    // with a buffer it returns the length without it, so success shows as length < size.
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    while (size != 0) {
        std::wstring buffer(size, L'\0');
        const DWORD length = GetFullPathNameW(path.c_str(), size, buffer.data(), nullptr);
        if (length == 0) {
            return {};
        }
        if (length < size) {
            buffer.resize(length);
            return buffer;
        }
        size = length;  // the name grew between the two calls; ask again with its new size
    }
    return {};
}

bool samePath(const NativeString& a, const NativeString& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Compared one UTF-16 unit at a time after towlower, so the paths must be equal in length.
        if (std::towlower(a[i]) != std::towlower(b[i])) {
            return false;
        }
    }
    return true;
}

bool optionNameEquals(const NativeString& argument, const NativeChar* name) {
    return _wcsicmp(argument.c_str(), name) == 0;
}

unsigned long parseUnsignedDecimal(const NativeString& text) {
    // Leading spaces are skipped and reading stops at the first non-digit; a value too large gives
    // ULONG_MAX.
    return std::wcstoul(text.c_str(), nullptr, 10);
}

NativeString lowercase(const NativeString& text) {
    NativeString result = text;
    for (wchar_t& c : result) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return result;
}

LocalTime localTimeNow() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

void createFolder(const NativeString& path) {
    // Fails for a folder that exists already or whose parent is missing.
    CreateDirectoryW(path.c_str(), nullptr);
}

void appendToFile(const NativeString& path, const std::string& bytes) {
    const UniqueHandle file =
        ownHandle(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return;
    }
    DWORD written = 0;
    // One WriteFile; a short or failed write is not retried.
    WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

WaitResult waitForProcessExit(unsigned long processId, unsigned timeoutMs) {
    // SYNCHRONIZE is the only access WaitForSingleObject needs.
    const UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
    if (!process) {
        return WaitResult::NotWaited;
    }
    // Both WAIT_TIMEOUT and WAIT_FAILED are reported as TimedOut.
    return WaitForSingleObject(process.get(), timeoutMs) == WAIT_OBJECT_0 ? WaitResult::Exited
                                                                          : WaitResult::TimedOut;
}

bool sha256FileHex(const NativeString& path, std::string& hex) {
    const UniqueHandle file =
        ownHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        return false;
    }
    BCRYPT_ALG_HANDLE rawAlgorithm = nullptr;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&rawAlgorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        return false;
    }
    const std::unique_ptr<void, AlgorithmCloser> algorithm(rawAlgorithm);
    DWORD objectLength = 0;
    ULONG resultLength = 0;
    // BCRYPT_OBJECT_LENGTH gives the size of the working memory the hash object needs, which the
    // caller supplies.
    if (!BCRYPT_SUCCESS(BCryptGetProperty(algorithm.get(), BCRYPT_OBJECT_LENGTH,
                                          reinterpret_cast<PUCHAR>(&objectLength),
                                          sizeof objectLength, &resultLength, 0))) {
        return false;
    }
    // Declared before hash, so it is destroyed after the hash object that lives in it.
    std::vector<UCHAR> object(objectLength);
    BCRYPT_HASH_HANDLE rawHash = nullptr;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm.get(), &rawHash, object.data(), objectLength,
                                         nullptr, 0, 0))) {
        return false;
    }
    const std::unique_ptr<void, HashDestroyer> hash(rawHash);
    std::vector<UCHAR> block(kHashBlock);
    for (;;) {
        DWORD read = 0;
        // ReadFile reports end of file as success with zero bytes read.
        if (!ReadFile(file.get(), block.data(), kHashBlock, &read, nullptr)) {
            return false;
        }
        if (read == 0) {
            break;
        }
        if (!BCRYPT_SUCCESS(BCryptHashData(hash.get(), block.data(), read, 0))) {
            return false;
        }
    }
    // SHA-256 yields 32 bytes, and BCryptFinishHash wants a buffer of exactly that size.
    UCHAR digest[32];
    if (!BCRYPT_SUCCESS(BCryptFinishHash(hash.get(), digest, sizeof digest, 0))) {
        return false;
    }
    static const char kDigits[] = "0123456789abcdef";
    hex.clear();
    // Two digits per byte, high half first: 0x3f gives "3f".
    for (UCHAR byte : digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0f];
    }
    return true;
}

bool pathExists(const NativeString& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool moveReplacing(const NativeString& from, const NativeString& to, bool writeThrough,
                   unsigned long& error) {
    // MOVEFILE_WRITE_THROUGH makes the call return only after the move is flushed to disk; without
    // MOVEFILE_COPY_ALLOWED a move to another volume fails.
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | (writeThrough ? MOVEFILE_WRITE_THROUGH : 0);
    if (MoveFileExW(from.c_str(), to.c_str(), flags)) {
        return true;
    }
    error = GetLastError();
    return false;
}

void deleteFile(const NativeString& path) {
    DeleteFileW(path.c_str());
}

bool startProgram(const NativeString& program, const NativeString& argument,
                  const NativeString& folder, unsigned long& error) {
    // The program is quoted so spaces in its path stay one argument; the argument is appended as
    // is.
    std::wstring commandLine = L"\"" + program + L"\" " + argument;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // No handles are inherited, the environment is the updater's, and the working folder is the
    // one given.
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &process)) {
        error = GetLastError();
        return false;
    }
    // The handles are released at once: the launcher runs on, and the updater never waits for it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

}  // namespace qm::updater
