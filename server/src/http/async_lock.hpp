#pragma once

// An asynchronous lock: one holder at a time, waiters served in arrival
// order, each resumed on its own executor. A free lock is taken at once on
// the caller's thread, without a trip through any queue.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "http/net.hpp"

namespace veltrano {

class AsyncLock {
  public:
    // Holding the lock; releases it when destroyed.
    class Guard {
      public:
        Guard() = default;
        explicit Guard(AsyncLock* lock) : lock_(lock) {}
        Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                lock_ = std::exchange(other.lock_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }

        void release() {
            if (lock_ != nullptr)
                std::exchange(lock_, nullptr)->unlock();
        }

      private:
        AsyncLock* lock_ = nullptr;
    };

    AsyncLock() = default;
    AsyncLock(const AsyncLock&) = delete;
    AsyncLock& operator=(const AsyncLock&) = delete;

    // Waits for the lock. None once `close` has been called: waits in
    // progress end then, and later ones end at once.
    net::awaitable<std::optional<Guard>> lock() {
        {
            std::lock_guard guard(mutex_);
            if (closed_)
                co_return std::nullopt;
            if (!held_) {
                held_ = true;
                co_return Guard(this);
            }
        }
        const bool granted = co_await net::async_initiate<const net::use_awaitable_t<>, void(bool)>(
            [this](auto handler) {
                auto resume = [handler = std::move(handler)](bool granted) mutable {
                    auto ex = net::get_associated_executor(handler);
                    net::post(ex, [handler = std::move(handler), granted]() mutable {
                        std::move(handler)(granted);
                    });
                };
                std::unique_lock guard(mutex_);
                if (closed_ || !held_) {
                    // Closed, or released between the first look and now.
                    const bool granted = !closed_;
                    held_ = held_ || granted;
                    guard.unlock();
                    resume(granted);
                    return;
                }
                waiters_.emplace_back(std::move(resume));
            },
            net::use_awaitable);
        if (!granted)
            co_return std::nullopt;
        co_return Guard(this);
    }

    // The lock when it is free right now (and not closed); never waits.
    std::optional<Guard> try_lock() {
        std::lock_guard guard(mutex_);
        if (closed_ || held_)
            return std::nullopt;
        held_ = true;
        return Guard(this);
    }

    // Ends every wait for the lock and refuses later ones. The holder, if
    // any, keeps the lock until it is done.
    void close() {
        std::deque<std::move_only_function<void(bool)>> waiting;
        {
            std::lock_guard guard(mutex_);
            closed_ = true;
            waiting.swap(waiters_);
        }
        for (auto& waiter : waiting)
            waiter(false);
    }

  private:
    void unlock() {
        std::unique_lock guard(mutex_);
        if (waiters_.empty()) {
            held_ = false;
            return;
        }
        // The lock passes straight to the next waiter: it stays held.
        auto next = std::move(waiters_.front());
        waiters_.pop_front();
        guard.unlock();
        next(true);
    }

    std::mutex mutex_;
    bool held_ = false;
    bool closed_ = false;
    std::deque<std::move_only_function<void(bool)>> waiters_;
};

}  // namespace veltrano
