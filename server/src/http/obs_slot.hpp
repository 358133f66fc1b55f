#pragma once

// The server's one OBS session slot: an asynchronous lock (one holder at a
// time, waiters served in arrival order) over an optional OBS session. The
// holder may keep it across OBS requests, which is why it is not a mutex.

#include <optional>
#include <utility>

#include "http/async_lock.hpp"
#include "http/net.hpp"
#include "obs/obs_session.hpp"

namespace veltrano {

// Why a read that does not wait for the slot was not made.
inline constexpr const char* obs_slot_busy_message = "OBS is busy with another request.";

class ObsSessionSlot {
  public:
    // Ownership of the slot; releases it when destroyed.
    class Guard {
      public:
        Guard(ObsSessionSlot* slot, AsyncLock::Guard held) : slot_(slot), held_(std::move(held)) {}

        // The session in the slot; empty until the desktop connects.
        OptionalObsConnection& session() { return slot_->session_; }

      private:
        ObsSessionSlot* slot_;
        AsyncLock::Guard held_;
    };

    // Waits for the slot; resumes on the caller's executor. None once the
    // server stops: the wait is cancelled then, and later ones end at once.
    net::awaitable<std::optional<Guard>> lock() {
        auto held = co_await lock_.lock();
        if (!held)
            co_return std::nullopt;
        co_return Guard(this, std::move(*held));
    }

    // The slot when no one holds it right now; never waits.
    std::optional<Guard> try_lock() {
        auto held = lock_.try_lock();
        if (!held)
            return std::nullopt;
        return Guard(this, std::move(*held));
    }

    // Cancels every wait for the slot and refuses later ones. The holder, if
    // any, keeps the slot until it is done.
    void close() { lock_.close(); }

  private:
    AsyncLock lock_;
    OptionalObsConnection session_;
};

}  // namespace veltrano
