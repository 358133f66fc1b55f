#include "http/runtime.hpp"

#include <algorithm>

namespace veltrano {

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads)
    : work_(net::make_work_guard(io_)), blocking_(blocking_threads == 0 ? 1 : blocking_threads) {
    if (io_threads == 0)
        io_threads = std::max(2U, std::thread::hardware_concurrency());
    threads_.reserve(io_threads);
    for (unsigned i = 0; i < io_threads; ++i)
        threads_.emplace_back([this] { io_.run(); });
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
