#pragma once

// The store behind its blocking lock. Code that fails abnormally (throws)
// while holding the lock may have left the store half-changed, so from then
// on the store counts as unavailable for the rest of the process.

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "expected.hpp"
#include "http/http_error.hpp"
#include "store/store.hpp"

namespace veltrano {

class StoreLock {
  public:
    explicit StoreLock(Store store) : store_(std::move(store)) {}
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    // Runs `f(store)` under the lock; 500 "The match store is unavailable."
    // when the store is unavailable, or when `f` throws (which makes it so).
    template <class F>
    auto with(F&& f) -> Result<std::invoke_result_t<F, Store&>, HttpError> {
        using R = std::invoke_result_t<F, Store&>;
        std::lock_guard lock(mutex_);
        if (poisoned_.load(std::memory_order_relaxed) || !store_)
            return Error{unavailable()};
        try {
            if constexpr (std::is_void_v<R>) {
                std::forward<F>(f)(*store_);
                return {};
            } else {
                return std::forward<F>(f)(*store_);
            }
        } catch (...) {
            poisoned_.store(true, std::memory_order_release);
            return Error{unavailable()};
        }
    }

    // Safe without the lock: once unavailable, the store stays so.
    bool available() const { return !poisoned_.load(std::memory_order_acquire); }

    // Closes the database once the section in progress is done; the store
    // is unavailable from then on.
    void close() {
        std::lock_guard lock(mutex_);
        store_.reset();
        poisoned_.store(true, std::memory_order_release);
    }

    static HttpError unavailable() { return HttpError{store_unavailable_message, 500}; }

  private:
    std::mutex mutex_;
    std::optional<Store> store_;
    std::atomic<bool> poisoned_{false};
};

}  // namespace veltrano
