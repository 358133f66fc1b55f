#include "http/server_state.hpp"

namespace veltrano {

ServerState::ServerState(PairingInfo info_, Store store_, ServerOptions options_)
    : info(std::move(info_)),
      snapshots(store_.state),
      store(std::move(store_)),
      options(options_) {}

std::expected<ClientRole, HttpError> ServerState::authorize(
    std::optional<std::string_view> authorization, std::optional<std::string_view> query_token,
    const boost::asio::ip::address& peer) {
    auto decided = store.with([&](Store& s) {
        return veltrano::authorize(AccessTokens::of(s), authorization, query_token, peer);
    });
    if (!decided)
        return std::unexpected(std::move(decided.error()));
    return *decided;
}

}  // namespace veltrano
