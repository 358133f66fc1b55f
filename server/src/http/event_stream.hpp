#pragma once

// One open Server-Sent Events stream on GET /api/events: the current snapshot
// and every newer one, a heartbeat every period, the keep-alive comment when
// nothing was sent for a period, and `pairing_revoked` once the client's
// credentials stop being valid. Every item is authorised again before it is
// sent, so a revoked phone loses the live view within one heartbeat.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "http/net.hpp"
#include "http/server_state.hpp"

namespace veltrano {

// The credentials of the request that opened the stream, kept as it brought them.
struct StreamCredentials {
    std::optional<std::string> authorization;
    std::optional<std::string> query_token;
    boost::asio::ip::address peer;
};

// The wire form of the other two events and the keep-alive comment (the
// `state` event is framed once per publication, snapshot_channel.hpp).
inline constexpr std::string_view heartbeat_event = "event: heartbeat\ndata: connected\n\n";
inline constexpr std::string_view pairing_revoked_event =
    "event: pairing_revoked\ndata: Scan the new desktop QR code.\n\n";
inline constexpr std::string_view keep_alive_comment = ": connected\n\n";

// Sends `header` (already carrying every layer's headers) and then the events
// until the stream is revoked or a write fails. Runs on the connection's
// strand. The response ends with the last chunk.
net::awaitable<void> run_event_stream(beast::tcp_stream& stream,
                                      bhttp::response<bhttp::empty_body> header,
                                      std::shared_ptr<ServerState> state,
                                      StreamCredentials credentials);

}  // namespace veltrano
