#pragma once

// The serving task: accepts connections until the process ends and serves
// each on its own strand.

#include <memory>

#include "http/net.hpp"
#include "http/server_state.hpp"

namespace veltrano {

// Accepts on `acceptor` for the life of the process. On an accept error that
// retrying cannot cure it writes the one line "Local scoring server stopped:
// {error}" to standard error and ends.
net::awaitable<void> run_http_server(tcp::acceptor acceptor, std::shared_ptr<ServerState> state,
                                     net::thread_pool& blocking);

}  // namespace veltrano
