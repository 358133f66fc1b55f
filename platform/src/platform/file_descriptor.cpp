#include "platform/file_descriptor.hpp"

#include <unistd.h>

namespace veltrano::platform {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool FileDescriptor::close() noexcept {
    if (fd_ < 0)
        return true;
    // The descriptor is gone after close even when it fails (EINTR included
    // on Linux), so it is never closed twice.
    return ::close(std::exchange(fd_, -1)) == 0;
}

}  // namespace veltrano::platform
