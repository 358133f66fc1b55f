#include "http/auth.hpp"

#include <boost/beast/core/string.hpp>

#include "expected.hpp"
#include "store/store.hpp"

namespace veltrano {

AccessTokens AccessTokens::of(const Store& store) {
    return AccessTokens{store.admin_token, store.scorer_token, store.overlay_token};
}

std::optional<std::string_view> bearer_token(std::string_view authorization) {
    for (const char c : authorization) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 32 || byte > 126))
            return std::nullopt;
    }
    // The scheme's name is case-insensitive, as every HTTP authentication
    // scheme's is; one space separates it from the token.
    constexpr std::string_view scheme = "Bearer";
    if (authorization.size() <= scheme.size() || authorization[scheme.size()] != ' ' ||
        !boost::beast::iequals(authorization.substr(0, scheme.size()), scheme)) {
        return std::nullopt;
    }
    return authorization.substr(scheme.size() + 1);
}

bool tokens_equal(std::string_view presented, std::string_view stored) {
    // The length of a stored token is no secret (every token is a UUID text);
    // its bytes are. Walk all of them whatever the presented text holds.
    unsigned diff = presented.size() == stored.size() ? 0U : 1U;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const auto p = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0U;
        diff |= p ^ static_cast<unsigned char>(stored[i]);
    }
    return diff == 0;
}

bool is_loopback(const boost::asio::ip::address& peer) {
    if (peer.is_v4())
        return peer.to_v4().to_bytes()[0] == 127;
    // A v4-mapped form (::ffff:127.0.0.1) is deliberately not loopback here.
    return peer.to_v6() == boost::asio::ip::address_v6::loopback();
}

Result<ClientRole, HttpError> authorize(const AccessTokens& tokens,
                                        std::optional<std::string_view> authorization,
                                        std::optional<std::string_view> query_token,
                                        const boost::asio::ip::address& peer) {
    std::optional<std::string_view> token;
    if (authorization)
        token = bearer_token(*authorization);
    if (!token)
        token = query_token;
    if (!token)
        return Error{HttpError{missing_token_message, 401}};

    // Every comparison runs, so the answer time does not depend on which
    // token (if any) matched.
    const bool admin = tokens_equal(*token, tokens.admin);
    const bool scorer = tokens_equal(*token, tokens.scorer);
    const bool overlay = tokens_equal(*token, tokens.overlay);
    if (admin && is_loopback(peer))
        return ClientRole::desktop;
    if (scorer)
        return ClientRole::scorer;
    if (overlay)
        return ClientRole::overlay;
    return Error{HttpError{invalid_token_message, 401}};
}

}  // namespace veltrano
