#include "launcher/platform/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qm::os {

namespace {

int openRetrying(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void unmap(const void* data, std::uint64_t size) {
    if (data != nullptr) {
        ::munmap(const_cast<void*>(data), static_cast<std::size_t>(size));
    }
}

void closeFd(std::intptr_t& fd) {
    if (fd >= 0) {
        ::close(static_cast<int>(fd));
        fd = -1;
    }
}

}  // namespace

bool ReadMapping::open(const std::string& path) {
    close();
    const int fd = openRetrying(path, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    file_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close();
        return false;
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    if (size_ == 0) {
        return true;
    }
    void* address = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        close();
        return false;
    }
    data_ = static_cast<std::uint8_t*>(address);
    return true;
}

void MappedView::release() noexcept {
    unmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
    closeFd(file_);
}

bool WriteMapping::create(const std::string& path, std::uint64_t size) {
    close();
    const int fd = openRetrying(path, O_RDWR | O_CREAT | O_TRUNC);
    if (fd < 0) {
        return false;
    }
    file_ = fd;
    if (size == 0) {
        return true;
    }
    // Real blocks, not a hole: writing into a hole of a full disk through a mapping ends the
    // program with SIGBUS. glibc writes zeros where the file system cannot allocate.
    if (::posix_fallocate(fd, 0, static_cast<off_t>(size)) != 0) {
        close();
        return false;
    }
    void* address =
        ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        close();
        return false;
    }
    data_ = static_cast<std::uint8_t*>(address);
    size_ = size;
    // Written once from start to end: the system may write pages back and drop them early.
    ::madvise(address, static_cast<std::size_t>(size), MADV_SEQUENTIAL);
    return true;
}

bool WriteMapping::flush() {
    if (file_ < 0) {
        return false;
    }
    if (data_ != nullptr && ::msync(data_, static_cast<std::size_t>(size_), MS_SYNC) != 0) {
        return false;
    }
    return ::fsync(static_cast<int>(file_)) == 0;
}

}  // namespace qm::os
