#include "http/dispatch.hpp"

#include "http/assets.hpp"
#include "http/obs_handlers.hpp"
#include "http/request_framing.hpp"
#include "http/request_input.hpp"
#include "http/runtime.hpp"
#include "store/commands.hpp"

namespace veltrano {

namespace {

std::optional<std::string_view> header_view(const bhttp::fields& fields, bhttp::field name) {
    const auto it = fields.find(name);
    if (it == fields.end())
        return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

// Every field of that name, joined with commas as a list header allows.
std::optional<std::string> joined_header(const bhttp::fields& fields, bhttp::field name) {
    std::optional<std::string> joined;
    for (auto [it, end] = fields.equal_range(name); it != end; ++it) {
        joined = joined ? *joined + "," + std::string(it->value()) : std::string(it->value());
    }
    return joined;
}

Response method_not_allowed(bhttp::verb allowed) {
    Response res = text_response(405, "Method Not Allowed");
    // Wherever GET is answered, so is HEAD.
    res.set(bhttp::field::allow, allowed == bhttp::verb::get ? "GET, HEAD" : "POST");
    return res;
}

Response refusal_response(ReadRefusal refusal) {
    return text_response(refusal.status, std::move(refusal.text));
}

net::awaitable<Routed> open_event_stream(const RequestContext& ctx, std::string_view query,
                                         std::optional<std::string_view> origin) {
    auto events_query = read_events_query(query);
    if (!events_query)
        co_return Answer{text_response(400, std::move(events_query.error()))};
    // Against the tokens as last committed, like the state the stream opens
    // with: opening never waits for a commit in progress.
    auto role = ctx.state.authorize(ctx.authorization, events_query->token, ctx.peer);
    if (!role)
        co_return Answer{error_response(role.error())};
    bhttp::response<bhttp::empty_body> header{bhttp::status::ok, 11};
    header.set(bhttp::field::content_type, "text/event-stream");
    header.set(bhttp::field::cache_control, "no-cache");
    set_cors_headers(header, origin);
    set_security_headers(header);
    // The stream ends only by revocation, a failed write or the server's
    // stop; the connection is not reused after it.
    header.keep_alive(false);
    co_return StreamRoute{
        std::move(header),
        StreamCredentials{ctx.authorization, std::move(events_query->token), ctx.peer}, *role};
}

}  // namespace

bool shows_desktop_token(const ServerState& state, const bhttp::request_header<>& head,
                         const boost::asio::ip::address& peer) {
    if (!is_loopback(peer))
        return false;
    const auto authorization = header_view(head, bhttp::field::authorization);
    if (state.shows_desktop_token(authorization, std::nullopt, peer))
        return true;
    const std::string_view target(head.target().data(), head.target().size());
    const auto parts = split_target(target);
    const auto route = parts ? match_route(parts->path) : std::nullopt;
    if (!route || route->id != RouteId::events)
        return false;
    auto query = read_events_query(parts->query);
    return query && query->token && state.shows_desktop_token(std::nullopt, *query->token, peer);
}

// GCC 12 warns, wrongly, that Asio frees these coroutine frames with a
// delete that does not match their allocation (its sized operator delete
// against aligned_alloc, once both are inlined here): Asio pairs them itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
net::awaitable<Routed> route_request(const RequestContext& ctx, const bhttp::request_header<>& head,
                                     bool has_body) {
    const std::string_view target(head.target().data(), head.target().size());
    const auto parts = split_target(target);
    const std::string_view query = parts ? parts->query : std::string_view{};
    const auto origin = header_view(head, bhttp::field::origin);

    Answer answer{Response{}, !has_body};
    if (!is_known_method(head.method())) {
        answer.response = text_response(501, std::string(method_not_implemented_text));
        co_return answer;
    }
    if (head.method() == bhttp::verb::options) {
        // Pre-flight requests are the cross-origin layer's, whatever the path.
        answer.response = preflight_response(origin);
        co_return answer;
    }
    if (!parts) {
        // Not a target at all (another scheme, user information, no host):
        // the request is malformed, not a missing page.
        answer.response = text_response(400, std::string(bad_request_text));
        co_return answer;
    }
    const auto route = match_route(parts->path);
    if (!route) {
        answer.response = text_response(404, std::string(asset_not_found_text));
        co_return answer;
    }
    // HEAD runs the GET route; the session sends the answer's head alone.
    const auto method = head.method() == bhttp::verb::head ? bhttp::verb::get : head.method();
    if (method != route->method) {
        answer.response = method_not_allowed(route->method);
        co_return answer;
    }
    switch (route->id) {
        case RouteId::health:
            answer.response = health_handler();
            break;
        case RouteId::state:
            answer.response = co_await state_handler(ctx);
            break;
        case RouteId::action:
        case RouteId::obs_command:
            // The content type is checked before the body is read.
            if (!is_json_content_type(header_view(head, bhttp::field::content_type))) {
                co_return Answer{text_response(415, std::string(json_content_type_text)), false};
            }
            co_return BodyRoute{route->id};
        case RouteId::admin_config:
            answer.response = co_await admin_config_handler(ctx);
            break;
        case RouteId::history: {
            auto history_query = read_history_query(query);
            if (history_query) {
                answer.response = co_await history_handler(ctx, std::move(*history_query));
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
        case RouteId::obs_workspace:
            answer.response = co_await get_obs_workspace(ctx);
            break;
        case RouteId::obs_setup:
            answer.response = co_await get_obs_setup(ctx);
            break;
        case RouteId::index:
            answer.response = serve_embedded_asset(
                "index.html", joined_header(head, bhttp::field::accept_encoding));
            break;
        case RouteId::asset: {
            auto asset_path = read_path_text(route->capture);
            answer.response =
                asset_path ? serve_embedded_asset(
                                 *asset_path, joined_header(head, bhttp::field::accept_encoding))
                           : text_response(400, std::move(asset_path.error()));
            break;
        }
        case RouteId::events: {
            auto opened = co_await open_event_stream(ctx, query, origin);
            if (auto* refused = std::get_if<Answer>(&opened))
                refused->body_read = !has_body;
            co_return opened;
        }
    }
    co_return answer;
}

net::awaitable<std::optional<Response>> refusal_before_body(const RequestContext& ctx,
                                                            BodyRoute route) {
    // Not a conditional expression of two co_awaits: GCC 12 destroys its
    // result twice.
    Result<void, HttpError> allowed;
    if (route.id == RouteId::obs_command)
        allowed = co_await require_desktop(ctx);
    else
        allowed = co_await require_actor(ctx);
    if (allowed)
        co_return std::nullopt;
    co_return error_response(allowed.error());
}

net::awaitable<Answer> answer_with_body(const RequestContext& ctx, BodyRoute route,
                                        std::string body) {
    Answer answer;
    if (route.id == RouteId::obs_command) {
        auto command = read_json_body<ObsCommand>(body, &json::from_json<ObsCommand>);
        if (!command)
            co_return Answer{refusal_response(std::move(command.error()))};
        // Kept apart from the aggregate: GCC 12 mishandles a co_await inside
        // a braced initializer.
        answer.response = co_await post_obs_command(ctx, std::move(*command));
        co_return answer;
    }
    auto request = read_json_body<ActionRequest>(body, read_action_request);
    if (!request)
        co_return Answer{refusal_response(std::move(request.error()))};
    auto acted = co_await action_handler(ctx, std::move(*request));
    answer.response = std::move(acted.response);
    answer.wakeups = std::move(acted.wakeups);
    co_return answer;
}
#pragma GCC diagnostic pop

}  // namespace veltrano
