#include "launcher/platform/files.h"

// Ownership of the handle is the same on every platform; only opening and closing differ.

namespace qm::os {

File::~File() {
    close();
}

File::File(File&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

}  // namespace qm::os
