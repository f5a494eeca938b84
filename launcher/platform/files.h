#pragma once
// File access of the operating system: the one place that knows CreateFileW / open(2).
// Paths are UTF-8; each backend converts at the system call. Every call that fails leaves the
// system's error code for lastErrorCode() (GetLastError on Windows, errno on POSIX).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qm::os {

struct FileAttributes {
    bool isDirectory = false;
    std::uint64_t size = 0;
    // 100-nanosecond intervals since 1601-01-01 UTC (the Windows FILETIME), on every platform,
    // so state files that store it stay valid when an install folder is copied between systems.
    std::uint64_t lastWriteTime = 0;
    // The path itself is a symbolic link (POSIX; the other fields then describe its target) or
    // a reparse point (Windows; the other fields are the link's own, as the system reports).
    bool isLink = false;
};

// False when the path does not exist or cannot be queried.
bool queryFileAttributes(const std::string& path, FileAttributes& out);
bool isRegularFile(const std::string& path);
bool isDirectory(const std::string& path);

// What a name in a folder is itself: a final symbolic link is not followed (lstat). Anything
// that is neither a folder nor a link (POSIX sockets and pipes too) counts as a file. On
// Windows every reparse point (symbolic link, junction) counts as a link.
enum class EntryType { Missing, File, Directory, Link };
EntryType entryType(const std::string& path);

struct FolderEntry {
    std::string name;
    EntryType type = EntryType::Missing;
};
// The entries of a folder without "." and "..", typed as entryType types them, in no particular
// order. False when the folder cannot be read.
bool listFolder(const std::string& path, std::vector<FolderEntry>& out);

// The path with each component that is a short (8.3) alias of an existing entry replaced by
// that entry's long name (GetLongPathNameW); components that do not exist, and those that differ
// from the long name only in letter case, stay as given. POSIX has no short names: the path
// comes back unchanged.
std::string longPathName(const std::string& path);

enum class FileMode {
    ReadShared,          // read; others may read, write and delete meanwhile; sequential hint
    ReadExclusiveWrite,  // read; others may read but not write (an updater's staged file)
    CreateExclusive,     // write; create or truncate; no sharing
    CreateShareRead,     // write; create or truncate; others may read (the update journal)
    WriteExisting,       // write; the file must exist; no sharing; position at the start
    AppendShared,        // append; create when missing; full sharing (log files)
};

// An open file. Move-only; the destructor closes it.
class File {
  public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool open(const std::string& path, FileMode mode);
    bool isOpen() const;
    void close();

    // Reads up to `capacity` bytes; `got` is 0 at the end of the file. False on a read error.
    bool read(void* buffer, std::size_t capacity, std::size_t& got);
    // Writes every byte or fails.
    bool write(const void* data, std::size_t size);
    bool seekToEnd();
    bool seek(std::uint64_t offset);
    bool size(std::uint64_t& out);
    // Data and metadata on stable storage (FlushFileBuffers / fsync).
    bool flush();

  private:
    std::intptr_t handle_ = -1;
};

enum MoveFlags : unsigned {
    MoveReplaceExisting = 1u,  // MOVEFILE_REPLACE_EXISTING
    // MOVEFILE_WRITE_THROUGH: durable on return (POSIX: fsync of the file and both folders)
    MoveWriteThrough = 2u,
};

// MoveFileExW / rename(2). Without MoveReplaceExisting an existing target makes the move fail
// (renameat2 with RENAME_NOREPLACE, or a hard link where the file system lacks it).
bool moveFile(const std::string& from, const std::string& to, unsigned flags);
// The same, telling a move that did not happen from one that did but could not be made durable
// (POSIX write-through: the rename is done and an fsync failed). `moved` says whether the file
// now lies at `to`, also when the call fails.
bool moveFile(const std::string& from, const std::string& to, unsigned flags, bool& moved);
// Swaps what two existing names on one file system stand for (files or folders): afterwards
// `first` names what `second` named and the other way round. POSIX: one atomic
// renameat2(RENAME_EXCHANGE), so a reader finds one or the other under each name at every moment.
// Where the file system refuses that (EINVAL, ENOSYS), and on Windows, which cannot exchange
// folders, three renames through a spare name beside `first`, during which `first` is briefly
// missing. A failure puts back what it moved.
bool exchangePaths(const std::string& first, const std::string& second);
// CopyFileW / a byte copy; with failIfExists false an existing target is overwritten. The copy
// keeps the source's last write time on both systems; copying a file onto itself fails.
bool copyFile(const std::string& from, const std::string& to, bool failIfExists);
// DeleteFileW / unlink(2); folders are not deleted.
bool deleteFile(const std::string& path);
// One folder level (CreateDirectoryW / mkdir(2)); false when it exists already.
bool createDirectory(const std::string& path);
// One empty folder (RemoveDirectoryW / rmdir(2)); false when it is not empty or not a folder (a
// link to a folder is not removed).
bool removeDirectory(const std::string& path);
// fsync of a folder so that renames inside it survive a power loss; a no-op where the
// system makes metadata durable by itself.
bool syncDirectory(const std::string& path);
// True where an installer may move many files without write-through and then make them durable
// together with syncWrittenData and syncDirectory (POSIX: each move then costs one rename
// instead of three fsyncs). False on Windows, where every move writes through.
extern const bool kDeferredMoveDurability;
// Everything written to the file system that holds `path` reaches stable storage (syncfs(2));
// used once after a batch of deferred moves. A no-op where moves write through.
bool syncWrittenData(const std::string& path);
// Permission bits for executables staged on POSIX (0755 or 0644); ignored on Windows.
bool setExecutable(const std::string& path, bool executable);
// Bytes this user may still write on the file system that holds the folder `path`
// (statvfs(2) f_bavail / GetDiskFreeSpaceExW's caller-available count). False when unknown.
bool freeDiskSpace(const std::string& path, std::uint64_t& bytes);

// The error code of the last failed call of this layer on this thread.
std::uint32_t lastErrorCode();

}  // namespace qm::os
