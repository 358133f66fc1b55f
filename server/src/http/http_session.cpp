#include "http/http_session.hpp"

#include <array>

#include <fmt/format.h>

#include "http/assets.hpp"
#include "http/event_stream.hpp"
#include "http/handlers.hpp"
#include "http/obs_handlers.hpp"
#include "http/request_input.hpp"
#include "http/responses.hpp"
#include "http/routes.hpp"
#include "http/runtime.hpp"
#include "store/commands.hpp"

namespace veltrano {

namespace {

using HeadParser = bhttp::request_parser<bhttp::empty_body>;

std::optional<std::string> header_value(const bhttp::fields& fields, bhttp::field name) {
    const auto it = fields.find(name);
    if (it == fields.end())
        return std::nullopt;
    return std::string(it->value());
}

std::optional<std::string_view> header_view(const bhttp::fields& fields, bhttp::field name) {
    const auto it = fields.find(name);
    if (it == fields.end())
        return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

// What a routed request ends in.
struct Answer {
    Response response;
    bool body_read = true;  // false: an unread body is left, so the connection closes
};

Response method_not_allowed(bhttp::verb allowed) {
    Response res = text_response(405, "Method Not Allowed");
    res.set(bhttp::field::allow, bhttp::to_string(allowed));
    return res;
}

// Reads a JSON body (an action, a broadcast command): the content type
// before the body, the size limit while reading it, then the JSON syntax and
// the shape that `parse` reads.
template <class T>
net::awaitable<std::expected<T, Answer>> read_json_body(
    beast::tcp_stream& stream, beast::flat_buffer& buffer, HeadParser& head,
    json::Result<T> (*parse)(std::string_view)) {
    const auto& req = head.get();
    if (!is_json_content_type(header_view(req, bhttp::field::content_type))) {
        co_return std::unexpected(Answer{
            text_response(415, "Expected request with `Content-Type: application/json`"), false});
    }
    const auto too_large = [] {
        return Answer{
            text_response(413, "Failed to buffer the request body: length limit exceeded"), false};
    };
    if (head.content_length() && *head.content_length() > request_body_limit) {
        co_return std::unexpected(too_large());
    }
    if (beast::iequals(req[bhttp::field::expect], "100-continue")) {
        // The client waits for this before it sends the body.
        bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, 11};
        auto [ec, n] =
            co_await bhttp::async_write(stream, go_on, net::as_tuple(net::use_awaitable));
        if (ec)
            co_return std::unexpected(Answer{
                text_response(400, "Failed to buffer the request body: " + ec.message()), false});
    }
    bhttp::request_parser<bhttp::string_body> parser(std::move(head));
    parser.body_limit(request_body_limit);
    auto [ec, n] =
        co_await bhttp::async_read(stream, buffer, parser, net::as_tuple(net::use_awaitable));
    if (ec == bhttp::error::body_limit)
        co_return std::unexpected(too_large());
    if (ec) {
        co_return std::unexpected(Answer{
            text_response(400, fmt::format("Failed to buffer the request body: {}", ec.message())),
            false});
    }
    auto request = parse(parser.get().body());
    if (!request) {
        const auto& error = request.error();
        if (error.is_syntax()) {
            co_return std::unexpected(Answer{text_response(
                400,
                fmt::format("Failed to parse the request body as JSON: {}", error.to_string()))});
        }
        co_return std::unexpected(Answer{text_response(
            422, fmt::format("Failed to deserialize the JSON body into the target type: {}",
                             error.to_string()))});
    }
    co_return std::move(*request);
}

// Ends the connection after the last answer. When the client may still be
// sending a body we did not read, the rest is read and dropped for a short
// while first: closing with unread data would reset the connection and could
// destroy the answer before the client has read it.
net::awaitable<void> lingering_close(beast::tcp_stream& stream, bool body_read) {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (body_read)
        co_return;
    constexpr std::size_t drain_limit = 1024 * 1024;
    std::array<char, 16384> scratch{};
    std::size_t drained = 0;
    stream.expires_after(std::chrono::seconds(2));
    while (drained < drain_limit) {
        auto [ec, n] = co_await stream.async_read_some(net::buffer(scratch),
                                                       net::as_tuple(net::use_awaitable));
        if (ec)
            break;
        drained += n;
    }
}

bool has_body(HeadParser& head) {
    return head.chunked() || (head.content_length() && *head.content_length() > 0);
}

}  // namespace

net::awaitable<void> run_http_session(tcp::socket socket, std::shared_ptr<ServerState> state,
                                      net::thread_pool& blocking) {
    boost::system::error_code peer_ec;
    const auto peer = socket.remote_endpoint(peer_ec).address();
    if (peer_ec)
        co_return;
    beast::tcp_stream stream(std::move(socket));
    // Nothing a client sends may be held unparsed beyond the header limit:
    // not the header, nor a chunk-size line with its extensions, nor the
    // trailer section, which the parser only takes whole.
    beast::flat_buffer buffer(request_header_limit);
    const auto& options = state->options;

    for (;;) {
        HeadParser head;
        head.header_limit(request_header_limit);
        // The body limit belongs to the routes that read a body; they check
        // the content type first, so a 415 comes before any 413.
        head.body_limit(boost::none);
        stream.expires_after(options.request_timeout);
        auto [read_ec, read_n] = co_await bhttp::async_read_header(
            stream, buffer, head, net::as_tuple(net::use_awaitable));

        Answer answer{Response{}};
        std::optional<std::string> origin;
        bool keep_alive = false;
        if (read_ec == bhttp::error::header_limit) {
            answer = Answer{text_response(431, "Request header fields too large"), false};
        } else if (read_ec == bhttp::error::end_of_stream || read_ec == beast::error::timeout ||
                   read_ec == net::error::eof || read_ec == net::error::connection_reset ||
                   read_ec == net::error::operation_aborted) {
            co_return;
        } else if (read_ec) {
            answer = Answer{text_response(400, "Bad request"), false};
        } else {
            const auto& req = head.get();
            origin = header_value(req, bhttp::field::origin);
            keep_alive = req.keep_alive();
            const std::string_view target(req.target().data(), req.target().size());
            const auto query_at = target.find('?');
            const std::string_view path = target.substr(0, query_at);
            const std::string_view query = query_at == std::string_view::npos
                                               ? std::string_view{}
                                               : target.substr(query_at + 1);
            const RequestContext ctx{*state, blocking, peer,
                                     header_value(req, bhttp::field::authorization)};
            answer.body_read = !has_body(head);

            const auto route = match_route(path);
            if (req.method() == bhttp::verb::options) {
                // Pre-flight requests are the cross-origin layer's, whatever the path.
                answer.response = preflight_response(origin);
            } else if (!route) {
                answer.response = text_response(404, std::string(asset_not_found_text));
            } else if (req.method() != route->method) {
                answer.response = method_not_allowed(route->method);
            } else {
                switch (route->id) {
                    case RouteId::health:
                        answer.response = health_handler();
                        break;
                    case RouteId::state:
                        answer.response = co_await state_handler(ctx);
                        break;
                    case RouteId::action: {
                        auto request = co_await read_json_body<ActionRequest>(stream, buffer, head,
                                                                              read_action_request);
                        if (!request) {
                            answer = std::move(request.error());
                        } else {
                            // Kept apart from the aggregate: GCC 12 mishandles a co_await
                            // inside a braced initializer.
                            Response applied = co_await action_handler(ctx, std::move(*request));
                            answer.response = std::move(applied);
                            answer.body_read = true;
                        }
                        break;
                    }
                    case RouteId::admin_config:
                        answer.response = co_await admin_config_handler(ctx);
                        break;
                    case RouteId::history: {
                        auto history_query = read_history_query(query);
                        if (history_query) {
                            answer.response =
                                co_await history_handler(ctx, std::move(*history_query));
                        } else {
                            answer.response = text_response(400, std::move(history_query.error()));
                        }
                        break;
                    }
                    case RouteId::history_record: {
                        auto id = read_path_text(route->capture);
                        if (id) {
                            answer.response = co_await history_record_handler(ctx, std::move(*id));
                        } else {
                            answer.response = text_response(400, std::move(id.error()));
                        }
                        break;
                    }
                    case RouteId::obs_command: {
                        auto command = co_await read_json_body<ObsCommand>(
                            stream, buffer, head, &json::from_json<ObsCommand>);
                        if (!command) {
                            answer = std::move(command.error());
                        } else {
                            Response ran = co_await post_obs_command(ctx, std::move(*command));
                            answer.response = std::move(ran);
                            answer.body_read = true;
                        }
                        break;
                    }
                    case RouteId::obs_workspace:
                        answer.response = co_await get_obs_workspace(ctx);
                        break;
                    case RouteId::obs_setup:
                        answer.response = co_await get_obs_setup(ctx);
                        break;
                    case RouteId::index:
                        answer.response = serve_embedded_asset("index.html");
                        break;
                    case RouteId::asset: {
                        auto asset_path = read_path_text(route->capture);
                        answer.response = asset_path
                                              ? serve_embedded_asset(*asset_path)
                                              : text_response(400, std::move(asset_path.error()));
                        break;
                    }
                    case RouteId::events: {
                        auto events_query = read_events_query(query);
                        if (!events_query) {
                            answer.response = text_response(400, std::move(events_query.error()));
                            break;
                        }
                        auto role = co_await run_blocking(blocking, [&] {
                            return state->authorize(ctx.authorization, events_query->token, peer);
                        });
                        if (!role) {
                            answer.response = error_response(std::move(role.error()));
                            break;
                        }
                        bhttp::response<bhttp::empty_body> header{bhttp::status::ok, 11};
                        header.set(bhttp::field::content_type, "text/event-stream");
                        header.set(bhttp::field::cache_control, "no-cache");
                        set_cors_headers(header, origin);
                        set_security_headers(header);
                        // The stream ends only by revocation or a failed write;
                        // the connection is not reused after it.
                        header.keep_alive(false);
                        StreamCredentials credentials{ctx.authorization,
                                                      std::move(events_query->token), peer};
                        co_await run_event_stream(stream, std::move(header), state,
                                                  std::move(credentials));
                        beast::error_code ignored;
                        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
                        co_return;
                    }
                }
            }
        }

        keep_alive = keep_alive && answer.body_read;
        Response& res = answer.response;
        set_cors_headers(res, origin);
        set_security_headers(res);
        res.keep_alive(keep_alive);
        stream.expires_after(options.write_timeout);
        auto [write_ec, write_n] =
            co_await bhttp::async_write(stream, res, net::as_tuple(net::use_awaitable));
        if (write_ec)
            co_return;
        if (!keep_alive) {
            co_await lingering_close(stream, answer.body_read);
            co_return;
        }
    }
}

}  // namespace veltrano
