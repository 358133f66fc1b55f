#pragma once

// Deadlines for OBS work. The body runs on the session's strand beside a
// timer; whichever ends first wins and the other is cancelled. Every wait of
// the OBS client is cancellable (socket reads are waited for through a signal
// timer, blocking jobs through a completion flag), so a cancelled body ends at
// once instead of holding its caller.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "obs/obs_net.hpp"

namespace veltrano {

namespace detail {

inline net::awaitable<void> expire_after(std::chrono::steady_clock::duration limit,
                                         std::function<void()> on_expiry) {
    net::steady_timer timer(co_await net::this_coro::executor, limit);
    co_await timer.async_wait(net::use_awaitable);
    // Runs before the body is cancelled: closing a socket here makes sure
    // nothing of the body is left waiting on it.
    if (on_expiry)
        on_expiry();
}

template <class T>
net::awaitable<std::optional<T>> race(std::chrono::steady_clock::duration limit,
                                      net::awaitable<T> body, std::function<void()> on_expiry) {
    using namespace net::experimental::awaitable_operators;
    auto outcome = co_await (std::move(body) || expire_after(limit, std::move(on_expiry)));
    if (outcome.index() == 0)
        co_return std::move(std::get<0>(outcome));
    co_return std::nullopt;
}

}  // namespace detail

// Runs `body` on `strand` for at most `limit`. Empty when the limit passed
// first; `on_expiry` then runs on the strand before the body is cancelled.
template <class T>
net::awaitable<std::optional<T>> within_deadline(net::any_io_executor strand,
                                                 std::chrono::steady_clock::duration limit,
                                                 net::awaitable<T> body,
                                                 std::function<void()> on_expiry = {}) {
    co_return co_await net::co_spawn(
        strand, detail::race<T>(limit, std::move(body), std::move(on_expiry)), net::use_awaitable);
}

// Sleeps on the calling coroutine's executor; cancellable.
inline net::awaitable<void> obs_sleep(std::chrono::steady_clock::duration duration) {
    net::steady_timer timer(co_await net::this_coro::executor, duration);
    co_await timer.async_wait(net::use_awaitable);
}

// Runs `work` on `pool` and waits for it; empty when the job could not run
// to its end (it threw). When the waiting coroutine is cancelled the job still
// finishes on its own and its result is discarded. Must be awaited from a
// coroutine on a strand (or a single-threaded executor).
template <class R>
net::awaitable<std::optional<R>> run_on_pool(net::any_io_executor pool, std::function<R()> work) {
    struct State {
        explicit State(const net::any_io_executor& ex)
            : signal(ex, net::steady_timer::time_point::max()) {}
        net::steady_timer signal;
        bool done = false;
        std::optional<R> result;
    };
    const auto home = co_await net::this_coro::executor;
    auto state = std::make_shared<State>(home);
    // A local copy: GCC 12 lets a lambda inside a coroutine capture the
    // caller's parameter instead of the frame's copy.
    std::function<R()> job = std::move(work);
    net::post(pool, [state, home, job = std::move(job)]() mutable {
        std::optional<R> result;
        try {
            result = job();
        } catch (...) {
            result.reset();
        }
        net::post(home, [state, result = std::move(result)]() mutable {
            state->result = std::move(result);
            state->done = true;
            state->signal.cancel();
        });
    });
    while (!state->done) {
        boost::system::error_code ec;
        co_await state->signal.async_wait(net::redirect_error(net::use_awaitable, ec));
    }
    co_return std::move(state->result);
}

}  // namespace veltrano
