#pragma once

// The async runtime the server runs on: I/O threads for the network, a
// separate pool for work that blocks (store reads, the OBS control) and one
// writer thread for actions' commits, so a slow disk never stalls the
// sockets. Each I/O thread runs an io_context of its own, and each
// connection lives on one of them: a request and its answer then never wake
// another thread, which on a shared context cost more than the request
// itself. An action's commit is worth its two hops to the writer and back:
// one I/O thread serves many connections (every one of them on a two-core
// machine), and a commit the disk holds up must stall only the actions
// behind it, never a read. Event streams move to threads of their own once
// opened: feeding every stream a new state is then never done by a thread
// that has an answer to write, and those threads run at a lower priority, so
// the feeding never keeps an answer from a core.

#include <atomic>
#include <concepts>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "http/net.hpp"

namespace veltrano {

class Runtime {
  public:
    explicit Runtime(unsigned io_threads = 0, unsigned blocking_threads = 4);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The context of the server's own tasks: the listener, the broadcast
    // session, timers. It serves connections only when it is the only one.
    net::io_context& io();
    // The context for the next connection: they take the other threads in turn.
    net::io_context& connection_io();
    // The context for the next event stream: one of the stream threads, as
    // many as the connections' (the only context when there is one).
    net::io_context& stream_io();
    net::thread_pool& blocking() { return blocking_; }
    // The context of actions' commits: one thread of its own, so they run
    // one at a time, in the order they were posted, and never on a thread
    // that serves connections.
    net::io_context& writer();

  private:
    struct Context;

    std::vector<std::unique_ptr<Context>> contexts_;
    std::vector<std::unique_ptr<Context>> stream_contexts_;
    std::unique_ptr<Context> writer_;
    std::atomic<std::size_t> next_connection_{0};
    std::atomic<std::size_t> next_stream_{0};
    net::thread_pool blocking_;
    std::vector<std::thread> threads_;
};

// Runs `f` on `executor` and resumes the calling coroutine on its own
// executor with the result. `f` must not throw: callers turn failures into
// values before they cross back.
template <class Executor, class F>
net::awaitable<std::invoke_result_t<F&>> run_on(Executor executor, F f) {
    using R = std::invoke_result_t<F&>;
    auto initiation = [&executor](auto handler, F work) {
        net::post(executor, [handler = std::move(handler), work = std::move(work)]() mutable {
            R result = work();
            auto ex = net::get_associated_executor(handler);
            net::post(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
                std::move(handler)(std::move(result));
            });
        });
    };
    co_return co_await net::async_initiate<const net::use_awaitable_t<>, void(R)>(
        std::move(initiation), net::use_awaitable, std::move(f));
}

// `run_on` the blocking pool.
template <class F>
net::awaitable<std::invoke_result_t<F&>> run_blocking(net::thread_pool& pool, F f) {
    return run_on(pool.get_executor(), std::move(f));
}

}  // namespace veltrano
