#pragma once

// Who a request comes from: the bearer token it carries, compared with the
// store's three tokens, and the address of the socket's remote end. Nothing
// else (no forwarding header, no Host header) is consulted.

#include <optional>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "expected.hpp"
#include "http/http_error.hpp"
#include "store/apply.hpp"

namespace veltrano {

struct Store;

// The three tokens of the store, as views valid while the store lock is held.
struct AccessTokens {
    std::string_view admin;
    std::string_view scorer;
    std::string_view overlay;

    static AccessTokens of(const Store& store);
};

// The token of an `authorization` header value: the bytes after "Bearer "
// (the scheme in any case), or none when the value has a byte outside
// visible ASCII and tab or does not start with that scheme and one space.
std::optional<std::string_view> bearer_token(std::string_view authorization);

// Compares a presented token with a stored one without stopping at the first
// differing byte, so the time taken does not tell how much of a guess was right.
bool tokens_equal(std::string_view presented, std::string_view stored);

// 127.0.0.0/8 or exactly ::1.
bool is_loopback(const boost::asio::ip::address& peer);

// The role of a request. `authorization` is the first `authorization` header
// value, if any; `query_token` is passed by the event stream only. A usable
// header token always wins over the query token. The admin token counts only
// from a loopback peer; from anywhere else it is just an unknown token.
Result<ClientRole, HttpError> authorize(const AccessTokens& tokens,
                                        std::optional<std::string_view> authorization,
                                        std::optional<std::string_view> query_token,
                                        const boost::asio::ip::address& peer);

}  // namespace veltrano
