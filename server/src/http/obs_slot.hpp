#pragma once

// The server's one OBS session slot: an asynchronous lock (one holder at a
// time, waiters served in arrival order) over an optional OBS session. The
// holder may keep it across OBS requests, which is why it is not a mutex.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "http/net.hpp"
#include "obs/obs_session.hpp"

namespace veltrano {

class ObsSessionSlot {
  public:
    // Ownership of the slot; releases it when destroyed.
    class Guard {
      public:
        Guard() = default;
        explicit Guard(ObsSessionSlot* slot) : slot_(slot) {}
        Guard(Guard&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                slot_ = std::exchange(other.slot_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }

        // The session in the slot; empty until the desktop connects.
        ObsSlot& session() { return slot_->session_; }

      private:
        void release() {
            if (slot_ != nullptr)
                std::exchange(slot_, nullptr)->unlock();
        }
        ObsSessionSlot* slot_ = nullptr;
    };

    // Waits for the slot; resumes on the caller's executor. None once the
    // server stops: the wait is cancelled then, and later ones end at once.
    net::awaitable<std::optional<Guard>> lock() {
        const bool granted = co_await net::async_initiate<const net::use_awaitable_t<>, void(bool)>(
            [this](auto handler) {
                std::unique_lock guard(mutex_);
                if (closed_ || !held_) {
                    const bool granted = !closed_;
                    held_ = held_ || granted;
                    guard.unlock();
                    auto ex = net::get_associated_executor(handler);
                    net::post(ex, [handler = std::move(handler), granted]() mutable {
                        std::move(handler)(granted);
                    });
                    return;
                }
                waiters_.emplace_back([handler = std::move(handler)](bool granted) mutable {
                    auto ex = net::get_associated_executor(handler);
                    net::post(ex, [handler = std::move(handler), granted]() mutable {
                        std::move(handler)(granted);
                    });
                });
            },
            net::use_awaitable);
        if (!granted)
            co_return std::nullopt;
        co_return Guard(this);
    }

    // Cancels every wait for the slot and refuses later ones. The holder, if
    // any, keeps the slot until it is done.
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
        // The slot passes straight to the next waiter: it stays held.
        auto next = std::move(waiters_.front());
        waiters_.pop_front();
        guard.unlock();
        next(true);
    }

    std::mutex mutex_;
    bool held_ = false;
    bool closed_ = false;
    std::deque<std::move_only_function<void(bool)>> waiters_;
    ObsSlot session_;
};

}  // namespace veltrano
