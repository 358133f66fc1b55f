/*
 * Builds the state every handler shares and keeps a lock-free copy of the store's three tokens for
 * request checks. CommittedTokens hands out an immutable Set behind a shared pointer and swaps in
 * a new one only when a token differs. authorize answers 500 once the store is unavailable;
 * shows_desktop_token runs the same token check without that gate.
 */
#include "http/server_state.hpp"

#include "expected.hpp"

namespace veltrano {

CommittedTokens::CommittedTokens(const Store& store) {
    update(store);
}

void CommittedTokens::update(const Store& store) {
    std::lock_guard lock(mutex_);
    // An unchanged triple keeps the old Set, so no allocation happens and readers keep the pointer
    // they already hold.
    if (tokens_ && tokens_->admin == store.admin_token && tokens_->scorer == store.scorer_token &&
        tokens_->overlay == store.overlay_token) {
        return;
    }
    tokens_ = std::make_shared<const Set>(
        Set{store.admin_token, store.scorer_token, store.overlay_token});
}

std::shared_ptr<const CommittedTokens::Set> CommittedTokens::current() const {
    std::lock_guard lock(mutex_);
    return tokens_;
}

// Relies on declaration order: snapshots and tokens read store_ before store moves it in.
ServerState::ServerState(PairingInfo info_, Store store_, ServerOptions options_)
    : info(std::move(info_)),
      snapshots(store_.state),
      tokens(store_),
      store(std::move(store_)),
      options(std::move(options_)) {}

Result<ClientRole, HttpError> ServerState::authorize(std::optional<std::string_view> authorization,
                                                     std::optional<std::string_view> query_token,
                                                     const boost::asio::ip::address& peer) const {
    if (!store.available())
        return Error{StoreLock::unavailable()};
    // The copied pointer keeps this Set alive even if update swaps in a new one during the check.
    const auto set = tokens.current();
    return veltrano::authorize(AccessTokens{set->admin, set->scorer, set->overlay}, authorization,
                               query_token, peer);
}

bool ServerState::shows_desktop_token(std::optional<std::string_view> authorization,
                                      std::optional<std::string_view> query_token,
                                      const boost::asio::ip::address& peer) const {
    // No availability check here, so the desktop is still recognized while the store is down.
    const auto set = tokens.current();
    const auto role = veltrano::authorize(AccessTokens{set->admin, set->scorer, set->overlay},
                                          authorization, query_token, peer);
    return role && *role == ClientRole::desktop;
}

}  // namespace veltrano
