#include "http/runtime.hpp"

#include <algorithm>

#include "platform/process_limits.hpp"

namespace veltrano {

namespace {

// Every action makes and drops a few buffers the size of the state (hundreds
// of kilobytes late in a long night). Left to its defaults, the allocator
// hands such memory back to the system and faults it in again on the next
// action, which costs page faults and cross-CPU TLB flushes on every thread.
// Up to this much freed memory is kept for reuse instead.
constexpr std::size_t kept_free_memory = 64 * 1024 * 1024;

}  // namespace

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads)
    : work_(net::make_work_guard(io_)), blocking_(blocking_threads == 0 ? 1 : blocking_threads) {
    platform::keep_freed_memory(kept_free_memory);
    if (io_threads == 0)
        io_threads = std::max(2U, std::thread::hardware_concurrency());
    threads_.reserve(io_threads);
    for (unsigned i = 0; i < io_threads; ++i)
        threads_.emplace_back([this] { run_io(); });
}

void Runtime::run_io() {
    // A handler that throws (a parser, a write) must end only its own
    // connection: its coroutine frame is released while the exception
    // unwinds, and this thread goes back to serving the others.
    for (;;) {
        try {
            io_.run();
            return;
        } catch (...) {
        }
    }
}

Runtime::~Runtime() {
    // Pending handlers (and with them every connection's coroutine frame) are
    // destroyed by the io_context's own destructor once no thread runs it.
    work_.reset();
    io_.stop();
    for (auto& t : threads_)
        t.join();
    blocking_.stop();
    blocking_.join();
}

}  // namespace veltrano
