/*
 * Implements the file layer on POSIX with plain system calls on file descriptors, which File keeps
 * in its intptr_t handle. Every failing path records errno, or a chosen code, in a thread-local
 * value through fail or failWith before returning false, so lastErrorCode reports the cause
 * afterwards on the same thread. Durable moves pair rename with fsync of the moved entry and of
 * both parent folders, through syncPath and parentFolder. Deferred batches instead rely on one
 * syncfs in syncWrittenData. Timestamps are converted to the FILETIME scale so stored values match
 * those the Windows backend produces.
 */
#include "launcher/platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace qm::os {

namespace {

// Per thread, so a failure on one thread never overwrites the code another thread is about to
// read. It stays zero until the first failure on that thread.
thread_local std::uint32_t tLastError = 0;

// Unix time 0 expressed as 100 ns intervals since 1601-01-01 UTC.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;
// 1 MiB: the upper bound for one read or write system call, and the size of copyFile's buffer.
constexpr std::size_t kChunk = 1u << 20;

// Captures errno at once, before a later call such as close can change it. It always returns
// false, so callers can write return fail().
bool fail() {
    tLastError = static_cast<std::uint32_t>(errno);
    return false;
}

// Used for failures the code detects itself, or when errno was saved before a cleanup call that
// may overwrite it.
bool failWith(int code) {
    tLastError = static_cast<std::uint32_t>(code);
    return false;
}

// Seconds scale by 10^7 and nanoseconds divide by 100 into the same 100 ns unit, then the epoch
// offset is added. For example, tv_sec 1 and tv_nsec 250 give 10000002 plus the offset. Times
// before 1601 would come out negative and are clamped to 0.
std::uint64_t toFileTime(const timespec& ts) {
    const std::int64_t value = static_cast<std::int64_t>(ts.tv_sec) * 10000000LL +
                               static_cast<std::int64_t>(ts.tv_nsec) / 100 + kUnixEpochAsFileTime;
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// The handle holds a descriptor; -1 marks a closed File.
int fdOf(std::intptr_t handle) {
    return static_cast<int>(handle);
}

// The folder that holds `path`, as the system resolves a relative name.
std::string parentFolder(const std::string& path) {
    // Trailing slashes are skipped first, so "a/b/" yields "a" rather than "a/b". A lone "/" keeps
    // its single character.
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') {
        --end;
    }
    // With no slash left the path is a bare name in the current folder; for example, "file" gives
    // ".".
    const std::size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) {
        return ".";
    }
    // Repeated slashes before the last component are dropped, so "a//b" gives "a". Reaching the
    // start means the parent is the root, so "/b" gives "/".
    std::size_t keep = slash;
    while (keep > 0 && path[keep - 1] == '/') {
        --keep;
    }
    return keep == 0 ? "/" : path.substr(0, keep);
}

// Opens read-only just to get a descriptor for fsync. For folders, extraFlags adds O_DIRECTORY so
// that a path that is not a folder is refused.
bool syncPath(const std::string& path, int extraFlags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | extraFlags);
    if (fd < 0) {
        return fail();
    }
    // Some file systems cannot sync a folder and say so with EINVAL; their metadata is as
    // durable as it will get.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    // Saved before close, which may set errno itself.
    const int saved = errno;
    ::close(fd);
    return ok ? true : failWith(saved);
}

// write may store fewer bytes than asked, so the loop advances by what was written until
// everything is out. EINTR retries the same chunk. A zero return would loop forever, so it is
// reported as EIO.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const std::size_t chunk = size < kChunk ? size : kChunk;
        const ssize_t n = ::write(fd, data, chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail();
        }
        if (n == 0) {
            return failWith(EIO);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool queryFileAttributes(const std::string& path, FileAttributes& out) {
    // lstat first: one call tells a plain file's attributes and whether the name is a link.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return fail();
    }
    // For a link, st is refilled by stat so the remaining fields describe the target. A dangling
    // link fails here with stat's errno.
    out.isLink = S_ISLNK(st.st_mode);
    if (out.isLink && ::stat(path.c_str(), &st) != 0) {
        return fail();
    }
    out.isDirectory = S_ISDIR(st.st_mode);
    // Folder sizes are reported as 0 on both backends.
    out.size = out.isDirectory ? 0 : static_cast<std::uint64_t>(st.st_size);
    out.lastWriteTime = toFileTime(st.st_mtim);
    return true;
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a regular file counts as a file. A missing path gives false
    // with its errno recorded, while an existing non-file gives false without recording anything.
    return ::stat(path.c_str(), &st) == 0 ? S_ISREG(st.st_mode) : fail();
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? S_ISDIR(st.st_mode) : fail();
}

namespace {

EntryType typeOfMode(mode_t mode) {
    if (S_ISDIR(mode)) {
        return EntryType::Directory;
    }
    return S_ISLNK(mode) ? EntryType::Link : EntryType::File;
}

}  // namespace

// Missing is also returned for a path that exists but cannot be examined, for example when a
// parent denies access; the errno is left for lastErrorCode.
EntryType entryType(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        fail();
        return EntryType::Missing;
    }
    return typeOfMode(st.st_mode);
}

bool listFolder(const std::string& path, std::vector<FolderEntry>& out) {
    out.clear();
    // O_DIRECTORY makes a non-folder fail already at open. The same descriptor then serves
    // fdopendir, and fstatat for entries whose type the listing leaves out.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return fail();
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        // When fdopendir fails the descriptor must still be closed here; once it succeeds,
        // closedir closes it.
        const int saved = errno;
        ::close(fd);
        return failWith(saved);
    }
    // readdir returns null both at the end and on an error, and only an error sets errno. So errno
    // is cleared before the first call and after each entry: a clean end leaves code 0 and the
    // call returns true.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        FolderEntry item;
        item.name = name;
        switch (entry->d_type) {
            case DT_DIR:
                item.type = EntryType::Directory;
                break;
            case DT_LNK:
                item.type = EntryType::Link;
                break;
            case DT_UNKNOWN: {
                // Some file systems do not say in the listing; ask the entry itself.
                struct stat st {};
                // An entry that vanished between readdir and fstatat is kept, with type Missing.
                item.type = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
                                ? typeOfMode(st.st_mode)
                                : EntryType::Missing;
                break;
            }
            // Regular files and every other listed kind, such as sockets, pipes and devices, count
            // as files, as entryType counts them.
            default:
                item.type = EntryType::File;
                break;
        }
        out.push_back(std::move(item));
        errno = 0;
    }
    const int code = errno;
    ::closedir(dir);
    return code == 0 ? true : failWith(code);
}

std::string longPathName(const std::string& path) {
    return path;
}

bool File::open(const std::string& path, FileMode mode) {
    // Closing first releases an earlier descriptor even when the new open fails.
    close();
    // POSIX has no sharing modes: the modes differ only in access and creation here.
    int flags = O_CLOEXEC;
    switch (mode) {
        case FileMode::ReadShared:
        case FileMode::ReadExclusiveWrite:
            flags |= O_RDONLY;
            break;
        case FileMode::CreateExclusive:
        case FileMode::CreateShareRead:
            flags |= O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case FileMode::WriteExisting:
            flags |= O_WRONLY;
            break;
        case FileMode::AppendShared:
            flags |= O_WRONLY | O_CREAT | O_APPEND;
            break;
    }
    int fd;
    do {
        // The mode 0644 applies only when O_CREAT creates the file, and the umask still applies to
        // it. An open interrupted by a signal is retried.
        fd = ::open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return fail();
    }
    struct stat st {};
    // Opening a folder read-only succeeds on POSIX, so the descriptor is checked and folders are
    // refused with EISDIR. If fstat fails, st stays zeroed, S_ISDIR is false and fstat's errno is
    // reported.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int code = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return failWith(code);
    }
    // The sequential hint is only advice; its result is ignored.
    if (mode == FileMode::ReadShared) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    // Stored only after every check passes, so a failed open leaves the File closed.
    handle_ = fd;
    return true;
}

bool File::isOpen() const {
    return handle_ >= 0;
}

void File::close() {
    if (handle_ >= 0) {
        ::close(fdOf(handle_));
        handle_ = -1;
    }
}

bool File::read(void* buffer, std::size_t capacity, std::size_t& got) {
    got = 0;
    if (handle_ < 0) {
        return failWith(EBADF);
    }
    // A capacity above kChunk is cut to one chunk, so got can be less than capacity before the end
    // of the file. A zero capacity gives got 0, which reads the same as the end of the file.
    const std::size_t chunk = capacity < kChunk ? capacity : kChunk;
    for (;;) {
        // Interrupted reads are retried. Any count, including a short one, is returned as is.
        const ssize_t n = ::read(fdOf(handle_), buffer, chunk);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return true;
        }
        if (errno != EINTR) {
            return fail();
        }
    }
}

bool File::write(const void* data, std::size_t size) {
    if (handle_ < 0) {
        return failWith(EBADF);
    }
    return writeAll(fdOf(handle_), static_cast<const char*>(data), size);
}

bool File::seekToEnd() {
    if (handle_ < 0) {
        return failWith(EBADF);
    }
    return ::lseek(fdOf(handle_), 0, SEEK_END) >= 0 ? true : fail();
}

bool File::seek(std::uint64_t offset) {
    if (handle_ < 0) {
        return failWith(EBADF);
    }
    return ::lseek(fdOf(handle_), static_cast<off_t>(offset), SEEK_SET) >= 0 ? true : fail();
}

bool File::size(std::uint64_t& out) {
    if (handle_ < 0) {
        return failWith(EBADF);
    }
    struct stat st {};
    if (::fstat(fdOf(handle_), &st) != 0) {
        return fail();
    }
    // fstat on the open descriptor, so the size includes writes made through it that are not yet
    // flushed.
    out = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool File::flush() {
    if (handle_ < 0) {
        return failWith(EBADF);
    }
    // fsync covers this file's data and metadata only. A new file's folder entry needs
    // syncDirectory as well.
    return ::fsync(fdOf(handle_)) == 0 ? true : fail();
}

bool moveFile(const std::string& from, const std::string& to, unsigned flags) {
    bool moved = false;
    return moveFile(from, to, flags, moved);
}

bool moveFile(const std::string& from, const std::string& to, unsigned flags, bool& moved) {
    // moved becomes true only once the name change has happened, so a later sync failure returns
    // false with moved true.
    moved = false;
    if ((flags & MoveReplaceExisting) != 0) {
        // rename replaces an existing target in one step.
        if (::rename(from.c_str(), to.c_str()) != 0) {
            return fail();
        }
    } else if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        // EINVAL or ENOSYS means the kernel or file system lacks RENAME_NOREPLACE. Any other
        // error, such as EEXIST for an existing target, is final.
        if (errno != EINVAL && errno != ENOSYS) {
            return fail();
        }
        // The file system cannot rename without replacing: a hard link fails on an existing
        // target just the same, and the old name is dropped afterwards.
        if (::link(from.c_str(), to.c_str()) != 0) {
            return fail();
        }
        if (::unlink(from.c_str()) != 0) {
            // When the old name cannot be dropped, the new link is removed again so the file keeps
            // only its original name, and unlink's error is reported.
            const int saved = errno;
            ::unlink(to.c_str());
            return failWith(saved);
        }
    }
    moved = true;
    if ((flags & MoveWriteThrough) != 0) {
        // The moved file's data, then both folder entries, must reach the disk before we
        // report the move as done. A symbolic link has no data of its own (and may dangle):
        // its folder entry is all there is to sync.
        struct stat st {};
        // If lstat fails, st stays zeroed and the target is synced as a plain file.
        const bool isLink = ::lstat(to.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        if (!isLink && !syncPath(to, S_ISDIR(st.st_mode) ? O_DIRECTORY : 0)) {
            return false;
        }
        // For example, a move from "in/a" to "out/a" syncs "out" and then "in". A move within one
        // folder syncs that folder once.
        const std::string targetFolder = parentFolder(to);
        const std::string sourceFolder = parentFolder(from);
        if (!syncDirectory(targetFolder)) {
            return false;
        }
        if (sourceFolder != targetFolder && !syncDirectory(sourceFolder)) {
            return false;
        }
    }
    return true;
}

bool exchangePaths(const std::string& first, const std::string& second) {
    // One atomic call where it is supported. Any other error, for example ENOENT when either name
    // is missing, fails without falling back.
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return fail();
    }
    // The file system cannot exchange: three renames, each undone when a later one fails.
    const std::string spare = first + ".exchange-" + std::to_string(::getpid());
    if (::rename(first.c_str(), spare.c_str()) != 0) {
        return fail();
    }
    if (::rename(second.c_str(), first.c_str()) != 0) {
        const int saved = errno;
        ::rename(spare.c_str(), first.c_str());
        return failWith(saved);
    }
    if (::rename(spare.c_str(), second.c_str()) != 0) {
        const int saved = errno;
        ::rename(first.c_str(), second.c_str());
        ::rename(spare.c_str(), first.c_str());
        return failWith(saved);
    }
    return true;
}

bool copyFile(const std::string& from, const std::string& to, bool failIfExists) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return fail();
    }
    struct stat source {};
    // Only regular files are copied; any other kind gives EISDIR.
    if (::fstat(in, &source) != 0 || !S_ISREG(source.st_mode)) {
        const int code = S_ISREG(source.st_mode) ? errno : EISDIR;
        ::close(in);
        return failWith(code);
    }
    // The new file takes the source's permission bits, with the umask applied on creation. O_EXCL
    // makes an existing target fail when failIfExists is set. There is no O_TRUNC here, so an
    // existing target is truncated only after the same-file check below.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : 0),
                           source.st_mode & 0777);
    if (out < 0) {
        const int saved = errno;
        ::close(in);
        return failWith(saved);
    }
    struct stat target {};
    int code = 0;
    if (::fstat(out, &target) != 0) {
        code = errno;
    } else if (target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
        // Copying a file onto itself would truncate it before reading it.
        ::close(out);
        ::close(in);
        return failWith(EINVAL);
    } else if (::ftruncate(out, 0) != 0) {
        code = errno;
    }
    // The buffer is allocated only while no error has come up, and the loop never runs with the
    // empty one.
    std::vector<char> buffer(code == 0 ? kChunk : 0);
    while (code == 0) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            // An interrupted read is retried; any other error ends the loop through code.
            if (errno != EINTR) {
                code = errno;
            }
            continue;
        }
        if (n == 0) {
            break;
        }
        if (!writeAll(out, buffer.data(), static_cast<std::size_t>(n))) {
            // writeAll stored its error in tLastError; it is carried into code so the cleanup
            // below reports it.
            code = static_cast<int>(tLastError);
        }
    }
    if (code == 0) {
        // Like CopyFileW, the copy keeps the source's last write time.
        const timespec times[2] = {source.st_atim, source.st_mtim};
        ::futimens(out, times);
    }
    // close can report write errors that were delayed, so its failure fails the copy when nothing
    // had failed before.
    if (::close(out) != 0 && code == 0) {
        code = errno;
    }
    ::close(in);
    if (code != 0) {
        ::unlink(to.c_str());
        return failWith(code);
    }
    return true;
}

bool deleteFile(const std::string& path) {
    struct stat st {};
    // lstat is used so that a link to a folder is unlinked as a link, and only a real folder is
    // refused with EISDIR. A failing lstat falls through to unlink, which reports its own error.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return failWith(EISDIR);
    }
    return ::unlink(path.c_str()) == 0 ? true : fail();
}

bool createDirectory(const std::string& path) {
    // The mode 0755 is reduced by the umask. An existing entry fails with EEXIST.
    return ::mkdir(path.c_str(), 0755) == 0 ? true : fail();
}

bool removeDirectory(const std::string& path) {
    // rmdir refuses a link to a folder, as the header promises.
    return ::rmdir(path.c_str()) == 0 ? true : fail();
}

bool syncDirectory(const std::string& path) {
    return syncPath(path, O_DIRECTORY);
}

// Moves here may skip write-through and be made durable later, together, through syncWrittenData
// and syncDirectory.
const bool kDeferredMoveDurability = true;

bool syncWrittenData(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail();
    }
    // syncfs is Linux-specific. The descriptor only selects which file system gets flushed.
    const bool ok = ::syncfs(fd) == 0;
    const int saved = errno;
    ::close(fd);
    return ok ? true : failWith(saved);
}

bool setExecutable(const std::string& path, bool executable) {
    return ::chmod(path.c_str(), executable ? 0755 : 0644) == 0 ? true : fail();
}

bool freeDiskSpace(const std::string& path, std::uint64_t& bytes) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) {
        return fail();
    }
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize; for example,
    // 1000 blocks of 4096 bytes give 4096000.
    bytes = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
    return true;
}

std::uint32_t lastErrorCode() {
    // Returns the code of the last failure on this thread only; a successful call leaves it
    // unchanged.
    return tLastError;
}

}  // namespace qm::os
