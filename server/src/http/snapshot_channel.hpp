#pragma once

// A single-value change channel holding the latest Snapshot. Writers replace
// the value; readers only ever see the newest one, so a slow event stream
// skips revisions instead of queueing them.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/net.hpp"
#include "store/records.hpp"

namespace veltrano {

// A published snapshot: its JSON, written once by the store, and the head of
// its `state` event, so every stream writes the same bytes and none copies
// them. Never copied itself: `json` points into `text`.
struct PublishedSnapshot {
    explicit PublishedSnapshot(std::shared_ptr<const SnapshotText> text);
    PublishedSnapshot(const PublishedSnapshot&) = delete;
    PublishedSnapshot& operator=(const PublishedSnapshot&) = delete;

    // The whole `state` event: the head, the JSON and the blank line ending it.
    std::array<net::const_buffer, 3> frame() const;

    std::uint64_t revision = 0;
    std::shared_ptr<const SnapshotText> text;
    std::string head;       // the event and id fields and the data field's name
    std::string_view json;  // the Snapshot JSON
};

// Wakes one waiting event stream. It lives with the stream; the stream waits
// on `timer()` and every publication cancels that wait through the timer's
// own executor (the stream's strand), so no wake-up can slip between the
// stream's check of the channel and its wait.
class StreamWakeup : public std::enable_shared_from_this<StreamWakeup> {
  public:
    explicit StreamWakeup(const net::any_io_executor& strand);
    net::steady_timer& timer() { return timer_; }
    // Safe from any thread.
    void wake();
    // The executor of the thread the stream runs on: the strand's own, or
    // the strand when it runs on something else.
    const net::any_io_executor& thread() const { return thread_; }
    // Like `wake`, called from a handler running on `thread()`: no hand-off
    // when the strand is free.
    void wake_from_its_thread();

  private:
    net::steady_timer timer_;
    net::any_io_executor thread_;
};

// Wake-ups owed to the streams after a publication; they are sent when
// `send` is called or, at the latest, when the value goes away.
class PendingWakeups {
  public:
    PendingWakeups() = default;
    explicit PendingWakeups(std::vector<std::shared_ptr<StreamWakeup>> streams)
        : streams_(std::move(streams)) {}
    PendingWakeups(PendingWakeups&& other) noexcept = default;
    PendingWakeups& operator=(PendingWakeups&& other) noexcept {
        if (this != &other) {
            send();
            streams_ = std::move(other.streams_);
        }
        return *this;
    }
    ~PendingWakeups() { send(); }
    void send() noexcept;
    bool empty() const { return streams_.empty(); }

  private:
    std::vector<std::shared_ptr<StreamWakeup>> streams_;
};

class SnapshotChannel {
  public:
    explicit SnapshotChannel(const Snapshot& initial);

    struct Observed {
        std::shared_ptr<const PublishedSnapshot> value;
        std::uint64_t version = 0;  // grows by 1 with every publication
    };

    // Replaces the value (even with an equal one), advances the version and
    // wakes every subscribed stream.
    void publish(const Snapshot& snapshot);
    void publish(std::shared_ptr<const PublishedSnapshot> value);

    // Replaces the value and advances the version at once, like `publish`,
    // but leaves the waking of the streams to the caller: an action hands
    // its answer to the network first, so the answer does not queue behind
    // every stream's write.
    [[nodiscard]] PendingWakeups publish_later(std::shared_ptr<const PublishedSnapshot> value);

    Observed observe() const;

    // Ends the channel when the server stops: every subscribed stream is
    // woken and finds it closed.
    void close();
    bool closed() const;

    void subscribe(const std::shared_ptr<StreamWakeup>& wakeup);

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const PublishedSnapshot> value_;
    std::uint64_t version_ = 0;
    bool closed_ = false;
    std::vector<std::weak_ptr<StreamWakeup>> subscribers_;
};

std::shared_ptr<const PublishedSnapshot> publish_form(const Snapshot& snapshot);
std::shared_ptr<const PublishedSnapshot> publish_form(std::shared_ptr<const SnapshotText> text);

}  // namespace veltrano
