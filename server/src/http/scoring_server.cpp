#include "http/scoring_server.hpp"

#include "http/listener.hpp"
#include "obs/obs_reads.hpp"
#include "store/store.hpp"

namespace veltrano {

namespace {

std::expected<tcp::acceptor, UserError> bind_listener(net::io_context& io, std::uint16_t port) {
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    const tcp::endpoint endpoint(net::ip::address_v4::any(), port);
    acceptor.open(endpoint.protocol(), ec);
    // A restart must not wait for the old connections' TIME_WAIT; a port held
    // by a live listener is still refused.
    if (!ec)
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        return std::unexpected(port_error(port, ec));
    return acceptor;
}

}  // namespace

std::expected<ScoringServer, UserError> ScoringServer::start(Runtime& runtime,
                                                             const std::filesystem::path& data_dir,
                                                             std::uint16_t port,
                                                             ServerOptions options) {
    auto acceptor = bind_listener(runtime.io(), port);
    if (!acceptor)
        return std::unexpected(std::move(acceptor.error()));
    boost::system::error_code ec;
    const auto local = acceptor->local_endpoint(ec);
    if (ec)
        return std::unexpected(port_error(port, ec));
    const std::uint16_t bound_port = local.port();

    if (auto folder = prepare_data_folder(data_dir); !folder) {
        return std::unexpected(UserError::create(
            "Cannot access the match folder",
            "Check that the folder is available and your account can write to it, then try again.",
            data_dir.string() + "\n" + folder.error()));
    }

    const auto database = data_dir / "matches.sqlite";
    auto store = Store::open(database);
    if (!store) {
        return std::unexpected(UserError::create(
            "Cannot open the saved match",
            "Close any other app using the match database and try again. If the problem "
            "continues, keep a backup of the match folder before seeking help. Do not delete the "
            "database to get past this screen.",
            database.string() + "\n" + store.error()));
    }

    const auto interfaces = list_interface_ipv4();
    const auto addresses = lan_ipv4_text(interfaces);
    PairingInfo info = PairingInfo::create(bound_port, addresses, *store);
    auto state = std::make_shared<ServerState>(info, std::move(*store), options);

    net::co_spawn(runtime.io(), run_http_server(std::move(*acceptor), state, runtime.blocking()),
                  [](const std::exception_ptr&) {});
    return ScoringServer(std::move(info), std::move(state), runtime.blocking().get_executor());
}

Expected<PairingInfo> ScoringServer::pairing_info() const {
    auto refreshed =
        state_->store.with([&](Store& store) { return PairingInfo::refreshed(info_, store); });
    if (!refreshed)
        return std::unexpected(std::move(refreshed.error().message));
    return *refreshed;
}

net::awaitable<Expected<ObsStatus>> ScoringServer::connect_broadcast(std::uint16_t port,
                                                                     std::string password) {
    // Locals keep the state alive and stay out of GCC 12's trouble with
    // coroutine parameters.
    const auto state = state_;
    const ObsContext context{blocking_, state->options.obs};
    std::string secret = std::move(password);
    auto slot = co_await state->obs.lock();
    co_return co_await connect_broadcast_session(slot.session(), port, std::move(secret),
                                                 state->info.overlay_url, context);
}

net::awaitable<Expected<std::string>> ScoringServer::recording_directory() {
    const auto state = state_;
    const ObsContext context{blocking_, state->options.obs};
    auto slot = co_await state->obs.lock();
    co_return co_await read_recording_directory(slot.session(), context);
}

}  // namespace veltrano
