#include "platform/file_mapping.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace veltrano::platform {

namespace {

// The file's blocks under [offset, offset + length), stopping at its end:
// the mapping never makes a file longer, so neither does this. 0 or errno.
int allocate_mapped_part(int fd, std::int64_t offset, std::size_t length) {
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return errno;
    const std::int64_t end =
        std::min<std::int64_t>(status.st_size, offset + static_cast<std::int64_t>(length));
    if (end <= offset)
        return 0;
    // fallocate itself, not posix_fallocate: where the file system cannot
    // allocate ahead, the C library's stand-in writes bytes into a file that
    // other processes may be writing through their own mappings.
    int result = 0;
    do {
        result = fallocate(fd, 0, offset, end - offset) == 0 ? 0 : errno;
    } while (result == EINTR);
    if (result == EOPNOTSUPP || result == ENOSYS)
        return 0;
    return result;
}

}  // namespace

void* map_file_allocated(void* address, std::size_t length, int protection, int flags, int fd,
                         std::int64_t offset) {
    if (fd >= 0 && (flags & MAP_SHARED) != 0 && (protection & PROT_WRITE) != 0) {
        if (const int refused = allocate_mapped_part(fd, offset, length); refused != 0) {
            errno = refused;
            return MAP_FAILED;
        }
    }
    return mmap(address, length, protection, flags, fd, static_cast<off_t>(offset));
}

}  // namespace veltrano::platform
