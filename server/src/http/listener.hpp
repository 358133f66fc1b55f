#pragma once

// The serving task: accepts connections until the server stops and serves
// each on its own strand of one of the runtime's I/O threads, within the
// connection caps.

#include <memory>

#include "http/connections.hpp"
#include "http/net.hpp"
#include "http/runtime.hpp"
#include "http/server_state.hpp"

namespace veltrano {

// Accepts on `acceptor` until it is closed (the server's stop closes it on
// the strand this task runs on). A connection over a cap is answered 503 and
// closed. On an accept error that retrying cannot cure it writes the one line
// "Local scoring server stopped: {error}" to standard error and ends.
net::awaitable<void> run_http_server(std::shared_ptr<tcp::acceptor> acceptor,
                                     std::shared_ptr<ServerState> state, Runtime& runtime,
                                     std::shared_ptr<ConnectionRegistry> connections);

}  // namespace veltrano
