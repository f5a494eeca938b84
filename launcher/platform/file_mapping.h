#pragma once
// Whole files seen as memory: an existing file mapped read-only, and a new file of a fixed size
// written through a shared mapping. The pages of both belong to the system's file cache, not to
// the program's private memory, so a file of several GiB can be rebuilt against another one in
// bounded memory (mmap(2) / CreateFileMappingW and MapViewOfFile).

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace qm::os {

// What both kinds of mapping hold: the view, its size and the system's handles (-1: none).
class MappedView {
  protected:
    // Unmaps the view and closes the handles; the view is then empty.
    void release() noexcept;
    void takeFrom(MappedView& other) noexcept {
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        file_ = std::exchange(other.file_, -1);
        mapping_ = std::exchange(other.mapping_, -1);
    }

    std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::intptr_t file_ = -1;
    std::intptr_t mapping_ = -1;  // Windows: the file-mapping object
};

// An existing file, read only. Others may go on reading it; the file itself is never changed.
// Move-only; the destructor unmaps and closes.
class ReadMapping : private MappedView {
  public:
    ReadMapping() = default;
    ~ReadMapping() { release(); }
    ReadMapping(ReadMapping&& other) noexcept { takeFrom(other); }
    ReadMapping& operator=(ReadMapping&& other) noexcept {
        if (this != &other) {
            close();
            takeFrom(other);
        }
        return *this;
    }
    ReadMapping(const ReadMapping&) = delete;
    ReadMapping& operator=(const ReadMapping&) = delete;

    // False when the file cannot be opened or mapped (a folder, say). An empty file maps to no
    // bytes (data() is null).
    bool open(const std::string& path);
    void close() { release(); }
    const std::uint8_t* data() const { return data_; }
    std::uint64_t size() const { return size_; }
};

// A new file (created or truncated, no sharing) of exactly `size` bytes, its space reserved on
// the disk before anything is written, so that a full disk fails here rather than as a fault
// while writing through the mapping. Move-only; the destructor unmaps and closes (without
// flushing).
class WriteMapping : private MappedView {
  public:
    WriteMapping() = default;
    ~WriteMapping() { release(); }
    WriteMapping(WriteMapping&& other) noexcept { takeFrom(other); }
    WriteMapping& operator=(WriteMapping&& other) noexcept {
        if (this != &other) {
            close();
            takeFrom(other);
        }
        return *this;
    }
    WriteMapping(const WriteMapping&) = delete;
    WriteMapping& operator=(const WriteMapping&) = delete;

    // False when the file cannot be created, its space reserved or the mapping made. A size of
    // 0 leaves an empty file and no bytes to write.
    bool create(const std::string& path, std::uint64_t size);
    // Everything written reaches stable storage (msync and fsync / FlushViewOfFile and
    // FlushFileBuffers).
    bool flush();
    void close() { release(); }
    std::uint8_t* data() const { return data_; }
    std::uint64_t size() const { return size_; }
};

}  // namespace qm::os
