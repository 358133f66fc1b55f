#pragma once

// Process-wide settings the server makes once at start.

#include <cstddef>

namespace veltrano::platform {

// Raises the soft limit of open descriptors toward `wanted` as far as the
// hard limit allows, and returns the soft limit then in force.
std::size_t raise_descriptor_limit(std::size_t wanted);

// Has the allocator keep up to `bytes` of freed memory for reuse instead of
// handing it back to the system at once. Applies to the whole process.
void keep_freed_memory(std::size_t bytes);

}  // namespace veltrano::platform
