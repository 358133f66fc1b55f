#pragma once

// The two states that keep operations on the managed OBS from running into
// each other. `ManagedObsLock`, a fair lock, is held by whatever starts, connects or
// stops the managed OBS; `Closing` is set while the application closes its
// broadcast controls (for exit, an update, or the virtual-camera installation).
// The shell owns them; managed_obs and preview take both and update takes
// `Closing`, so they live here, in the lowest room all three link.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>

#include "expected.hpp"

namespace veltrano {

// The refusal of a second holder of `Closing` (an update's or the virtual
// camera's installation) while the first one runs.
inline constexpr const char* already_closing_message =
    "Veltrano is already closing or installing an update.";

// A lock without data that holders get in the order they asked. The commands
// that hold one run as blocking tasks, so waiting blocks the task's thread,
// never the window's loop.
class FairLock {
  public:
    class Guard {
      public:
        explicit Guard(FairLock& lock) : lock_(&lock) {}
        Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (lock_ != nullptr)
                lock_->unlock();
        }

      private:
        FairLock* lock_;
    };

    // Waits for the lock, behind every earlier caller.
    Guard lock() {
        std::unique_lock guard(mutex_);
        const std::uint64_t ticket = next_ticket_++;
        turn_.wait(guard, [&] { return serving_ == ticket; });
        return Guard(*this);
    }

    // How many callers wait behind the holder.
    std::uint64_t waiting() {
        std::lock_guard guard(mutex_);
        return next_ticket_ - serving_ - (next_ticket_ > serving_ ? 1 : 0);
    }

  private:
    void unlock() {
        {
            std::lock_guard guard(mutex_);
            ++serving_;
        }
        turn_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

// The lock of everything that starts, connects, stops or previews the managed OBS.
class ManagedObsLock : public FairLock {};

// Lock-free: one holder at a time takes it by compare-exchange and gives it
// back through its guard, on every way out. It also keeps a stop signal's
// request until a close can act on it.
class Closing {
  public:
    class Guard {
      public:
        explicit Guard(Closing& closing) : closing_(&closing) {}
        Guard(Guard&& other) noexcept : closing_(std::exchange(other.closing_, nullptr)) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (closing_ != nullptr)
                closing_->release();
        }

      private:
        Closing* closing_;
    };

    // Takes the flag, or fails with the refusal of the update and
    // virtual-camera installations, leaving it as it was.
    Result<Guard> try_begin() {
        bool expected = false;
        if (exiting_.load() || !flag_.compare_exchange_strong(expected, true))
            return Error{already_closing_message};
        // The holder before may have begun the exit and given the flag back
        // since the first look: the exit is marked before the flag comes back.
        if (exiting_.load()) {
            flag_.store(false);
            return Error{already_closing_message};
        }
        return Guard(*this);
    }

    // Marks that the application exits: from here on the flag reads as set
    // and cannot be taken, even after its holder gives it back, so nothing
    // queued behind the shutdown starts OBS again while the process ends.
    void begin_exit() { exiting_.store(true); }

    // What the operations that would start or reconnect OBS read.
    bool is_set() const { return flag_.load() || exiting_.load(); }

    // What acts on a stop: it starts the close that nobody is asked about.
    // Set once, before any stop can be asked.
    void on_stop(std::function<void()> act) { act_ = std::move(act); }

    // A stop signal asks the application to end. The request stands until
    // the process ends: it is acted on now, and again each time a holder
    // (a close whose question is open, an update being installed) gives the
    // flag back before the exit began, so that none of them swallows it.
    void ask_stop() {
        stop_asked_.store(true);
        stop_.request_stop();
        if (act_)
            act_();
    }
    bool stop_asked() const { return stop_asked_.load(); }
    // Requested once a stop was asked: a box of the close that waits for an
    // answer ends on it.
    std::stop_token stop_token() const { return stop_.get_token(); }

  private:
    void release() {
        // The flag goes first: a stop asked after the load below finds it
        // free and acts itself; one asked before is acted on here.
        flag_.store(false);
        if (stop_asked_.load() && !exiting_.load() && act_)
            act_();
    }

    std::atomic<bool> flag_{false};
    std::atomic<bool> exiting_{false};
    std::atomic<bool> stop_asked_{false};
    std::stop_source stop_;
    std::function<void()> act_;
};

}  // namespace veltrano
