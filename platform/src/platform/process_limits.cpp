/*
 * Adjusts the open-descriptor limit, how much freed memory the allocator keeps, and a thread's
 * nice value.
 */
#include "platform/process_limits.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace veltrano::platform {

std::size_t raise_descriptor_limit(std::size_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        // For example, with soft 1024, hard 4096 and wanted 10000, the soft limit becomes 4096 and
        // 4096 is returned. If setrlimit fails, the old soft limit is returned.
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY
                              ? wanted
                              : std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(wanted));
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    return static_cast<std::size_t>(limit.rlim_cur);
}

void keep_freed_memory(std::size_t bytes) {
    // The clamp is needed because mallopt takes an int. Allocations of half the amount or more are
    // then served by mmap.
    const int kept = static_cast<int>(std::min<std::size_t>(bytes, INT_MAX));
    ::mallopt(M_MMAP_THRESHOLD, kept / 2);
    ::mallopt(M_TRIM_THRESHOLD, kept);
}

void lower_thread_priority(int steps) {
    const auto thread = static_cast<id_t>(::gettid());
    // getpriority can return -1 as a valid value, so errno is cleared to tell that apart from a
    // failure. 19 is the highest nice value.
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (now == -1 && errno != 0)
        return;
    ::setpriority(PRIO_PROCESS, thread, std::min(now + steps, 19));
}

}  // namespace veltrano::platform
