// The live event stream over real HTTP: the opening events, the snapshots
// the action endpoint publishes, replays and refusals, and the end of a
// phone's stream after a pairing reset.

#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "http_test_support.hpp"
#include "json/writer.hpp"
#include "store/store.hpp"

namespace veltrano::test {
namespace {

class HttpEventsTest : public ::testing::Test {
  protected:
    TempDir dir;
    TestServer server{dir.path()};
    std::uint16_t port = server.port();

    std::string current_state() {
        return request(port, bhttp::verb::get, "/api/state", bearer(server.admin_token())).body;
    }

    // Opens a stream and takes its two opening events.
    std::unique_ptr<EventReader> open_stream(std::string_view target, const Headers& headers = {}) {
        auto reader = std::make_unique<EventReader>(port, target, headers);
        EXPECT_EQ(reader->head().status, 200U) << reader->head().body;
        auto first = reader->next();
        EXPECT_TRUE(first && first->name == "state");
        auto second = reader->next();
        EXPECT_TRUE(second && second->name == "heartbeat");
        return reader;
    }
};

TEST_F(HttpEventsTest, OpensWithStateThenHeartbeat) {
    // A period far longer than the wait below: a heartbeat that comes can
    // only be the opening one.
    TempDir slow_dir;
    ServerOptions options = fast_options();
    options.heartbeat_period = std::chrono::minutes(10);
    TestServer slow{slow_dir.path(), options};
    EventReader reader(slow.port(), "/api/events", bearer(slow.admin_token()));
    ASSERT_EQ(reader.head().status, 200U);
    EXPECT_EQ(reader.head().header("content-type"), "text/event-stream");
    EXPECT_EQ(reader.head().values("cache-control"), std::vector<std::string>{"no-store"});
    EXPECT_EQ(reader.head().header("x-content-type-options"), "nosniff");
    EXPECT_EQ(reader.head().header("referrer-policy"), "no-referrer");
    EXPECT_TRUE(reader.head().header("content-security-policy").starts_with("default-src 'self';"));

    auto state = reader.next();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->name, "state");
    EXPECT_EQ(state->id, "0");
    EXPECT_EQ(
        state->data,
        request(slow.port(), bhttp::verb::get, "/api/state", bearer(slow.admin_token())).body);
    // The heartbeat follows at once, long before its period has passed.
    auto heartbeat = reader.next(std::chrono::seconds(5));
    ASSERT_TRUE(heartbeat);
    EXPECT_EQ(heartbeat->name, "heartbeat");
    EXPECT_EQ(heartbeat->data, "connected");
    EXPECT_FALSE(heartbeat->id);

    // And keeps coming while nothing else happens.
    auto steady = open_stream("/api/events", bearer(server.admin_token()));
    for (int i = 0; i < 2; ++i) {
        auto next = steady->next();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->name, "heartbeat");
    }
}

TEST_F(HttpEventsTest, TokensFromHeaderOrQuery) {
    const std::string scorer = server.scorer_token();
    const struct {
        std::string target;
        Headers headers;
        unsigned status;
        std::string_view message;
    } rows[] = {
        {"/api/events?token=" + scorer, {}, 200, ""},
        {"/api/events", bearer(scorer), 200, ""},
        {"/api/events?token=" + server.overlay_token(), {}, 200, ""},
        {"/api/events?token=" + server.admin_token(), {}, 200, ""},
        {"/api/events", {}, 401, missing_token_message},
        {"/api/events?token=", {}, 401, invalid_token_message},
        {"/api/events?token=" + scorer, bearer("wrong"), 401, invalid_token_message},
        // The header's scheme is case-insensitive; another scheme's header is
        // no token, and the query's counts.
        {"/api/events?token=" + scorer,
         {{"authorization", "bearer wrong"}},
         401,
         invalid_token_message},
        {"/api/events", {{"authorization", "bEARER " + scorer}}, 200, ""},
        {"/api/events?token=" + scorer, {{"authorization", "Basic wrong"}}, 200, ""},
    };
    for (const auto& row : rows) {
        EventReader reader(port, row.target, row.headers);
        EXPECT_EQ(reader.head().status, row.status) << row.target;
        if (row.status == 200) {
            auto first = reader.next();
            ASSERT_TRUE(first) << row.target;
            EXPECT_EQ(first->name, "state");
        } else {
            EXPECT_EQ(reader.head().body, fmt::format(R"({{"error":"{}"}})", row.message));
            EXPECT_EQ(reader.head().header("cache-control"), "no-store");
        }
    }
}

TEST_F(HttpEventsTest, ActionsReachEveryStreamInOrderReplaysAgainRefusalsNot) {
    auto desktop = open_stream("/api/events", bearer(server.admin_token()));
    auto phone = open_stream("/api/events?token=" + server.scorer_token());
    const auto admin = bearer(server.admin_token());

    const std::string body = action_body(0, new_match_command(), 1);
    auto applied = post_json(port, body, admin);
    ASSERT_EQ(applied.status, 200U) << applied.body;
    for (auto* stream : {desktop.get(), phone.get()}) {
        auto event = stream->next_non_heartbeat();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->name, "state");
        EXPECT_EQ(event->id, "1");
        EXPECT_EQ(event->data, applied.body);
    }

    // A stale revision publishes nothing: the next non-heartbeat event is the
    // replay's, which carries the same revision again.
    auto stale = post_json(port, action_body(0, R"({"type":"claim"})", 2), admin);
    EXPECT_EQ(stale.status, 409U);
    auto replay = post_json(port, body, admin);
    ASSERT_EQ(replay.status, 200U);
    auto again = desktop->next_non_heartbeat();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, "1");
    EXPECT_EQ(again->data, applied.body);

    auto claim = post_json(port, action_body(1, R"({"type":"claim"})", 3), admin);
    ASSERT_EQ(claim.status, 200U) << claim.body;
    auto second = desktop->next_non_heartbeat();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id, "2");
}

TEST_F(HttpEventsTest, PairingResetEndsPhoneStreamsOnly) {
    const std::string old_scorer = server.scorer_token();
    const std::string overlay = server.overlay_token();
    const auto before =
        request(port, bhttp::verb::get, "/api/admin/config", bearer(server.admin_token()));
    ASSERT_EQ(before.status, 200U);
    auto phone = open_stream("/api/events?token=" + old_scorer);
    auto phone_header = open_stream("/api/events", bearer(old_scorer));
    auto desktop = open_stream("/api/events", bearer(server.admin_token()));
    auto overlay_stream = open_stream("/api/events?token=" + overlay);

    auto reset = post_json(port, action_body(0, R"({"type":"reset_pairing"})", 1),
                           bearer(server.admin_token()));
    ASSERT_EQ(reset.status, 200U) << reset.body;

    for (auto* stream : {phone.get(), phone_header.get()}) {
        auto revoked = stream->next_non_heartbeat();
        ASSERT_TRUE(revoked);
        EXPECT_EQ(revoked->name, "pairing_revoked");
        EXPECT_EQ(revoked->data, "Scan the new desktop QR code.");
        EXPECT_FALSE(revoked->id);
        // Nothing follows, and the response ends at the next item.
        EXPECT_FALSE(stream->next());
        EXPECT_TRUE(stream->ended());
    }
    for (auto* stream : {desktop.get(), overlay_stream.get()}) {
        auto state = stream->next_non_heartbeat();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->name, "state");
        EXPECT_EQ(state->data, reset.body);
    }

    const std::string new_scorer = server.scorer_token();
    EXPECT_NE(new_scorer, old_scorer);
    auto old_token = request(port, bhttp::verb::get, "/api/state", bearer(old_scorer));
    EXPECT_EQ(old_token.status, 401U);
    EXPECT_EQ(old_token.body, fmt::format(R"({{"error":"{}"}})", invalid_token_message));
    EXPECT_EQ(request(port, bhttp::verb::get, "/api/state", bearer(new_scorer)).status, 200U);

    // The links carry the new token; nothing else of them changes.
    auto after = request(port, bhttp::verb::get, "/api/admin/config", bearer(server.admin_token()));
    ASSERT_EQ(after.status, 200U);
    auto refreshed = server.server().pairing_info();
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(after.body, json::to_json(*refreshed));
    EXPECT_EQ(refreshed->admin_token, server.admin_token());
    EXPECT_EQ(refreshed->overlay_url, server.server().info().overlay_url);
    for (const auto& url : refreshed->phone_urls)
        EXPECT_TRUE(url.ends_with("#token=" + new_scorer));

    // Phone links of every form are rebuilt on the same host, port and path.
    PairingInfo links = server.server().info();
    links.phone_urls = {"http://10.0.0.7:3210/phone#token=" + old_scorer,
                        "http://192.168.1.20:3210/phone"};
    auto rebuilt =
        server.state().store.with([&](Store& s) { return PairingInfo::refreshed(links, s); });
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->phone_urls,
              (std::vector<std::string>{"http://10.0.0.7:3210/phone#token=" + new_scorer,
                                        "http://192.168.1.20:3210/phone#token=" + new_scorer}));
    EXPECT_EQ(rebuilt->overlay_url, links.overlay_url);
    EXPECT_EQ(rebuilt->api_base, links.api_base);
}

// The interim answer to a request head sent with `expect: 100-continue`
// and no body yet; 0 when none came within 3 s.
unsigned interim_status(std::uint16_t port, const std::string& head) {
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.socket().connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    net::write(stream.socket(), net::buffer(head));
    beast::flat_buffer buffer;
    bhttp::response<bhttp::empty_body> interim;
    unsigned status = 0;
    stream.expires_after(3s);
    bhttp::async_read(stream, buffer, interim, [&](beast::error_code ec, std::size_t) {
        if (!ec)
            status = interim.result_int();
    });
    io.run();
    return status;
}

// A commit the disk holds up (held here in SQLite's commit hook): the state
// read, a health request, a new stream's first state, the broadcast controls
// and the interim answer a phone waits for before it sends an action are
// answered at once, the state from the last committed state, and the action
// ends as usual once the disk goes on.
TEST(StalledCommit, StateReadsNewStreamsAndBroadcastControlsDoNotWaitForIt) {
    TempDir dir;
    // Every connection on one thread, as on a two-core laptop: the held
    // action's connection shares it with every read.
    TestServer server(dir.path(), fast_options(), 2);
    const auto port = server.port();
    const std::string admin_token = server.admin_token();
    const auto admin = bearer(admin_token);
    const std::string scorer = server.scorer_token();
    const std::string overlay = server.overlay_token();

    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool open = false;
        void let_go() {
            std::lock_guard lock(mutex);
            open = true;
            changed.notify_all();
        }
    } gate;
    ASSERT_TRUE(server.state().store.with([&](Store& store) {
        sqlite3_commit_hook(
            store.conn.handle(),
            [](void* data) {
                auto& held = *static_cast<Gate*>(data);
                std::unique_lock lock(held.mutex);
                held.entered = true;
                held.changed.notify_all();
                held.changed.wait(lock, [&] { return held.open; });
                return 0;
            },
            &gate);
    }));
    auto acted = std::async(std::launch::async, [&] {
        return post_json(port, action_body(0, new_match_command(), 1), admin);
    });
    struct LetGo {
        Gate& gate;
        ~LetGo() { gate.let_go(); }
    } let_go_at_end{gate};
    {
        std::unique_lock lock(gate.mutex);
        ASSERT_TRUE(gate.changed.wait_for(lock, 5s, [&] { return gate.entered; }));
    }

    auto state = request(port, bhttp::verb::get, "/api/state", admin, std::nullopt, 3s);
    auto health = request(port, bhttp::verb::get, "/api/health", {}, std::nullopt, 3s);
    EventReader reader(port, "/api/events?token=" + overlay);
    auto first = reader.next(3s);
    // "Stop streaming" must never wait for the match database.
    const struct {
        const char* what;
        Reply reply;
        unsigned status;
    } controls[] = {
        {"workspace",
         request(port, bhttp::verb::get, "/api/obs/workspace", admin, std::nullopt, 3s), 502},
        {"setup", request(port, bhttp::verb::get, "/api/obs/setup", admin, std::nullopt, 3s), 502},
        {"command",
         request(port, bhttp::verb::post, "/api/obs/command",
                 {{"authorization", "Bearer " + admin_token}, {"content-type", "application/json"}},
                 R"({"command":"stop_stream"})", 3s),
         502},
        {"a phone's request to the broadcast controls",
         request(port, bhttp::verb::get, "/api/obs/workspace", bearer(scorer), std::nullopt, 3s),
         403},
    };
    const auto expecting = [&](const char* target, const std::string& token) {
        return interim_status(
            port, fmt::format("POST {} HTTP/1.1\r\nHost: x\r\ncontent-type: application/json\r\n"
                              "authorization: Bearer {}\r\nexpect: 100-continue\r\n"
                              "content-length: 100\r\n\r\n",
                              target, token));
    };
    const unsigned phone_continue = expecting("/api/action", scorer);
    const unsigned desktop_continue = expecting("/api/obs/command", admin_token);
    gate.let_go();

    for (const auto& row : controls) {
        EXPECT_EQ(row.reply.status, row.status) << row.what << ": " << row.reply.body;
    }
    EXPECT_EQ(phone_continue, 100U);
    EXPECT_EQ(desktop_continue, 100U);

    EXPECT_EQ(health.status, 200U) << health.body;
    EXPECT_EQ(state.status, 200U) << state.body;
    EXPECT_EQ(revision_of(state.body), 0U);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "state");
    EXPECT_EQ(first->id, "0");
    auto reply = acted.get();
    EXPECT_EQ(reply.status, 200U) << reply.body;
    EXPECT_EQ(revision_of(reply.body), 1U);
    EXPECT_EQ(revision_of(request(port, bhttp::verb::get, "/api/state", admin).body), 1U);
    auto next = reader.next_non_heartbeat();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->id, "1");
}

}  // namespace
}  // namespace veltrano::test
