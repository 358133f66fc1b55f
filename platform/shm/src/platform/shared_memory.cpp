/*
 * Opens a POSIX shared-memory object read-only and keeps it only after fstat on that same
 * descriptor shows this effective user owns it and no group or other write bit is set. The handle
 * answers status, read_at and map from the one descriptor it owns. Each map reads the size afresh
 * and returns a view that owns its own mapping, so view and handle are released independently.
 * Failures come back as Error sentences, never exceptions.
 */
#include "platform/shared_memory.hpp"

#include <cerrno>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "expected.hpp"

namespace veltrano::platform {

namespace {

std::string system_message(int error) {
    return std::system_category().message(error);
}

}  // namespace

SharedMemoryView& SharedMemoryView::operator=(SharedMemoryView&& other) noexcept {
    if (this != &other) {
        // The current mapping moves into a local that unmaps it at the end of this block, after
        // other's fields are taken; the self check keeps a view from unmapping itself.
        SharedMemoryView old(std::move(*this));
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SharedMemoryView::~SharedMemoryView() {
    // A default or moved-from view holds null and unmaps nothing; map refuses lengths above
    // size_t's maximum, so the cast keeps the value.
    if (data_ != nullptr) {
        // munmap only fails for an address we never mapped; nothing to do then.
        ::munmap(const_cast<std::byte*>(data_), static_cast<std::size_t>(size_));
    }
}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    if (this != &other) {
        SharedMemory old(std::move(*this));
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

SharedMemory::~SharedMemory() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Result<SharedMemory> SharedMemory::open_read_only(std::string_view name) {
    // Only '/' and one non-empty component pass: "" and "/" are too short, "plain" lacks the
    // slash, "/a/b" and "//x" have a second one, and an embedded NUL is refused because c_str()
    // would cut the name there.
    if (name.size() < 2 || name.front() != '/' ||
        name.substr(1).find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return Error{fmt::format("The shared memory name \"{}\" is not valid.", name)};
    }
    const std::string path(name);
    // O_NOFOLLOW refuses a symbolic link in the name's place; mode 0 is ignored since nothing is
    // created.
    const int fd = ::shm_open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) {
        const int error = errno;
        return Error{fmt::format("Could not open the shared memory \"{}\": {}", name,
                                 system_message(error))};
    }
    // Owning the descriptor from here on closes it on each early return below.
    SharedMemory opened(fd);
    // Checked on the open descriptor, so the object checked is the one read.
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        return Error{fmt::format("Could not check the shared memory \"{}\": {}", name,
                                 system_message(error))};
    }
    if (status.st_uid != ::geteuid()) {
        return Error{fmt::format("The shared memory \"{}\" belongs to another account.", name)};
    }
    // Only write bits of group and others count, so 0644 or 0400 still opens.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Error{fmt::format("The shared memory \"{}\" is writable by other accounts.", name)};
    }
    return opened;
}

Result<std::size_t> SharedMemory::read_at(std::uint64_t offset, std::span<std::byte> into) const {
    if (fd_ < 0) {
        return Error{"The shared memory is not open."};
    }
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so it is called again from where it stopped until
    // into is full, the object ends or an error other than EINTR occurs.
    while (done < into.size()) {
        const std::uint64_t at = offset + done;
        // at < offset catches wrap-around of the 64-bit sum; for offset 2^64 - 3 the position
        // already passes off_t's maximum, so 0 is returned without a read.
        if (at < offset || at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            break;  // beyond any object's end
        }
        const ssize_t got =
            ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(at));
        if (got < 0) {
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            return Error{
                fmt::format("Could not read the shared memory: {}", system_message(error))};
        }
        if (got == 0) {
            break;  // the object ends here
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

Result<SharedMemoryStatus> SharedMemory::status() const {
    if (fd_ < 0) {
        return Error{"The shared memory is not open."};
    }
    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
        const int error = errno;
        return Error{
            fmt::format("Could not read the shared memory's size: {}", system_message(error))};
    }
    // A negative st_size becomes 0 instead of a huge unsigned size; device and inode together tell
    // objects apart.
    return SharedMemoryStatus{status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size),
                              static_cast<std::uint64_t>(status.st_dev),
                              static_cast<std::uint64_t>(status.st_ino)};
}

Result<SharedMemoryView> SharedMemory::map(std::uint64_t length) const {
    if (fd_ < 0) {
        return Error{"The shared memory is not open."};
    }
    // Zero is refused, and the length must fit both mmap's size_t and off_t; 2^63, for instance,
    // is past off_t's maximum.
    if (length == 0 || length > std::numeric_limits<std::size_t>::max() ||
        length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return Error{fmt::format("Cannot map {} bytes of shared memory.", length)};
    }
    // The size is read again on every call, so a shrink since opening or since an earlier map is
    // caught here.
    auto now = status();
    if (!now) {
        return Error{std::move(now.error())};
    }
    if (now->size < length) {
        return Error{fmt::format("The shared memory holds {} bytes, fewer than the {} needed.",
                                 now->size, length)};
    }
    void* address =
        ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, fd_, 0);
    if (address == MAP_FAILED) {
        const int error = errno;
        return Error{fmt::format("Could not map the shared memory: {}", system_message(error))};
    }
    return SharedMemoryView(static_cast<const std::byte*>(address), length);
}

}  // namespace veltrano::platform
