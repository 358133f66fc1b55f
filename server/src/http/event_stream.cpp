#include "http/event_stream.hpp"

namespace veltrano {

namespace {

using Clock = std::chrono::steady_clock;

// One item taken from the two merged sources.
struct StreamItem {
    std::shared_ptr<const PublishedSnapshot> snapshot;  // empty for a heartbeat tick
};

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

    header.chunked(true);
    bhttp::response_serializer<bhttp::empty_body> serializer(header);
    stream.expires_after(write_timeout);
    auto [header_ec, header_n] =
        co_await bhttp::async_write_header(stream, serializer, net::as_tuple(net::use_awaitable));
    if (header_ec)
        co_return;

    // Each event goes out as one chunk, under its own write deadline: a client
    // that stops reading is dropped rather than holding the stream forever.
    auto send = [&](const auto& buffers) -> net::awaitable<bool> {
        stream.expires_after(write_timeout);
        auto [ec, n] = co_await net::async_write(stream, bhttp::make_chunk(buffers),
                                                 net::as_tuple(net::use_awaitable));
        co_return !ec;
    };

    std::optional<std::uint64_t> seen_version;  // none until the first snapshot is taken
    auto next_heartbeat = Clock::now();         // the first tick is due at once
    auto keep_alive_due = Clock::now() + period;
    bool snapshot_first = true;
    bool revoked = false;

    auto poll_snapshot = [&]() -> std::optional<StreamItem> {
        auto observed = state->snapshots.observe();
        if (seen_version && *seen_version == observed.version)
            return std::nullopt;
        seen_version = observed.version;
        return StreamItem{std::move(observed.value)};
    };
    auto poll_heartbeat = [&]() -> std::optional<StreamItem> {
        const auto now = Clock::now();
        if (now < next_heartbeat)
            return std::nullopt;
        next_heartbeat += period;
        if (next_heartbeat <= now)
            next_heartbeat = now + period;
        return StreamItem{};
    };

    for (;;) {
        // The server's stop ends the stream as a revocation would, with the last chunk.
        if (state->snapshots.closed())
            break;
        // The two sources are asked in turn, alternating which goes first, so
        // neither can starve the other.
        std::optional<StreamItem> item;
        if (snapshot_first) {
            item = poll_snapshot();
            if (!item)
                item = poll_heartbeat();
        } else {
            item = poll_heartbeat();
            if (!item)
                item = poll_snapshot();
        }
        snapshot_first = !snapshot_first;

        if (!item) {
            if (Clock::now() >= keep_alive_due) {
                if (!co_await send(net::buffer(keep_alive_comment)))
                    co_return;
                keep_alive_due = Clock::now() + period;
                continue;
            }
            // A publication cancels this wait through the stream's strand.
            stream.expires_never();
            wakeup->timer().expires_at(std::min(next_heartbeat, keep_alive_due));
            co_await wakeup->timer().async_wait(net::as_tuple(net::use_awaitable));
            continue;
        }

        if (revoked)
            break;
        // Against the tokens as last committed, without the store lock: a
        // publication wakes every stream at once, and none of them may queue
        // on the lock against the next action.
        auto role = state->reauthorize(credentials.authorization, credentials.query_token,
                                       credentials.peer);
        bool sent = false;
        if (!role) {
            revoked = true;
            sent = co_await send(net::buffer(pairing_revoked_event));
        } else if (item->snapshot) {
            // The frame every stream shares; `item` keeps it alive while it is written.
            sent = co_await send(item->snapshot->frame());
        } else {
            sent = co_await send(net::buffer(heartbeat_event));
        }
        if (!sent)
            co_return;
        keep_alive_due = Clock::now() + period;
    }

    stream.expires_after(write_timeout);
    co_await net::async_write(stream, bhttp::make_chunk_last(), net::as_tuple(net::use_awaitable));
}

}  // namespace veltrano
