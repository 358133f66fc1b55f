#pragma once

// Read-only access to a POSIX shared-memory object that another process
// creates and writes. Only an object of this account that no other account
// can write is opened: /dev/shm is shared by every account of the machine.
//
// The writer can shrink the object at any moment. A mapping longer than the
// object succeeds and only faults (SIGBUS, which ends the process) when the
// missing pages are touched, and the object's size checked before mapping can
// be stale by the time a page is read. `read_at` copies through the kernel
// instead, which answers a short read where a mapping would fault: use it for
// an object whose writer is not trusted to keep its size.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "expected.hpp"

namespace veltrano::platform {

// A read-only view of the first `size()` bytes of a shared-memory object,
// unmapped when it goes out of scope.
class SharedMemoryView {
  public:
    SharedMemoryView() = default;
    SharedMemoryView(const SharedMemoryView&) = delete;
    SharedMemoryView& operator=(const SharedMemoryView&) = delete;
    SharedMemoryView(SharedMemoryView&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    SharedMemoryView& operator=(SharedMemoryView&& other) noexcept;
    ~SharedMemoryView();

    const std::byte* data() const { return data_; }
    std::uint64_t size() const { return size_; }

  private:
    friend class SharedMemory;
    SharedMemoryView(const std::byte* data, std::uint64_t size) : data_(data), size_(size) {}

    const std::byte* data_ = nullptr;
    std::uint64_t size_ = 0;
};

// What fstat tells of an open object: its size now, and which object it is
// (a section removed and created again under the same name is another one).
struct SharedMemoryStatus {
    std::uint64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// One shared-memory object opened for reading, closed when it goes out of
// scope. Views mapped from it stay valid after it is closed.
class SharedMemory {
  public:
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    SharedMemory(SharedMemory&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    ~SharedMemory();

    // Opens the object `name` (one leading '/', no other) read-only; the
    // descriptor is not inherited by child processes. Refuses an object that
    // another account owns, or that the group or other accounts can write.
    static Result<SharedMemory> open_read_only(std::string_view name);

    // Copies the object's bytes from `offset` on into `into`; the count is
    // smaller than `into.size()` when the object ends first (0 past its end).
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> into) const;

    // Maps the first `length` bytes read-only. Fails, without mapping, when
    // `length` is 0 or the object is shorter than `length` right now (it may
    // still shrink later: see above).
    Result<SharedMemoryView> map(std::uint64_t length) const;

    // The object's size and identity right now.
    Result<SharedMemoryStatus> status() const;

  private:
    explicit SharedMemory(int fd) : fd_(fd) {}

    int fd_ = -1;
};

}  // namespace veltrano::platform
