/*
 * Starts and stops the scoring server. start binds the port, prepares the data folder, opens the
 * store and builds the shared ServerState, in that order, and returns a UserError at the first
 * failure. Only when all of these succeed does it spawn the accept loop on a strand of the
 * runtime's own context. stop closes the acceptor on that strand, asks the connections to end,
 * closes the OBS slot and snapshots, waits, and closes the store last. The broadcast methods go
 * through the OBS slot: lock waits for it, try_lock does not. Each coroutine copies state_ into a
 * local first, so the state stays alive while the coroutine is suspended.
 */
#include "http/scoring_server.hpp"

#include <algorithm>

#include "expected.hpp"
#include "http/listener.hpp"
#include "obs/obs_reads.hpp"
#include "platform/asio_sockets.hpp"
#include "platform/network.hpp"
#include "platform/process_limits.hpp"
#include "store/store.hpp"

namespace veltrano {

namespace {

Result<tcp::acceptor, UserError> bind_listener(net::io_context& io, std::uint16_t port) {
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    // Listens on every IPv4 interface so devices on the local network can reach it. Each later
    // step runs only if every earlier one succeeded, and the first error is reported through
    // port_error.
    const tcp::endpoint endpoint(net::ip::address_v4::any(), port);
    // Close-on-exec: a program the desktop starts must never hold the port.
    ec = platform::open_close_on_exec(acceptor, endpoint.protocol());
    // A restart must not wait for the old connections' TIME_WAIT; a port held
    // by a live listener is still refused.
    if (!ec)
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    // Connections are taken by a wait and then an accept that must not block.
    if (!ec)
        acceptor.non_blocking(true, ec);
    if (ec)
        return Error{port_error(port, ec)};
    return acceptor;
}

}  // namespace

Result<ScoringServer, UserError> ScoringServer::start(Runtime& runtime,
                                                      const std::filesystem::path& data_dir,
                                                      std::uint16_t port, ServerOptions options) {
    auto acceptor = bind_listener(runtime.io(), port);
    if (!acceptor)
        return Error{std::move(acceptor.error())};
    boost::system::error_code ec;
    // With port 0 the system picks a free port, so the real port is read back here and carried in
    // the pairing info.
    const auto local = acceptor->local_endpoint(ec);
    if (ec)
        return Error{port_error(port, ec)};
    const std::uint16_t bound_port = local.port();

    // A failure's detail is the folder path, a newline and the preparation error.
    if (auto folder = prepare_data_folder(data_dir); !folder) {
        return Error{UserError::create(
            "Cannot access the match folder",
            "Check that the folder is available and your account can write to it, then try again.",
            data_dir.string() + "\n" + folder.error())};
    }

    const auto database = data_dir / "matches.sqlite";
    auto store = Store::open(database);
    if (!store) {
        return Error{UserError::create(
            "Cannot open the saved match",
            "Close any other app using the match database and try again. If the problem "
            "continues, keep a backup of the match folder before seeking help. Do not delete the "
            "database to get past this screen.",
            database.string() + "\n" + store.error())};
    }

    const auto interfaces = platform::interface_ipv4_addresses();
    const auto addresses = lan_ipv4_text(interfaces);
    // The pairing info is read from the store before the store is moved into the shared state.
    PairingInfo info = PairingInfo::create(bound_port, addresses, *store);
    auto state = std::make_shared<ServerState>(info, std::move(*store), std::move(options));

    // Room for the connection caps and everything else the process opens.
    constexpr std::size_t wanted_descriptors = 8192;
    // The connection caps are derived from the configured connections and from whatever descriptor
    // limit the raise actually reached, which may be below 8192.
    const auto limits = connection_limits_for(state->options.connections,
                                              platform::raise_descriptor_limit(wanted_descriptors));
    // The acceptor is shared so stop can close it, and the strand is the executor stop must hop
    // onto before it touches the acceptor.
    Listening listening{std::make_shared<tcp::acceptor>(std::move(*acceptor)),
                        net::make_strand(runtime.io()),
                        std::make_shared<ConnectionRegistry>(limits)};
    // An exception that ends the accept loop is dropped here; it is not reported to the caller.
    net::co_spawn(listening.strand,
                  run_http_server(listening.acceptor, state, runtime, listening.connections),
                  [](const std::exception_ptr&) {});
    return ScoringServer(std::move(info), std::move(state), runtime.blocking().get_executor(),
                         std::move(listening));
}

namespace {

// Waits until every connection has ended or `limit` has passed.
net::awaitable<void> wait_for_connections(const ConnectionRegistry& connections,
                                          std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + limit;
    net::steady_timer pause(co_await net::this_coro::executor);
    // Polls the open count every 10 ms. A failed wait is turned into a value by as_tuple and is
    // ignored. The loop returns at the deadline even if connections remain.
    while (connections.open() > 0 && Clock::now() < until) {
        pause.expires_after(std::chrono::milliseconds(10));
        co_await pause.async_wait(net::as_tuple(net::use_awaitable));
    }
}

}  // namespace

net::awaitable<void> ScoringServer::stop() {
    // A second call returns at once without waiting for anything.
    if (std::exchange(stopped_, true))
        co_return;
    const auto state = state_;
    const auto listening = listening_;
    // The acceptor belongs to the accept loop's strand.
    co_await net::post(net::bind_executor(listening.strand, net::use_awaitable));
    boost::system::error_code ignored;
    listening.acceptor->close(ignored);

    // The first call passes false. The call passing true comes only after stop_timeout, so the
    // whole wait lasts at most stop_timeout plus one second.
    listening.connections->stop(false);
    state->obs.close();
    state->snapshots.close();
    co_await wait_for_connections(*listening.connections, state->options.stop_timeout);
    if (listening.connections->open() > 0) {
        // Answers that could not be written in time are dropped.
        listening.connections->stop(true);
        co_await wait_for_connections(*listening.connections, std::chrono::seconds(1));
    }
    // Waits for a store section still running.
    state->store.close();
}

Result<PairingInfo> ScoringServer::pairing_info() const {
    // The refresh runs inside store.with; a failure keeps only the error's message.
    auto refreshed =
        state_->store.with([&](Store& store) { return PairingInfo::refreshed(info_, store); });
    if (!refreshed)
        return Error{std::move(refreshed.error().message)};
    return *refreshed;
}

net::awaitable<Result<ObsStatus>> ScoringServer::connect_broadcast(std::uint16_t port,
                                                                   std::string password) {
    // Locals keep the state alive and stay out of GCC 12's trouble with
    // coroutine parameters.
    const auto state = state_;
    const ObsContext context{blocking_, state->options.obs, state->options.overlay_pictures};
    std::string secret = std::move(password);
    // Waits for the OBS slot. An empty slot answers with server_stopping_message.
    auto slot = co_await state->obs.lock();
    if (!slot)
        co_return Error{server_stopping_message};
    co_return co_await connect_broadcast_session(slot->session(), port, std::move(secret),
                                                 state->info.overlay_url, context);
}

net::awaitable<void> ScoringServer::disconnect_broadcast() {
    const auto state = state_;
    auto slot = co_await state->obs.lock();
    if (!slot)
        co_return;
    co_await obs_disconnect(slot->session(), state->options.obs.close_handshake);
}

net::awaitable<Result<std::string>> ScoringServer::recording_directory() {
    const auto state = state_;
    const ObsContext context{blocking_, state->options.obs, state->options.overlay_pictures};
    auto slot = co_await state->obs.lock();
    if (!slot)
        co_return Error{server_stopping_message};
    co_return co_await read_recording_directory(slot->session(), context);
}

net::awaitable<Result<std::string>> ScoringServer::recording_directory_now(
    std::chrono::milliseconds deadline) {
    const auto state = state_;
    ObsContext context{blocking_, state->options.obs, state->options.overlay_pictures};
    // The caller can only shorten the configured deadline, never lengthen it.
    context.limits.deadline = std::min(deadline, context.limits.deadline);
    // Does not wait: a busy slot is answered at once with obs_slot_busy_message.
    auto slot = state->obs.try_lock();
    if (!slot)
        co_return Error{obs_slot_busy_message};
    co_return co_await read_recording_directory(slot->session(), context);
}

}  // namespace veltrano
