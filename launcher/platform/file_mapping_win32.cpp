#include "launcher/platform/file_mapping.h"

#include <windows.h>

#include "launcher/platform/text.h"

namespace qm::os {

namespace {

HANDLE handleOf(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

void closeHandle(std::intptr_t& handle) {
    if (handle != -1) {
        ::CloseHandle(handleOf(handle));
        handle = -1;
    }
}

// A view of the whole file through a new file-mapping object; null when either fails.
void* mapWhole(HANDLE file, std::uint64_t size, bool writable, std::intptr_t& mapping) {
    HANDLE object = ::CreateFileMappingW(file, nullptr, writable ? PAGE_READWRITE : PAGE_READONLY,
                                         static_cast<DWORD>(size >> 32),
                                         static_cast<DWORD>(size & 0xFFFFFFFFu), nullptr);
    if (object == nullptr) {
        return nullptr;
    }
    mapping = reinterpret_cast<std::intptr_t>(object);
    return ::MapViewOfFile(object, writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0,
                           static_cast<SIZE_T>(size));
}

}  // namespace

bool ReadMapping::open(const std::string& path) {
    close();
    // Others may read it too; nobody may change it while it is mapped.
    HANDLE file = ::CreateFileW(utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    file_ = reinterpret_cast<std::intptr_t>(file);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size) || size.QuadPart < 0) {
        close();
        return false;
    }
    size_ = static_cast<std::uint64_t>(size.QuadPart);
    if (size_ == 0) {
        return true;  // an empty file has no mapping
    }
    void* view = mapWhole(file, size_, false, mapping_);
    if (view == nullptr) {
        close();
        return false;
    }
    data_ = static_cast<std::uint8_t*>(view);
    return true;
}

void MappedView::release() noexcept {
    if (data_ != nullptr) {
        ::UnmapViewOfFile(data_);
        data_ = nullptr;
    }
    size_ = 0;
    closeHandle(mapping_);
    closeHandle(file_);
}

bool WriteMapping::create(const std::string& path, std::uint64_t size) {
    close();
    HANDLE file = ::CreateFileW(utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    file_ = reinterpret_cast<std::intptr_t>(file);
    if (size == 0) {
        return true;
    }
    // Setting the end allocates the clusters of a file that is not sparse: a full disk fails
    // here, not while writing through the view.
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) {
        close();
        return false;
    }
    void* view = mapWhole(file, size, true, mapping_);
    if (view == nullptr) {
        close();
        return false;
    }
    data_ = static_cast<std::uint8_t*>(view);
    size_ = size;
    return true;
}

bool WriteMapping::flush() {
    if (file_ == -1) {
        return false;
    }
    if (data_ != nullptr && !::FlushViewOfFile(data_, 0)) {
        return false;
    }
    return ::FlushFileBuffers(handleOf(file_)) != 0;
}

}  // namespace qm::os
