#pragma once

// A shared, writable mapping of a file whose blocks are all allocated
// before the mapping is made. A store through a mapping onto a hole of a
// file on a full disk cannot be refused as a write would be: the kernel
// kills the process with SIGBUS. Allocating first turns that into an error
// the caller can handle.

#include <cstddef>
#include <cstdint>

namespace veltrano::platform {

// The system's mmap, with the same arguments and result (MAP_FAILED and
// errno on failure), so that it can stand in for it in a library's table of
// system calls. A shared mapping that may be written first has the blocks of
// the mapped part of the file (up to the file's end) allocated; when they
// cannot be (ENOSPC, EDQUOT, ...) nothing is mapped and errno says why. A
// file system that cannot allocate ahead is mapped as it is.
void* map_file_allocated(void* address, std::size_t length, int protection, int flags, int fd,
                         std::int64_t offset);

}  // namespace veltrano::platform
