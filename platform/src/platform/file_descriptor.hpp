#pragma once

// The owner of one file descriptor.

#include <utility>

namespace veltrano::platform {

// Closes its descriptor on every way out; `close` reports whether the
// system's close succeeded, for callers that must know the data is out.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor() { close(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    // True when there was nothing to close or the close succeeded.
    bool close() noexcept;
    // Hands the descriptor over to a new owner; this object is empty after.
    int release() noexcept { return std::exchange(fd_, -1); }

  private:
    int fd_ = -1;
};

}  // namespace veltrano::platform
