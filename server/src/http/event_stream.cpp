#include "http/event_stream.hpp"

#include "platform/sockets.hpp"

namespace veltrano {

namespace {

using Clock = std::chrono::steady_clock;

// One item taken from the two merged sources.
struct StreamItem {
    std::shared_ptr<const PublishedSnapshot> snapshot;  // empty for a heartbeat tick
};

// The two sources a stream merges: the channel's newest snapshot and the
// heartbeat's ticks. They are asked in turn, alternating which goes first,
// so neither can starve the other.
class StreamSources {
  public:
    StreamSources(const SnapshotChannel& snapshots, Clock::duration period)
        : snapshots_(snapshots), period_(period) {}

    // The next item due, or none when neither source has one.
    std::optional<StreamItem> next() {
        std::optional<StreamItem> item;
        if (snapshot_first_) {
            item = poll_snapshot();
            if (!item)
                item = poll_heartbeat();
        } else {
            item = poll_heartbeat();
            if (!item)
                item = poll_snapshot();
        }
        snapshot_first_ = !snapshot_first_;
        return item;
    }

    Clock::time_point next_heartbeat() const { return next_heartbeat_; }

  private:
    std::optional<StreamItem> poll_snapshot() {
        auto observed = snapshots_.observe();
        if (seen_version_ && *seen_version_ == observed.version)
            return std::nullopt;
        seen_version_ = observed.version;
        return StreamItem{std::move(observed.value)};
    }

    std::optional<StreamItem> poll_heartbeat() {
        const auto now = Clock::now();
        if (now < next_heartbeat_)
            return std::nullopt;
        next_heartbeat_ += period_;
        if (next_heartbeat_ <= now)
            next_heartbeat_ = now + period_;
        return StreamItem{};
    }

    const SnapshotChannel& snapshots_;
    Clock::duration period_;
    std::optional<std::uint64_t> seen_version_;        // none until the first snapshot is taken
    Clock::time_point next_heartbeat_ = Clock::now();  // the first tick is due at once
    bool snapshot_first_ = true;
};

// Each event goes out as one chunk, under its own write deadline: a client
// that stops reading is dropped rather than holding the stream forever.
template <class Buffers>
net::awaitable<bool> send_chunk(beast::tcp_stream& stream, const Buffers& buffers,
                                Clock::duration write_timeout) {
    stream.expires_after(write_timeout);
    auto [ec, n] = co_await net::async_write(stream, bhttp::make_chunk(buffers),
                                             net::as_tuple(net::use_awaitable));
    co_return !ec;
}

// Sends `item`, or `pairing_revoked` in its place once the credentials no
// longer hold (`revoked` is then set). False when the write failed.
net::awaitable<bool> send_item(beast::tcp_stream& stream, const StreamItem& item,
                               const ServerState& state, const StreamCredentials& credentials,
                               bool& revoked) {
    const auto write_timeout = state.options.write_timeout;
    // Against the tokens as last committed, without the store lock: a
    // publication wakes every stream at once, and none of them may queue
    // on the lock against the next action.
    auto role =
        state.authorize(credentials.authorization, credentials.query_token, credentials.peer);
    if (!role) {
        revoked = true;
        co_return co_await send_chunk(stream, net::buffer(pairing_revoked_event), write_timeout);
    }
    // The frame every stream shares; `item` keeps it alive while it is written.
    if (item.snapshot)
        co_return co_await send_chunk(stream, item.snapshot->frame(), write_timeout);
    co_return co_await send_chunk(stream, net::buffer(heartbeat_event), write_timeout);
}

}  // namespace

net::awaitable<void> run_event_stream(beast::tcp_stream& stream,
                                      bhttp::response<bhttp::empty_body> header,
                                      std::shared_ptr<ServerState> state,
                                      StreamCredentials credentials) {
    const auto period = state->options.heartbeat_period;
    const auto write_timeout = state->options.write_timeout;
    auto strand = co_await net::this_coro::executor;
    auto wakeup = std::make_shared<StreamWakeup>(strand);
    state->snapshots.subscribe(wakeup);

    // A reader that stops reading is dropped with a reset, so that what it
    // left unread is freed at once rather than held for as long as it
    // stays. The stream's own ends (revocation, the server's stop) close
    // gracefully. Should the system refuse, the stream ends gracefully too.
    (void)platform::reset_on_close(stream.socket().native_handle(), true);
    header.chunked(true);
    bhttp::response_serializer<bhttp::empty_body> serializer(header);
    stream.expires_after(write_timeout);
    auto [header_ec, header_n] =
        co_await bhttp::async_write_header(stream, serializer, net::as_tuple(net::use_awaitable));
    if (header_ec)
        co_return;

    StreamSources sources(state->snapshots, period);
    auto keep_alive_due = Clock::now() + period;
    bool revoked = false;
    for (;;) {
        // The server's stop ends the stream as a revocation would, with the last chunk.
        if (state->snapshots.closed())
            break;
        auto item = sources.next();
        if (!item) {
            if (Clock::now() >= keep_alive_due) {
                if (!co_await send_chunk(stream, net::buffer(keep_alive_comment), write_timeout))
                    co_return;
                keep_alive_due = Clock::now() + period;
                continue;
            }
            // A publication cancels this wait through the stream's strand.
            stream.expires_never();
            wakeup->timer().expires_at(std::min(sources.next_heartbeat(), keep_alive_due));
            co_await wakeup->timer().async_wait(net::as_tuple(net::use_awaitable));
            continue;
        }
        if (revoked)
            break;
        if (!co_await send_item(stream, *item, *state, credentials, revoked))
            co_return;
        keep_alive_due = Clock::now() + period;
    }

    // Fails only for a socket that is gone, and then nothing more is sent.
    (void)platform::reset_on_close(stream.socket().native_handle(), false);
    stream.expires_after(write_timeout);
    co_await net::async_write(stream, bhttp::make_chunk_last(), net::as_tuple(net::use_awaitable));
}

}  // namespace veltrano
