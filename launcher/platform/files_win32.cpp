/*
 * Implements the file layer on Windows with the wide-character API. Each UTF-8 path goes through
 * utf8ToWide at the system call, and listed names come back through wideToUtf8. File keeps a
 * HANDLE in its intptr_t, with -1, the value of INVALID_HANDLE_VALUE, as the closed marker.
 * Failures record GetLastError, or a chosen code, in a thread-local value for lastErrorCode.
 * Durability comes from MOVEFILE_WRITE_THROUGH on each move, so the folder and batch sync calls do
 * nothing. longPathName expands 8.3 aliases by querying the longest existing prefix, then merging
 * components so that case and separators stay as given.
 */
#include "launcher/platform/files.h"

#include <windows.h>

#include <cstddef>
#include <string>

#include "launcher/platform/text.h"

namespace qm::os {

namespace {

// Per thread, so concurrent failures on other threads do not mix their codes.
thread_local std::uint32_t tLastError = 0;

// A single ReadFile or WriteFile call never handles more than this.
constexpr std::size_t kChunk = 1u << 20;

bool fail() {
    // Reads GetLastError at once, before any cleanup call; it always returns false.
    tLastError = static_cast<std::uint32_t>(::GetLastError());
    return false;
}

// Used for codes chosen here, or codes saved before cleanup calls that could overwrite
// GetLastError.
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
    // Any reparse point sets isLink. The other fields are what the system reports for the name
    // itself.
    out.isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // The size arrives as two 32-bit halves joined as high << 32 | low; for example, high 1 and
    // low 5 give 4294967301.
    out.size = out.isDirectory
                   ? 0
                   : (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // FILETIME already uses the shared 100 ns unit since 1601, so its halves are joined without
    // any conversion.
    out.lastWriteTime = (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                        data.ftLastWriteTime.dwLowDateTime;
    return true;
}

bool isRegularFile(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(utf8ToWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return fail();
    }
    // Any existing entry without the folder attribute counts as a file. A missing path gives false
    // with the system code recorded.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool isDirectory(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(utf8ToWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return fail();
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

EntryType typeOfAttributes(DWORD attributes) {
    // The reparse check comes first, so a junction or a folder link is typed Link, not Directory.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return EntryType::Link;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryType::Directory : EntryType::File;
}

bool isSeparator(wchar_t c) {
    // Both separators are accepted, since Windows paths may use either.
    return c == L'\\' || c == L'/';
}

// GetLongPathNameW of an existing path; false (with the system's code) when it fails.
bool queryLongPath(const std::wstring& path, std::wstring& out) {
    // The first call has no buffer and returns the size needed, including the terminator; zero
    // means the query failed.
    DWORD size = ::GetLongPathNameW(path.c_str(), nullptr, 0);
    for (int attempt = 0; attempt < 3 && size != 0; ++attempt) {
        out.assign(size, L'\0');
        const DWORD written = ::GetLongPathNameW(path.c_str(), out.data(), size);
        // On success, written leaves out the terminator and so is less than size. A larger result
        // is the size the path needs after it grew between calls; there are at most three
        // attempts.
        if (written != 0 && written < size) {
            out.resize(written);
            return true;
        }
        size = written;  // the path changed meanwhile: the size it needs now
    }
    return fail();
}

std::vector<std::wstring> componentsOf(const std::wstring& path) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || isSeparator(path[i])) {
            parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

bool sameIgnoringCase(const std::wstring& a, const std::wstring& b) {
    // An ordinal comparison with case folding (TRUE ignores case), free of locale rules.
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// `given` with each component that the long form spells differently (beyond letter case)
// replaced by the long form's; both must have the same number of components.
std::wstring withLongComponents(const std::wstring& given, const std::wstring& longForm) {
    const std::vector<std::wstring> givenParts = componentsOf(given);
    const std::vector<std::wstring> longParts = componentsOf(longForm);
    // When the counts differ the parts cannot be paired, so the long form is used whole.
    if (givenParts.size() != longParts.size()) {
        return longForm;
    }
    std::wstring out;
    std::size_t at = 0;
    // at walks through given so that each separator is copied as written. For example, given
    // C:/PROGRA~1 and the long form C:\Program Files, the result is C:/Program Files.
    for (std::size_t i = 0; i < givenParts.size(); ++i) {
        out += sameIgnoringCase(givenParts[i], longParts[i]) ? givenParts[i] : longParts[i];
        at += givenParts[i].size();
        if (at < given.size()) {
            out += given[at];  // the separator as given
            ++at;
        }
    }
    return out;
}

}  // namespace

EntryType entryType(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(utf8ToWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        fail();
        return EntryType::Missing;
    }
    return typeOfAttributes(attributes);
}

bool listFolder(const std::string& path, std::vector<FolderEntry>& out) {
    out.clear();
    std::wstring pattern = utf8ToWide(path);
    // A separator is added unless one is there already, then "*" matches every entry; for example,
    // C:\dir becomes C:\dir\*.
    if (!pattern.empty() && !isSeparator(pattern.back())) {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        // Only a folder without even "." and ".." (a drive's root) answers this way.
        return ::GetLastError() == ERROR_FILE_NOT_FOUND ? true : fail();
    }
    do {
        const std::wstring name = data.cFileName;
        // continue inside a do-while still evaluates the loop condition, so skipping "." and ".."
        // goes on to FindNextFileW.
        if (name == L"." || name == L"..") {
            continue;
        }
        // Types come from the attributes in the find data, so no extra query is needed for each
        // entry.
        out.push_back({wideToUtf8(name), typeOfAttributes(data.dwFileAttributes)});
    } while (::FindNextFileW(find, &data));
    const DWORD code = ::GetLastError();
    ::FindClose(find);
    // ERROR_NO_MORE_FILES is the normal end. Any other code fails the call, and out keeps the
    // entries gathered so far.
    return code == ERROR_NO_MORE_FILES ? true : failWith(code);
}

std::string longPathName(const std::string& path) {
    // The longest leading part that exists is expanded; the rest cannot hold aliases.
    const std::wstring given = utf8ToWide(path);
    // head loses one component per round until GetLongPathNameW succeeds on it. The dropped tail
    // is then appended unchanged.
    std::wstring head = given;
    for (;;) {
        std::wstring longHead;
        if (queryLongPath(head, longHead)) {
            return wideToUtf8(withLongComponents(head, longHead) + given.substr(head.size()));
        }
        // queryLongPath left its code in tLastError. Only the not-found codes keep shortening the
        // head; any other failure returns the path untouched.
        const DWORD code = tLastError;
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
            return path;
        }
        // Drop the last component, and the separator before it unless a root is left ("C:\\",
        // "\\"): a drive letter alone names that drive's current folder.
        std::size_t end = head.size();
        while (end > 0 && isSeparator(head[end - 1])) {
            --end;
        }
        while (end > 0 && !isSeparator(head[end - 1])) {
            --end;
        }
        if (end == 0) {
            return path;
        }
        const bool root = end == 1 || (end == 3 && head[1] == L':');
        const std::size_t keep = root ? end : end - 1;
        // Guards the loop: when no shorter head comes out, the path is returned unchanged.
        if (keep >= head.size()) {
            return path;
        }
        head.resize(keep);
    }
}

bool File::open(const std::string& path, FileMode mode) {
    // Closing first releases an earlier handle even when the new open fails.
    close();
    DWORD access = 0;
    DWORD share = 0;
    DWORD disposition = 0;
    // FILE_ATTRIBUTE_NORMAL matters only when a file is created; some modes add hint flags to it.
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
        // CREATE_ALWAYS truncates an existing file, and share 0 refuses any other open while this
        // handle lives.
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
            // OPEN_EXISTING fails when the file is missing; the file pointer starts at offset 0.
            access = GENERIC_WRITE;
            disposition = OPEN_EXISTING;
            break;
        case FileMode::AppendShared:
            // Append-only access makes every write land at the current end, also when another
            // writer has extended the file meanwhile.
            access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
            share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
            // OPEN_ALWAYS creates the file when it is missing and otherwise opens it without
            // truncating.
            disposition = OPEN_ALWAYS;
            break;
    }
    HANDLE h = ::CreateFileW(utf8ToWide(path).c_str(), access, share, nullptr, disposition, flags,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return fail();
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    // The handle is stored first because seekToEnd works on handle_. On failure its code is saved
    // before close, and the File ends up closed.
    if (mode == FileMode::AppendShared && !seekToEnd()) {
        const std::uint32_t code = tLastError;
        close();
        return failWith(code);
    }
    return true;
}

bool File::isOpen() const {
    // -1 is INVALID_HANDLE_VALUE, the value CreateFileW returns on failure, so it works as the
    // closed marker.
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
    // Capacity is cut to kChunk before the DWORD cast, so the cast never truncates. A short count
    // is returned as is, and 0 comes back at the end of the file.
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
        // Each call handles at most kChunk, which fits a DWORD; the loop advances by the count
        // actually written.
        const DWORD chunk = static_cast<DWORD>(size < kChunk ? size : kChunk);
        DWORD written = 0;
        if (!::WriteFile(handleOf(handle_), p, chunk, &written, nullptr)) {
            return fail();
        }
        // A write of zero bytes would never make progress, so it is reported as a write fault.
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
    // Only moves the file pointer; in AppendShared mode the writes land at the end anyway.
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
    // GetFileSizeEx reports a signed value; a negative one is refused instead of being cast to a
    // huge unsigned size.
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
    // Pushes this file's buffered data and metadata to the device.
    return ::FlushFileBuffers(handleOf(handle_)) ? true : fail();
}

bool moveFile(const std::string& from, const std::string& to, unsigned flags) {
    bool moved = false;
    return moveFile(from, to, flags, moved);
}

// MoveFileExW reports the move and its write-through as one outcome.
bool moveFile(const std::string& from, const std::string& to, unsigned flags, bool& moved) {
    DWORD systemFlags = 0;
    if ((flags & MoveReplaceExisting) != 0) {
        systemFlags |= MOVEFILE_REPLACE_EXISTING;
    }
    if ((flags & MoveWriteThrough) != 0) {
        systemFlags |= MOVEFILE_WRITE_THROUGH;
    }
    // moved is simply the call's result, so unlike on POSIX it is never true on a failure. Without
    // MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of copying.
    moved = ::MoveFileExW(utf8ToWide(from).c_str(), utf8ToWide(to).c_str(), systemFlags) != 0;
    return moved ? true : fail();
}

// Windows has no exchange of folders (ReplaceFileW takes files only): three renames, each undone
// when a later one fails; `first` is missing for a moment.
bool exchangePaths(const std::string& first, const std::string& second) {
    const std::wstring one = utf8ToWide(first);
    const std::wstring two = utf8ToWide(second);
    // The spare name sits beside first and carries the process id, so concurrent processes use
    // different spares.
    const std::wstring spare =
        utf8ToWide(first + ".exchange-" + std::to_string(::GetCurrentProcessId()));
    if (!::MoveFileExW(one.c_str(), spare.c_str(), 0)) {
        return fail();
    }
    if (!::MoveFileExW(two.c_str(), one.c_str(), 0)) {
        const DWORD saved = ::GetLastError();
        ::MoveFileExW(spare.c_str(), one.c_str(), 0);
        return failWith(saved);
    }
    if (!::MoveFileExW(spare.c_str(), two.c_str(), 0)) {
        const DWORD saved = ::GetLastError();
        ::MoveFileExW(one.c_str(), two.c_str(), 0);
        ::MoveFileExW(spare.c_str(), one.c_str(), 0);
        return failWith(saved);
    }
    return true;
}

bool copyFile(const std::string& from, const std::string& to, bool failIfExists) {
    // With TRUE, an existing target makes CopyFileW fail; with FALSE it is overwritten.
    return ::CopyFileW(utf8ToWide(from).c_str(), utf8ToWide(to).c_str(),
                       failIfExists ? TRUE : FALSE)
               ? true
               : fail();
}

bool deleteFile(const std::string& path) {
    // DeleteFileW fails on folders instead of removing them.
    return ::DeleteFileW(utf8ToWide(path).c_str()) ? true : fail();
}

bool createDirectory(const std::string& path) {
    // A null security descriptor gives the default one. An existing entry makes the call fail.
    return ::CreateDirectoryW(utf8ToWide(path).c_str(), nullptr) ? true : fail();
}

bool removeDirectory(const std::string& path) {
    // RemoveDirectoryW would remove a directory link or junction itself; only real folders go.
    if (entryType(path) != EntryType::Directory) {
        // A missing path also ends here with ERROR_DIRECTORY, because entryType returns Missing
        // for it.
        return failWith(ERROR_DIRECTORY);
    }
    return ::RemoveDirectoryW(utf8ToWide(path).c_str()) ? true : fail();
}

// MOVEFILE_WRITE_THROUGH already makes the folder entries durable on Windows.
bool syncDirectory(const std::string&) {
    return true;
}

// Each move has to write through on its own here; there is no deferred batch.
const bool kDeferredMoveDurability = false;

// Moves write through one by one here; there is never a deferred batch to flush.
bool syncWrittenData(const std::string&) {
    return true;
}

// There are no permission bits to set, so this always succeeds.
bool setExecutable(const std::string&, bool) {
    return true;
}

bool freeDiskSpace(const std::string& path, std::uint64_t& bytes) {
    ULARGE_INTEGER available{};
    // Only the first output is requested: the space this user may still use, which reflects any
    // quota. The total and free counts are left out.
    if (!::GetDiskFreeSpaceExW(utf8ToWide(path).c_str(), &available, nullptr, nullptr)) {
        return fail();
    }
    bytes = available.QuadPart;
    return true;
}

std::uint32_t lastErrorCode() {
    // Returns the last failure on this thread; a successful call leaves it unchanged.
    return tLastError;
}

}  // namespace qm::os
