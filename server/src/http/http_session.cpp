#include "http/http_session.hpp"

#include <array>
#include <atomic>

#include "http/dispatch.hpp"
#include "http/event_stream.hpp"
#include "http/request_framing.hpp"
#include "http/responses.hpp"

namespace veltrano {

namespace {

// What the server's stop needs of one session, kept on the session's strand.
struct SessionControl {
    beast::tcp_stream* stream = nullptr;
    // Also set straight from the stopping thread: an action runs on the
    // session's strand, and its answer must know of a stop that came while
    // it waited for the store.
    std::atomic<bool> stopping{false};
    bool reading = false;  // waiting for a request or its body: nothing in flight

    // A request that has already arrived is still read and answered; a
    // wait for one that has not ends now.
    void stop(bool force) {
        stopping = true;
        if (stream == nullptr)
            return;
        beast::error_code ec;
        const bool arrived = stream->socket().available(ec) > 0 && !ec;
        if (force || (reading && !arrived)) {
            beast::error_code ignored;
            stream->socket().cancel(ignored);
        }
    }
};

// Lets the server's stop reach `control` on `strand`, where its stream lives;
// the stopping flag is set at once for an action waiting on the store.
template <class Strand>
void stop_on(ConnectionPermit& permit, const std::shared_ptr<SessionControl>& control,
             const Strand& strand) {
    permit.on_stop([weak = std::weak_ptr<SessionControl>(control), strand](bool force) {
        if (auto session = weak.lock())
            session->stopping.store(true);
        net::post(strand, [weak, force] {
            if (auto session = weak.lock())
                session->stop(force);
        });
    });
}

std::optional<std::string> header_value(const bhttp::fields& fields, bhttp::field name) {
    const auto it = fields.find(name);
    if (it == fields.end())
        return std::nullopt;
    return std::string(it->value());
}

// Offers the buffered bytes to `reader` and reads more until it is done or
// refuses. False when the connection failed or timed out: nothing more can
// be answered on it. The buffer's own limit bounds what waits unused.
template <class Reader>
net::awaitable<bool> read_into(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                               Reader& reader, SessionControl& control) {
    control.reading = true;
    for (;;) {
        const auto data = buffer.data();
        buffer.consume(reader.feed({static_cast<const char*>(data.data()), data.size()}));
        if (reader.state() != ReadState::reading)
            break;
        // The readers refuse before the buffer is full, so there is room.
        const std::size_t room = buffer.max_size() - buffer.size();
        beast::error_code available_ec;
        const bool arrived = stream.socket().available(available_ec) > 0;
        if (room == 0 || (control.stopping && !arrived)) {
            control.reading = false;
            co_return false;
        }
        auto [ec, n] = co_await stream.async_read_some(
            buffer.prepare(std::min<std::size_t>(room, 8192)), net::as_tuple(net::use_awaitable));
        buffer.commit(n);
        if (ec == net::error::eof) {
            reader.finish();
            break;
        }
        if (ec) {
            control.reading = false;
            co_return false;
        }
    }
    control.reading = false;
    co_return true;
}

// Ends the connection after the last answer. When the client may still be
// sending a body we did not read, the rest is read and dropped for a short
// while first: closing with unread data would reset the connection and could
// destroy the answer before the client has read it.
net::awaitable<void> lingering_close(
    beast::tcp_stream& stream, bool body_read, std::size_t drain_limit = std::size_t{1024} * 1024,
    std::chrono::milliseconds drain_time = std::chrono::seconds(2)) {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (body_read)
        co_return;
    std::array<char, 16384> scratch{};
    std::size_t drained = 0;
    stream.expires_after(drain_time);
    while (drained < drain_limit) {
        auto [ec, n] = co_await stream.async_read_some(net::buffer(scratch),
                                                       net::as_tuple(net::use_awaitable));
        if (ec)
            break;
        drained += n;
    }
}

Answer refused(const ReadRefusal& refusal) {
    return Answer{text_response(refusal.status, refusal.text), false};
}

// Serves an opened event stream on a stream thread: the socket moves to a
// strand of `stream_io`, and the server's stop reaches it there. Returns
// when the stream has ended and its connection is shut down.
net::awaitable<void> serve_event_stream_apart(beast::tcp_stream& stream, StreamRoute route,
                                              std::shared_ptr<ServerState> state,
                                              net::io_context& stream_io,
                                              ConnectionPermit& permit) {
    auto strand = net::make_strand(stream_io);
    beast::error_code ec;
    const auto protocol = stream.socket().local_endpoint(ec).protocol();
    if (ec)
        co_return;
    const auto handle = stream.socket().release(ec);
    if (ec)
        co_return;
    tcp::socket socket(strand);
    socket.assign(protocol, handle, ec);
    if (ec) {
        // The stream thread could not take the socket: it is served here.
        stream.socket().assign(protocol, handle, ec);
        if (ec)
            co_return;
        co_await run_event_stream(stream, std::move(route.header), std::move(state),
                                  std::move(route.credentials));
        stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        co_return;
    }
    auto moved = std::make_shared<beast::tcp_stream>(std::move(socket));
    auto control = std::make_shared<SessionControl>();
    control->stream = moved.get();
    stop_on(permit, control, strand);
    co_await net::co_spawn(
        strand,
        [](std::shared_ptr<beast::tcp_stream> events, StreamRoute route,
           std::shared_ptr<ServerState> state,
           std::shared_ptr<SessionControl> control) -> net::awaitable<void> {
            co_await run_event_stream(*events, std::move(route.header), std::move(state),
                                      std::move(route.credentials));
            beast::error_code ignored;
            events->socket().shutdown(tcp::socket::shutdown_both, ignored);
            control->stream = nullptr;
        }(moved, std::move(route), std::move(state), control),
        net::as_tuple(net::use_awaitable));
}

// Reads the body of a body route's request into `body` and answers it.
// None when the connection failed: nothing more can be answered on it.
net::awaitable<std::optional<Answer>> answer_body_route(
    beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestBodyReader& body, BodyRoute route,
    const RequestContext& ctx, bool expects_continue, SessionControl& control) {
    if (body.state() == ReadState::reading && expects_continue) {
        // The client waits for "100 Continue" before it sends the body; a
        // request refused whatever its body holds is refused now instead,
        // so no body is sent for nothing.
        if (auto refused_early = co_await refusal_before_body(ctx, route))
            co_return Answer{std::move(*refused_early), false};
        bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, 11};
        auto [ec, n] =
            co_await bhttp::async_write(stream, go_on, net::as_tuple(net::use_awaitable));
        if (ec)
            co_return std::nullopt;
    }
    if (!co_await read_into(stream, buffer, body, control))
        co_return std::nullopt;
    if (body.state() != ReadState::done)
        co_return refused(body.refusal());
    co_return co_await answer_with_body(ctx, route, body.take_body());
}

// Writes the head of `message` alone, as the answer to a HEAD request: its
// Content-Length (or chunked coding) tells what a GET would have carried.
template <class Body>
net::awaitable<bool> write_head_only(beast::tcp_stream& stream, bhttp::response<Body>& message,
                                     std::chrono::milliseconds write_timeout) {
    bhttp::response_serializer<Body> serializer(message);
    stream.expires_after(write_timeout);
    auto [ec, n] =
        co_await bhttp::async_write_header(stream, serializer, net::as_tuple(net::use_awaitable));
    co_return !ec;
}

// Writes `answer` with the headers every answer carries; its head alone
// when `head_only`. False when the write failed.
net::awaitable<bool> send_answer(beast::tcp_stream& stream, Answer& answer,
                                 const std::optional<std::string>& origin, bool keep_alive,
                                 bool head_only, std::chrono::milliseconds write_timeout) {
    Response& res = answer.response;
    set_cors_headers(res, origin);
    set_security_headers(res);
    res.keep_alive(keep_alive);
    if (head_only) {
        co_return co_await write_head_only(stream, res, write_timeout);
    }
    stream.expires_after(write_timeout);
    auto [ec, n] = co_await bhttp::async_write(stream, res, net::as_tuple(net::use_awaitable));
    // The streams the answer's publication woke are fed once the answer
    // has left, and on their own threads.
    answer.wakeups.send();
    co_return !ec;
}

}  // namespace

net::awaitable<void> run_http_session(tcp::socket socket, std::shared_ptr<ServerState> state,
                                      Runtime& runtime, ConnectionPermit permit) {
    net::thread_pool& blocking = runtime.blocking();
    boost::system::error_code peer_ec;
    const auto peer = socket.remote_endpoint(peer_ec).address();
    if (peer_ec)
        co_return;
    beast::tcp_stream stream(std::move(socket));
    // Nothing a client sends may wait unparsed beyond the header limit: not
    // the header, nor a chunk-size line with its extensions, nor the trailer
    // section, which the parser only takes whole.
    beast::flat_buffer buffer(request_header_limit);
    const auto& options = state->options;

    auto control = std::make_shared<SessionControl>();
    control->stream = &stream;
    auto strand = co_await net::this_coro::executor;
    stop_on(permit, control, strand);

    for (;;) {
        // Once the server stops, a request that has already arrived is still
        // answered: the reader ends the connection only when none has.
        RequestHeadReader head;
        if (buffer.size() == 0)
            permit.awaiting_request();
        stream.expires_after(permit.request_timeout(options.request_timeout));
        if (!co_await read_into(stream, buffer, head, *control))
            co_return;
        if (head.state() == ReadState::closed)
            co_return;

        Answer answer{Response{}};
        std::optional<std::string> origin;
        bool keep_alive = false;
        // An answer to HEAD never carries content, whatever it says.
        const bool head_only = head.head().method() == bhttp::verb::head;
        if (head.state() == ReadState::refused) {
            permit.request_arrived(false);
            answer = refused(head.refusal());
        } else if (!permit.request_arrived(shows_desktop_token(*state, head.head(), peer)) &&
                   head.head().method() != bhttp::verb::options) {
            // Admitted into the desktop's reserve without its token: not
            // served there. A pre-flight carries no token and is answered.
            origin = header_value(head.head(), bhttp::field::origin);
            answer = Answer{text_response(503, std::string(too_many_connections_text)),
                            !head.has_body()};
        } else {
            const auto& req = head.head();
            origin = header_value(req, bhttp::field::origin);
            keep_alive = req.keep_alive();
            // An HTTP/1.0 client knows no interim answers: its expectation is ignored.
            const bool expects_continue =
                req.version() >= 11 && beast::iequals(req[bhttp::field::expect], "100-continue");
            const RequestContext ctx{*state, blocking, runtime.writer(), peer,
                                     header_value(req, bhttp::field::authorization)};
            auto routed = co_await route_request(ctx, req, head.has_body());
            if (auto* events = std::get_if<StreamRoute>(&routed); events && head_only) {
                // The stream's head alone, and the connection ends.
                events->header.chunked(true);
                if (co_await write_head_only(stream, events->header, options.write_timeout))
                    co_await lingering_close(stream, !head.has_body());
                co_return;
            }
            if (auto* events = std::get_if<StreamRoute>(&routed);
                events && !permit.open_stream(events->role == ClientRole::desktop)) {
                // Streams held from loopback leave room for the desktop's own requests.
                routed = Answer{text_response(503, std::string(too_many_connections_text)),
                                !head.has_body()};
                keep_alive = false;
            }
            if (auto* events = std::get_if<StreamRoute>(&routed)) {
                // Nothing of this connection is on its first strand any more.
                control->stream = nullptr;
                co_await serve_event_stream_apart(stream, std::move(*events), state,
                                                  runtime.stream_io(), permit);
                co_return;
            }
            if (auto* body_route = std::get_if<BodyRoute>(&routed)) {
                RequestBodyReader body(std::move(head));
                auto answered = co_await answer_body_route(stream, buffer, body, *body_route, ctx,
                                                           expects_continue, *control);
                if (!answered)
                    co_return;
                answer = std::move(*answered);
            } else {
                answer = std::move(std::get<Answer>(routed));
            }
        }

        // Once the server stops, the answer in hand is the connection's last.
        keep_alive = keep_alive && answer.body_read && !control->stopping;
        if (!co_await send_answer(stream, answer, origin, keep_alive, head_only,
                                  options.write_timeout))
            co_return;
        if (!keep_alive) {
            co_await lingering_close(stream, answer.body_read);
            co_return;
        }
    }
}

net::awaitable<void> refuse_http_session(tcp::socket socket,
                                         std::shared_ptr<ConnectionRegistry> connections) {
    struct RefusalPlace {
        std::shared_ptr<ConnectionRegistry> registry;
        ~RefusalPlace() { registry->end_refusal(); }
    } place{std::move(connections)};
    beast::tcp_stream stream(std::move(socket));
    Response res = text_response(503, std::string(too_many_connections_text));
    set_security_headers(res);
    res.keep_alive(false);
    stream.expires_after(std::chrono::seconds(1));
    auto [ec, n] = co_await bhttp::async_write(stream, res, net::as_tuple(net::use_awaitable));
    if (ec)
        co_return;
    // Briefly, and little: a flood of refusals must not hold descriptors.
    co_await lingering_close(stream, false, std::size_t{64} * 1024, std::chrono::seconds(1));
}

}  // namespace veltrano
