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
constexpr std::size_t kept_free_memory = std::size_t{64} * 1024 * 1024;

// How far the stream threads' priority sits below the others'. A new state
// wakes every stream at once, and feeding them all (hundreds of copies of
// the state) takes every core for a while; the next action's thread must
// not wait behind that work for a core. At ten levels below, a stream thread
// still gets about a tenth of a contended core, so no stream starves.
constexpr int stream_priority_steps = 10;

// A context run by one thread: it takes no locks a second thread would need
// and never wakes another thread for its own handlers.
class SingleThreadContext : public net::io_context {
  public:
    SingleThreadContext() : net::io_context(1) {}
    // Destroys what is still pending, as the destructor would: exposed so
    // that every context can be emptied before the first one goes.
    using net::io_context::shutdown;
};

}  // namespace

struct Runtime::Context {
    SingleThreadContext io;
    net::executor_work_guard<net::io_context::executor_type> work{io.get_executor()};

    void run() {
        // A handler that throws (a parser, a write) must end only its own
        // connection: its coroutine frame is released while the exception
        // unwinds, and this thread goes back to serving the others.
        for (;;) {
            try {
                io.run();
                return;
            } catch (...) {  // NOLINT(bugprone-empty-catch): see above; serve on
            }
        }
    }
};

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads)
    : blocking_(blocking_threads == 0 ? 1 : blocking_threads) {
    platform::keep_freed_memory(kept_free_memory);
    if (io_threads == 0)
        io_threads = std::max(2U, std::thread::hardware_concurrency());
    contexts_.reserve(io_threads);
    for (unsigned i = 0; i < io_threads; ++i)
        contexts_.push_back(std::make_unique<Context>());
    for (unsigned i = 1; i < io_threads; ++i)
        stream_contexts_.push_back(std::make_unique<Context>());
    writer_ = std::make_unique<Context>();
    threads_.reserve(contexts_.size() + stream_contexts_.size() + 1);
    threads_.emplace_back([&context = *writer_] { context.run(); });
    for (auto& context : contexts_)
        threads_.emplace_back([&context = *context] { context.run(); });
    for (auto& context : stream_contexts_) {
        threads_.emplace_back([&context = *context] {
            platform::lower_thread_priority(stream_priority_steps);
            context.run();
        });
    }
}

net::io_context& Runtime::io() {
    return contexts_.front()->io;
}

net::io_context& Runtime::connection_io() {
    // The first context is left to the server's own tasks when there are
    // others: the listener and the timers never wait behind the work of a
    // busy connection.
    const std::size_t first = contexts_.size() > 1 ? 1 : 0;
    const auto turn = next_connection_.fetch_add(1, std::memory_order_relaxed);
    return contexts_[first + turn % (contexts_.size() - first)]->io;
}

net::io_context& Runtime::writer() {
    return writer_->io;
}

net::io_context& Runtime::stream_io() {
    if (stream_contexts_.empty())
        return contexts_.front()->io;
    const auto turn = next_stream_.fetch_add(1, std::memory_order_relaxed);
    return stream_contexts_[turn % stream_contexts_.size()]->io;
}

Runtime::~Runtime() {
    writer_->work.reset();
    writer_->io.stop();
    for (auto* group : {&contexts_, &stream_contexts_}) {
        for (auto& context : *group) {
            context->work.reset();
            context->io.stop();
        }
    }
    for (auto& t : threads_)
        t.join();
    blocking_.stop();
    blocking_.join();
    // A pending handler of one context can own objects of another (an accept
    // holds the socket it makes for a connection's context, a connection
    // waits for its stream), so every context drops its pending handlers
    // before any of them is destroyed. The blocking pool's go when it does,
    // before the contexts (declared first).
    writer_->io.shutdown();
    for (auto* group : {&contexts_, &stream_contexts_}) {
        for (auto& context : *group)
            context->io.shutdown();
    }
}

}  // namespace veltrano
