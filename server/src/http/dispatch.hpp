#pragma once

// Routing one request: the HTTP session reads a head and hands it here; the
// answer, the body this route still needs, or the event stream to open comes
// back, and the session does the reading and writing.

#include <optional>
#include <string>
#include <variant>

#include "http/event_stream.hpp"
#include "http/handlers.hpp"
#include "http/responses.hpp"
#include "http/routes.hpp"

namespace veltrano {

// An answer to write.
struct Answer {
    Response response;
    bool body_read = true;  // false: an unread body is left, so the connection closes
    // Event streams an action's publication woke, sent once the answer's
    // write has begun: waking 200 streams takes longer than the write, and
    // the client that acted should not wait for it.
    PendingWakeups wakeups = {};
};

// A route that reads a JSON body: its content type has been checked; the
// session reads the body and hands it to `answer_with_body`.
struct BodyRoute {
    RouteId id = RouteId::action;
};

// GET /api/events, authorised: the session sends `header` (every layer's
// headers already on it) and then the events.
struct StreamRoute {
    bhttp::response<bhttp::empty_body> header;
    StreamCredentials credentials;
    ClientRole role = ClientRole::overlay;  // as the stream opens
};

using Routed = std::variant<Answer, BodyRoute, StreamRoute>;

inline constexpr std::string_view method_not_implemented_text = "Not Implemented";

// Whether the request carries the desktop's token: in its `authorization`
// header, or in the query of the event stream's path.
bool shows_desktop_token(const ServerState& state, const bhttp::request_header<>& head,
                         const boost::asio::ip::address& peer);

// Routes a request by its head. `has_body` tells whether a body follows it.
net::awaitable<Routed> route_request(const RequestContext& ctx, const bhttp::request_header<>& head,
                                     bool has_body);

// The refusal a body route's request gets whatever its body holds (its
// token, its role), or none; asked before a client that waits for "100
// Continue" is invited to send the body.
net::awaitable<std::optional<Response>> refusal_before_body(const RequestContext& ctx,
                                                            BodyRoute route);

// Answers a body route once its body has been read.
net::awaitable<Answer> answer_with_body(const RequestContext& ctx, BodyRoute route,
                                        std::string body);

}  // namespace veltrano
