#include "launcher/platform/files.h"

#include <windows.h>

#include "launcher/platform/text.h"

namespace qm::os {

namespace {

thread_local std::uint32_t tLastError = 0;

// A single ReadFile or WriteFile call never handles more than this.
constexpr std::size_t kChunk = 1u << 20;

bool fail() {
    tLastError = static_cast<std::uint32_t>(::GetLastError());
    return false;
}

bool failWith(DWORD code) {
    tLastError = code;
    return false;
}

HANDLE handleOf(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

}  // namespace

bool queryFileAttributes(const std::string& path, FileAttributes& out) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(utf8ToWide(path).c_str(), GetFileExInfoStandard, &data)) {
        return fail();
    }
    out.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out.isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    out.size = out.isDirectory
                   ? 0
                   : (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    out.lastWriteTime = (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                        data.ftLastWriteTime.dwLowDateTime;
    return true;
}

bool isRegularFile(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(utf8ToWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return fail();
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool isDirectory(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(utf8ToWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return fail();
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool File::open(const std::string& path, FileMode mode) {
    close();
    DWORD access = 0;
    DWORD share = 0;
    DWORD disposition = 0;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    switch (mode) {
        case FileMode::ReadShared:
            access = GENERIC_READ;
            share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
            disposition = OPEN_EXISTING;
            flags |= FILE_FLAG_SEQUENTIAL_SCAN;
            break;
        case FileMode::ReadExclusiveWrite:
            access = GENERIC_READ;
            share = FILE_SHARE_READ;
            disposition = OPEN_EXISTING;
            break;
        case FileMode::CreateExclusive:
            access = GENERIC_WRITE;
            disposition = CREATE_ALWAYS;
            break;
        case FileMode::CreateShareRead:
            access = GENERIC_WRITE;
            share = FILE_SHARE_READ;
            disposition = CREATE_ALWAYS;
            break;
        case FileMode::WriteExisting:
            access = GENERIC_WRITE;
            disposition = OPEN_EXISTING;
            break;
        case FileMode::AppendShared:
            // Append-only access makes every write land at the current end, also when another
            // writer has extended the file meanwhile.
            access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
            share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
            disposition = OPEN_ALWAYS;
            break;
    }
    HANDLE h = ::CreateFileW(utf8ToWide(path).c_str(), access, share, nullptr, disposition, flags,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return fail();
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    if (mode == FileMode::AppendShared && !seekToEnd()) {
        const std::uint32_t code = tLastError;
        close();
        return failWith(code);
    }
    return true;
}

bool File::isOpen() const {
    return handle_ != -1;
}

void File::close() {
    if (handle_ != -1) {
        ::CloseHandle(handleOf(handle_));
        handle_ = -1;
    }
}

bool File::read(void* buffer, std::size_t capacity, std::size_t& got) {
    got = 0;
    if (handle_ == -1) {
        return failWith(ERROR_INVALID_HANDLE);
    }
    const DWORD chunk = static_cast<DWORD>(capacity < kChunk ? capacity : kChunk);
    DWORD n = 0;
    if (!::ReadFile(handleOf(handle_), buffer, chunk, &n, nullptr)) {
        return fail();
    }
    got = n;
    return true;
}

bool File::write(const void* data, std::size_t size) {
    if (handle_ == -1) {
        return failWith(ERROR_INVALID_HANDLE);
    }
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(size < kChunk ? size : kChunk);
        DWORD written = 0;
        if (!::WriteFile(handleOf(handle_), p, chunk, &written, nullptr)) {
            return fail();
        }
        if (written == 0) {
            return failWith(ERROR_WRITE_FAULT);
        }
        p += written;
        size -= written;
    }
    return true;
}

bool File::seekToEnd() {
    if (handle_ == -1) {
        return failWith(ERROR_INVALID_HANDLE);
    }
    LARGE_INTEGER zero{};
    return ::SetFilePointerEx(handleOf(handle_), zero, nullptr, FILE_END) ? true : fail();
}

bool File::seek(std::uint64_t offset) {
    if (handle_ == -1) {
        return failWith(ERROR_INVALID_HANDLE);
    }
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(handleOf(handle_), distance, nullptr, FILE_BEGIN) ? true : fail();
}

bool File::size(std::uint64_t& out) {
    if (handle_ == -1) {
        return failWith(ERROR_INVALID_HANDLE);
    }
    LARGE_INTEGER value{};
    if (!::GetFileSizeEx(handleOf(handle_), &value)) {
        return fail();
    }
    if (value.QuadPart < 0) {
        return failWith(ERROR_INVALID_DATA);
    }
    out = static_cast<std::uint64_t>(value.QuadPart);
    return true;
}

bool File::flush() {
    if (handle_ == -1) {
        return failWith(ERROR_INVALID_HANDLE);
    }
    return ::FlushFileBuffers(handleOf(handle_)) ? true : fail();
}

bool moveFile(const std::string& from, const std::string& to, unsigned flags) {
    DWORD systemFlags = 0;
    if ((flags & MoveReplaceExisting) != 0) {
        systemFlags |= MOVEFILE_REPLACE_EXISTING;
    }
    if ((flags & MoveWriteThrough) != 0) {
        systemFlags |= MOVEFILE_WRITE_THROUGH;
    }
    return ::MoveFileExW(utf8ToWide(from).c_str(), utf8ToWide(to).c_str(), systemFlags) ? true
                                                                                        : fail();
}

bool copyFile(const std::string& from, const std::string& to, bool failIfExists) {
    return ::CopyFileW(utf8ToWide(from).c_str(), utf8ToWide(to).c_str(),
                       failIfExists ? TRUE : FALSE)
               ? true
               : fail();
}

bool deleteFile(const std::string& path) {
    return ::DeleteFileW(utf8ToWide(path).c_str()) ? true : fail();
}

bool createDirectory(const std::string& path) {
    return ::CreateDirectoryW(utf8ToWide(path).c_str(), nullptr) ? true : fail();
}

// MOVEFILE_WRITE_THROUGH already makes the folder entries durable on Windows.
bool syncDirectory(const std::string&) {
    return true;
}

const bool kDeferredMoveDurability = false;

// Moves write through one by one here; there is never a deferred batch to flush.
bool syncWrittenData(const std::string&) {
    return true;
}

bool setExecutable(const std::string&, bool) {
    return true;
}

std::uint32_t lastErrorCode() {
    return tLastError;
}

}  // namespace qm::os
