// The connection caps and the server's stop: the registry's admission rules,
// a real server over its cap, and an in-process stop with an event stream,
// an action and an OBS wait in flight.

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "held_sockets.hpp"
#include "http/connections.hpp"
#include "http/http_session.hpp"
#include "http_test_support.hpp"
#include "platform/process_limits.hpp"
#include "store/store.hpp"

namespace veltrano::test {
namespace {

net::ip::address address(const char* text) {
    return net::ip::make_address(text);
}

// What a connection does once admitted, as its session would.
enum class Then { request, desktop_request, stream, desktop_stream };

// Admits a connection from `peer` and serves it as `then` says; the permit
// when it was admitted and may be served (a session closes the others).
std::optional<ConnectionPermit> admit_and_serve(ConnectionRegistry& registry, const char* peer,
                                                Then then, bool& admitted) {
    auto permit = registry.admit(address(peer));
    admitted = permit.has_value();
    if (!permit)
        return std::nullopt;
    const bool desktop = then == Then::desktop_request || then == Then::desktop_stream;
    bool served = permit->request_arrived(desktop);
    if (then == Then::stream || then == Then::desktop_stream)
        served = permit->open_stream(desktop);
    if (!served)
        return std::nullopt;
    return std::move(*permit);
}

TEST(ConnectionRegistry, CapsPerPeerAndInTotalKeepTheReserveForTheDesktop) {
    // Addresses from the documentation ranges; nothing is sent to them.
    auto registry = std::make_shared<ConnectionRegistry>(
        ConnectionLimits{.total = 8, .per_peer = 2, .loopback_reserve = 3, .refusing = 1});
    std::vector<ConnectionPermit> held;
    const struct {
        const char* peer;
        Then then;
        bool admitted;
        bool served;
    } rows[] = {
        {"192.0.2.1", Then::request, true, true},
        {"192.0.2.1", Then::stream, true, true},     // a stream from another machine counts once
        {"192.0.2.1", Then::request, false, false},  // per peer
        {"192.0.2.2", Then::request, true, true},
        {"127.0.0.1", Then::stream, true, true},
        {"127.0.0.2", Then::request, true, true},  // 5 without the token + a reserve of 3 reach 8
        {"198.51.100.1", Then::request, false, false},  // the reserve holds against other machines
        {"127.0.0.1", Then::stream, true, false},       // and against loopback without the token
        {"127.0.0.1", Then::request, true, false},      // (a session answers 503 and closes)
        {"127.0.0.1", Then::desktop_stream, true, true},
        {"127.0.0.1", Then::desktop_request, true, true},
        {"127.0.0.2", Then::desktop_request, true, true},
        {"127.0.0.1", Then::desktop_request, false, false},  // the total, nobody waiting
        {"192.0.2.3", Then::request, false, false},
    };
    for (const auto& row : rows) {
        bool admitted = false;
        auto permit = admit_and_serve(*registry, row.peer, row.then, admitted);
        EXPECT_EQ(admitted, row.admitted) << row.peer << " after " << held.size();
        EXPECT_EQ(permit.has_value(), row.served) << row.peer << " after " << held.size();
        if (permit)
            held.push_back(std::move(*permit));
    }
    EXPECT_EQ(registry->open(), 8U);

    // A closed connection makes room again, for its own peer too.
    held.erase(held.begin());
    EXPECT_EQ(registry->open(), 7U);
    bool admitted = false;
    auto again = admit_and_serve(*registry, "192.0.2.1", Then::request, admitted);
    ASSERT_TRUE(again);
    held.push_back(std::move(*again));
    EXPECT_FALSE(registry->admit(address("192.0.2.1")));

    // Once the table is full, a connection from loopback closes the oldest
    // one waiting for a request without the desktop's token (a phone's
    // kept-alive connection here, not the desktop's).
    std::vector<int> forced(held.size());
    for (std::size_t i = 0; i < held.size(); ++i)
        held[i].on_stop([&forced, i](bool force) { forced[i] += force ? 100 : 1; });
    held[5].awaiting_request();  // the desktop's request connection
    held[3].awaiting_request();  // 127.0.0.2's plain request
    held[1].awaiting_request();  // 192.0.2.2's, the oldest
    auto desktop = registry->admit(address("127.0.0.1"));
    ASSERT_TRUE(desktop);
    EXPECT_EQ(forced, (std::vector<int>{0, 100, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(desktop->request_arrived(true));
    EXPECT_FALSE(held[1].request_arrived(false));  // its session is ending
    EXPECT_EQ(registry->open(), 8U);
    auto plain = registry->admit(address("127.0.0.1"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(forced, (std::vector<int>{0, 100, 0, 100, 0, 0, 0, 0}));
    EXPECT_TRUE(plain->request_arrived(false));
    // Only the desktop's connection waits now, and streams never do.
    EXPECT_FALSE(registry->admit(address("127.0.0.1")));
    held.push_back(std::move(*desktop));
    held.push_back(std::move(*plain));

    EXPECT_TRUE(registry->begin_refusal());
    EXPECT_FALSE(registry->begin_refusal());
    registry->end_refusal();
    EXPECT_TRUE(registry->begin_refusal());

    // The stop reaches every connection's hook and refuses later ones.
    held.erase(held.begin() + 3);
    held.erase(held.begin() + 1);
    EXPECT_EQ(registry->open(), 8U);
    int stopped = 0;
    for (auto& permit : held)
        permit.on_stop([&](bool force) { stopped += force ? 100 : 1; });
    held.pop_back();
    registry->stop(false);
    EXPECT_EQ(stopped, 7);
    auto late = registry->admit(address("127.0.0.1"));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), ConnectionRegistry::Refusal::stopping);
    held.clear();
    EXPECT_EQ(registry->open(), 0U);
}

TEST(ConnectionRegistry, IdleConnectionsFromLoopbackMakeRoomForTheDesktop) {
    auto registry = std::make_shared<ConnectionRegistry>(
        ConnectionLimits{.total = 8, .loopback_reserve = 3, .reserve_request_timeout = 2s});
    std::vector<ConnectionPermit> idle;
    std::vector<int> closed;  // the order the idle connections were closed in
    for (int i = 0; i < 20; ++i) {
        auto permit = registry->admit(address("127.0.0.1"));
        ASSERT_TRUE(permit) << i;
        if (i % 2 == 0)
            permit->on_stop([&closed, i](bool force) { closed.push_back(force ? i : -i); });
        idle.push_back(std::move(*permit));
        EXPECT_EQ(idle.back().request_timeout(15s), i >= 5 ? 2s : 15s) << i;
    }
    EXPECT_EQ(registry->open(), 8U);
    // The oldest first; one closed before it said how to end it hears at once.
    EXPECT_EQ(closed, (std::vector<int>{0, 2, 4, 6, 8, 10}));
    idle[1].on_stop([&closed](bool force) { closed.push_back(force ? 1 : -1); });
    EXPECT_EQ(closed.back(), 1);
    idle.erase(idle.begin(), idle.begin() + 12);
    EXPECT_EQ(registry->open(), 8U);

    auto desktop = registry->admit(address("127.0.0.1"));
    ASSERT_TRUE(desktop);
    EXPECT_EQ(desktop->request_timeout(15s), 2s);
    EXPECT_TRUE(desktop->request_arrived(true));
    EXPECT_EQ(desktop->request_timeout(15s), 15s);
    EXPECT_TRUE(desktop->open_stream(true));
    auto phone = registry->admit(address("127.0.0.1"));
    ASSERT_TRUE(phone);
    EXPECT_FALSE(phone->request_arrived(false));
    EXPECT_FALSE(phone->open_stream(false));
    EXPECT_EQ(registry->open(), 8U);
}

TEST(ConnectionRegistry, TotalFollowsTheDescriptorLimit) {
    EXPECT_EQ(connection_limits_for({}, 1024).total, 512U);
    EXPECT_EQ(connection_limits_for({}, 1 << 20).total, 4096U);
    EXPECT_EQ(connection_limits_for({.total = 6}, 1024).loopback_reserve, 3U);
    EXPECT_GE(platform::raise_descriptor_limit(256), 256U);
}

// A connection that has been served once (so the server has taken it) and
// stays open for more requests; the desktop's when `admin_token` is given.
struct KeptConnection {
    net::io_context io;
    tcp::socket socket{io};
    beast::flat_buffer buffer;
    unsigned status = 0;

    explicit KeptConnection(std::uint16_t port, const std::string& admin_token = {}) {
        socket.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
        const timeval limit{10, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        send(admin_token.empty() ? "GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n"
                                 : fmt::format("GET /api/state HTTP/1.1\r\nHost: x\r\n"
                                               "authorization: Bearer {}\r\n\r\n",
                                               admin_token));
        status = read_reply().status;
    }
    void send(const std::string& bytes) { net::write(socket, net::buffer(bytes)); }
    Reply read_reply() {
        bhttp::response<bhttp::string_body> res;
        boost::system::error_code ec;
        bhttp::read(socket, buffer, res, ec);
        if (ec)
            return {};
        return Reply{res.result_int(), res.base(), res.body()};
    }
};

TEST(ConnectionCap, OverTheCapIsAnswered503UntilOthersClose) {
    TempDir dir;
    ServerOptions options = fast_options();
    options.request_timeout = 20s;  // the kept connections stay open for the whole test
    options.connections.total = 4;
    TestServer server(dir.path(), options);
    // The desktop's own connections: none of them is closed to make room.
    std::vector<std::unique_ptr<KeptConnection>> kept;
    for (int i = 0; i < 4; ++i) {
        kept.push_back(std::make_unique<KeptConnection>(server.port(), server.admin_token()));
        ASSERT_EQ(kept.back()->status, 200U);
    }
    for (int i = 0; i < 3; ++i) {
        auto refused = request(server.port(), bhttp::verb::get, "/api/health");
        EXPECT_EQ(refused.status, 503U);
        EXPECT_EQ(refused.body, too_many_connections_text);
        EXPECT_EQ(refused.header("x-content-type-options"), "nosniff");
    }
    kept.pop_back();
    // The server notices the close when its read ends; then the place is free.
    Reply served;
    for (int attempt = 0; attempt < 200 && served.status != 200; ++attempt) {
        served = request(server.port(), bhttp::verb::get, "/api/health");
        if (served.status != 200)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(served.status, 200U);
    EXPECT_EQ(served.body, R"({"ready":true})");
}

// The kernel's state of the server's end of the connection from
// `client_port` to `server_port` on 127.0.0.1 (1: established, 4: FIN sent
// and waiting); none when the kernel holds no such socket any more.
std::optional<int> server_socket_state(std::uint16_t server_port, std::uint16_t client_port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state;
        row >> slot >> local >> remote >> state;
        const auto port_of = [](const std::string& address) {
            return static_cast<std::uint16_t>(
                std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
        };
        if (port_of(local) == server_port && port_of(remote) == client_port)
            return std::stoi(state, nullptr, 16);
    }
    return std::nullopt;
}

// A client that never reads, with a small receive buffer, so that what the
// server sends it soon fills every buffer between them.
struct StalledReader {
    net::io_context io;
    tcp::socket socket{io};
    std::uint16_t port = 0;

    explicit StalledReader(std::uint16_t server_port) {
        socket.open(tcp::v4());
        socket.set_option(net::socket_base::receive_buffer_size(4096));
        socket.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), server_port));
        port = socket.local_endpoint().port();
    }
};

// Waits until the server gives up on the connection; true when its socket
// was gone at once (reset), false when it lingered after a FIN or the server
// never gave up. The bound is wide: under ThreadSanitizer the tiny writes
// that fill the buffers take some 18 s on a quiet machine.
bool server_end_reset(std::uint16_t server_port, std::uint16_t client_port) {
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < until) {
        const auto state = server_socket_state(server_port, client_port);
        if (!state)
            return true;
        if (*state != 1) {
            ADD_FAILURE() << "the server's socket stays in state " << *state;
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the server never gave up on the connection";
    return false;
}

TEST(WriteTimeout, AStreamReaderThatStopsReadingIsResetAndItsBuffersFreed) {
    TempDir dir;
    ServerOptions options = fast_options();
    options.write_timeout = 300ms;
    // Heartbeats back to back: the stream fills the buffers at once.
    options.heartbeat_period = 0ms;
    TestServer server(dir.path(), options);
    const auto port = server.port();

    // An event stream nobody reads.
    StalledReader stream_reader(port);
    net::write(stream_reader.socket,
               net::buffer(fmt::format("GET /api/events?token={} HTTP/1.1\r\nHost: x\r\n\r\n",
                                       server.overlay_token())));
    EXPECT_TRUE(server_end_reset(port, stream_reader.port));

    // Nothing else was touched.
    EXPECT_EQ(request(port, bhttp::verb::get, "/api/health").status, 200U);
}

// Neither event streams nor idle connections from loopback (sending nothing,
// as many as the table holds and more) take every place: the desktop's own
// requests and its stream are still served, a phone's request from loopback
// is not served in the reserve.
TEST(ConnectionCap, StreamsAndIdleConnectionsFromLoopbackLeaveRoomForTheDesktop) {
    const struct {
        int streams;
        int idle;
    } rows[] = {{8, 0}, {4, 10}, {0, 40}};
    for (const auto& row : rows) {
        SCOPED_TRACE(fmt::format("{} streams, {} idle", row.streams, row.idle));
        TempDir dir;
        ServerOptions options = fast_options();
        options.request_timeout = 20s;  // idle connections stay for the whole test
        options.connections.total = 8;  // a reserve of 4
        TestServer server(dir.path(), options);
        const auto port = server.port();
        std::vector<std::unique_ptr<EventReader>> streams;
        int opened = 0;
        for (int i = 0; i < row.streams; ++i) {
            streams.push_back(
                std::make_unique<EventReader>(port, "/api/events?token=" + server.overlay_token()));
            const auto& head = streams.back()->head();
            if (head.status == 200) {
                ++opened;
            } else {
                EXPECT_EQ(head.status, 503U);
                EXPECT_EQ(head.body, too_many_connections_text);
            }
        }
        EXPECT_EQ(opened, std::min(row.streams, 4));
        net::io_context io;
        std::vector<tcp::socket> idle;
        for (int i = 0; i < row.idle; ++i) {
            idle.emplace_back(io);
            idle.back().connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
        }
        // Refused streams close at once; then the desktop is served.
        const auto admin = bearer(server.admin_token());
        Reply state;
        for (int attempt = 0; attempt < 200 && state.status != 200; ++attempt) {
            state = request(port, bhttp::verb::get, "/api/state", admin);
            if (state.status != 200)
                std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(state.status, 200U);
        EventReader desktop(port, "/api/events", admin);
        EXPECT_EQ(desktop.head().status, 200U);
        EXPECT_EQ(request(port, bhttp::verb::get, "/api/admin/config", admin).status, 200U);
        const auto phone =
            request(port, bhttp::verb::get, "/api/state", bearer(server.scorer_token()));
        EXPECT_EQ(phone.status, 503U);
        EXPECT_EQ(phone.body, too_many_connections_text);
    }
}

TEST(ServerSockets, ListenerAndConnectionsAreNotInheritedByPrograms) {
    TempDir dir;
    ServerOptions options = fast_options();
    options.request_timeout = 20s;
    TestServer server(dir.path(), options);
    std::vector<std::unique_ptr<KeptConnection>> kept;
    for (int i = 0; i < 3; ++i) {
        kept.push_back(std::make_unique<KeptConnection>(server.port()));
        ASSERT_EQ(kept.back()->status, 200U);
    }
    // The server's side of every socket on its port: the listener and the
    // three connections (the test's own ends have the port as their peer).
    int listeners = 0, connections = 0;
    for (const auto& socket : test_support::held_tcp_sockets()) {
        if (socket.local_port != server.port())
            continue;
        ++(socket.peer_port == 0 ? listeners : connections);
        EXPECT_TRUE(socket.close_on_exec)
            << "descriptor " << socket.fd << (socket.peer_port == 0 ? " (listener)" : "");
    }
    EXPECT_EQ(listeners, 1);
    EXPECT_EQ(connections, 3);
}

// Runs the server's stop on the runtime; the future is ready once it ended.
std::future<void> start_stop(TestServer& server) {
    return net::co_spawn(server.runtime().io(), server.server().stop(), net::use_future);
}

TEST(ServerStop, EndsStreamsFinishesTheActionInFlightAndClosesTheStore) {
    TempDir dir;
    TestServer server(dir.path());
    const auto port = server.port();
    const auto admin = bearer(server.admin_token());
    EventReader stream(port, "/api/events", admin);
    ASSERT_EQ(stream.head().status, 200U);
    ASSERT_EQ(stream.next_non_heartbeat()->name, "state");

    // The test holds the store, so the action waits inside the server.
    std::promise<void> locked;
    std::promise<void> release;
    std::thread holder([&] {
        // Only the hold matters: the store is open, so `with` runs the body.
        (void)server.state().store.with([&](Store&) {
            locked.set_value();
            release.get_future().wait();
        });
    });
    locked.get_future().wait();
    // The request has arrived before the stop starts.
    KeptConnection client(port);
    ASSERT_EQ(client.status, 200U);
    Headers headers = admin;
    headers.emplace_back("content-type", "application/json");
    client.send(request_text(port, bhttp::verb::post, "/api/action", headers,
                             action_body(0, new_match_command(), 1)));
    auto action = std::async(std::launch::async, [&] { return client.read_reply(); });
    auto stopped = start_stop(server);
    EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout)
        << "the stop must wait for the action in flight";
    release.set_value();
    holder.join();

    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    const Reply applied = action.get();
    EXPECT_EQ(applied.status, 200U) << applied.body;
    EXPECT_EQ(revision_of(applied.body), 1U);
    EXPECT_EQ(applied.header("connection"), "close");

    // The stream ended with its last chunk.
    while (stream.next(2s)) {
    }
    EXPECT_TRUE(stream.ended());

    // Nothing is accepted any more, and the store is closed.
    net::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), ec);
    EXPECT_TRUE(ec) << "the port still accepts";
    EXPECT_FALSE(server.state().store.available());
    EXPECT_FALSE(server.server().pairing_info());

    // The store was committed before it closed: a new server finds the action.
    TestServer again(dir.path());
    auto state = request(again.port(), bhttp::verb::get, "/api/state", bearer(again.admin_token()));
    // (Opening the store again releases scoring control, a revision of its own.)
    EXPECT_GE(revision_of(state.body), 1U);
    EXPECT_NE(state.body.find(R"("players":["Ann","Bob"])"), std::string::npos) << state.body;
}

TEST(ServerStop, CancelsWaitsForTheObsSlotAndEndsIdleConnections) {
    TempDir dir;
    TestServer server(dir.path());
    const auto port = server.port();
    auto& io = server.runtime().io();
    // The test holds the OBS slot, so every OBS operation waits for it.
    auto guard = net::co_spawn(io, server.state().obs.lock(), net::use_future).get();
    ASSERT_TRUE(guard);

    KeptConnection client(port);
    ASSERT_EQ(client.status, 200U);
    client.send(
        request_text(port, bhttp::verb::get, "/api/obs/workspace", bearer(server.admin_token())));
    auto workspace = std::async(std::launch::async, [&] { return client.read_reply(); });
    auto folder = net::co_spawn(io, server.server().recording_directory(), net::use_future);
    KeptConnection idle(port);
    ASSERT_EQ(idle.status, 200U);

    auto stopped = start_stop(server);
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    const Reply refused = workspace.get();
    EXPECT_EQ(refused.status, 503U);
    EXPECT_EQ(refused.body, R"({"error":"The scoring server is stopping."})");
    const auto read = folder.get();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "The scoring server is stopping.");

    // The idle connection was closed by the stop.
    char byte = 0;
    boost::system::error_code ec;
    idle.socket.read_some(net::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, net::error::eof);

    // Later waits end at once; a second stop does nothing.
    guard.reset();
    EXPECT_FALSE(net::co_spawn(io, server.state().obs.lock(), net::use_future).get());
    net::co_spawn(io, server.server().stop(), net::use_future).get();
}

}  // namespace
}  // namespace veltrano::test
