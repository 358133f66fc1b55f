#include "http/listener.hpp"

#include <cstdio>
#include <exception>
#include <tuple>

#include <fmt/format.h>

#include "http/http_session.hpp"
#include "platform/asio_sockets.hpp"

namespace veltrano {

namespace {

// Errors of one accept that say nothing about the listening socket itself:
// the peer gave up, or the process ran out of descriptors or memory for a
// moment. Serving goes on after a short pause.
bool is_transient(const boost::system::error_code& ec) {
    return ec == net::error::connection_aborted || ec == net::error::connection_reset ||
           ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
           ec == net::error::no_memory ||
           ec == boost::system::errc::too_many_files_open_in_system ||
           ec == net::error::interrupted || ec == net::error::try_again;
}

// The next connection, taken close-on-exec (no program the desktop starts
// may hold it), on a strand of `context`.
net::awaitable<std::tuple<boost::system::error_code, tcp::socket>> next_connection(
    tcp::acceptor& acceptor, net::io_context& context) {
    for (;;) {
        auto [wait_ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read,
                                                      net::as_tuple(net::use_awaitable));
        tcp::socket socket(net::make_strand(context));
        if (wait_ec)
            co_return std::tuple{wait_ec, std::move(socket)};
        const auto ec = platform::accept_close_on_exec(acceptor, socket);
        // The peer may have given up between the wake-up and the accept.
        if (ec == net::error::would_block)
            continue;
        co_return std::tuple{ec, std::move(socket)};
    }
}

}  // namespace

net::awaitable<void> run_http_server(std::shared_ptr<tcp::acceptor> acceptor,
                                     std::shared_ptr<ServerState> state, Runtime& runtime,
                                     std::shared_ptr<ConnectionRegistry> connections) {
    auto executor = co_await net::this_coro::executor;
    for (;;) {
        // Each connection gets a strand of the next I/O thread's context.
        auto [ec, socket] = co_await next_connection(*acceptor, runtime.connection_io());
        if (ec == net::error::operation_aborted || !acceptor->is_open())
            co_return;
        if (ec) {
            if (is_transient(ec)) {
                net::steady_timer pause(executor, std::chrono::milliseconds(100));
                co_await pause.async_wait(net::as_tuple(net::use_awaitable));
                continue;
            }
            // The server's only diagnostic line; it never carries a request.
            std::fputs(fmt::format("Local scoring server stopped: {}\n", ec.message()).c_str(),
                       stderr);
            co_return;
        }
        boost::system::error_code peer_ec;
        const auto peer = socket.remote_endpoint(peer_ec).address();
        if (peer_ec)
            continue;
        auto permit = connections->admit(peer);
        auto connection_executor = socket.get_executor();
        if (!permit) {
            if (permit.error() == ConnectionRegistry::Refusal::over_cap &&
                connections->begin_refusal()) {
                net::co_spawn(connection_executor,
                              refuse_http_session(std::move(socket), connections),
                              [](const std::exception_ptr&) {});
            }
            continue;  // otherwise the socket closes here
        }
        boost::system::error_code opt_ec;
        socket.set_option(tcp::no_delay(true), opt_ec);
        // A connection that fails ends alone; nothing of it reaches the others.
        net::co_spawn(connection_executor,
                      run_http_session(std::move(socket), state, runtime, std::move(*permit)),
                      [](const std::exception_ptr&) {});
    }
}

}  // namespace veltrano
