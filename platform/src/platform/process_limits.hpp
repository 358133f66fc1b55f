#pragma once

// Process-wide settings the server makes once at start, and the priority of
// its threads.

#include <cstddef>

namespace veltrano::platform {

// Raises the soft limit of open descriptors toward `wanted` as far as the
// hard limit allows, and returns the soft limit then in force.
std::size_t raise_descriptor_limit(std::size_t wanted);

// Has the allocator keep up to `bytes` of freed memory for reuse instead of
// handing it back to the system at once. Applies to the whole process.
void keep_freed_memory(std::size_t bytes);

// Lowers the calling thread's scheduling priority by `steps` nice levels (the
// system schedules threads, not processes). A thread doing bulk work then
// yields the CPU to the threads that answer requests whenever both want it,
// and still runs at full speed when they do not. Best effort: a priority the
// system refuses to change is left as it was.
void lower_thread_priority(int steps);

}  // namespace veltrano::platform
