#pragma once

// One client connection: reads requests one after another, routes each, and
// sends every answer through the cross-origin and security-header layers.

#include <memory>

#include "http/net.hpp"
#include "http/server_state.hpp"

namespace veltrano {

// The body limit of every request (32 KiB), and the limit of a request's header.
inline constexpr std::size_t request_body_limit = 32768;
inline constexpr std::uint32_t request_header_limit = 16 * 1024;

net::awaitable<void> run_http_session(tcp::socket socket, std::shared_ptr<ServerState> state,
                                      net::thread_pool& blocking);

}  // namespace veltrano
