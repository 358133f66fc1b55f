#pragma once

// One client connection: reads requests one after another, hands each to the
// router, and sends every answer through the cross-origin and security-header
// layers. A request that opens the event stream moves the connection to one
// of the runtime's stream threads. The server's stop ends a waiting
// connection at once and a busy one after the answer in hand.

#include <memory>
#include <string_view>

#include "http/connections.hpp"
#include "http/net.hpp"
#include "http/runtime.hpp"
#include "http/server_state.hpp"

namespace veltrano {

net::awaitable<void> run_http_session(tcp::socket socket, std::shared_ptr<ServerState> state,
                                      Runtime& runtime, ConnectionPermit permit);

// A connection over a cap: answered 503 without reading its request, then
// closed. Holds one of the registry's refusal places until it ends.
net::awaitable<void> refuse_http_session(tcp::socket socket,
                                         std::shared_ptr<ConnectionRegistry> connections);

inline constexpr std::string_view too_many_connections_text =
    "Too many open connections. Try again shortly.";

}  // namespace veltrano
