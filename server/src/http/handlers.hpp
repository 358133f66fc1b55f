#pragma once

// The API's request handlers. Each takes inputs already read by the HTTP
// session and answers; store work runs under the store lock, never on a
// connection's thread (an action's on the writer thread, the others' on the
// blocking pool), in the check order: store available, token, role,
// operation.

#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "http/request_input.hpp"
#include "http/responses.hpp"
#include "http/server_state.hpp"
#include "store/commands.hpp"
#include "store/history.hpp"

namespace veltrano {

// What every handler receives about its request.
struct RequestContext {
    ServerState& state;
    net::thread_pool& blocking;
    net::io_context& writer;  // actions' commits
    boost::asio::ip::address peer;
    std::optional<std::string> authorization;  // the first authorization header, if any
};

// Passes when the desktop asks; otherwise the refusal, "This control is only
// available on the desktop." for a client the token lets in. Takes the store
// lock on the blocking pool and releases it before returning.
net::awaitable<Result<void, HttpError>> require_desktop(const RequestContext& ctx);

// Passes when the token may act (desktop or scorer); otherwise the refusal:
// authorisation's, or the action endpoint's own for the overlay. Takes the
// store lock on the blocking pool and releases it before returning.
net::awaitable<Result<void, HttpError>> require_actor(const RequestContext& ctx);

Response health_handler();
net::awaitable<Response> state_handler(const RequestContext& ctx);
// An action's answer, with the wake-ups its publication owes the event
// streams: the session sends them once the answer is on its way.
struct ActionAnswer {
    Response response;
    PendingWakeups wakeups;
};
net::awaitable<ActionAnswer> action_handler(const RequestContext& ctx, ActionRequest request);
net::awaitable<Response> admin_config_handler(const RequestContext& ctx);
net::awaitable<Response> history_handler(const RequestContext& ctx, HistoryQuery query);
net::awaitable<Response> history_record_handler(const RequestContext& ctx, std::string id);

// The status of a history store error, chosen by its kind.
unsigned history_error_status(HistoryError::Kind kind);

}  // namespace veltrano
