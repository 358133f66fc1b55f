/*
 * Runs a loopback WebSocket server that plays obs-websocket for tests. The constructor binds a
 * free port and spawns accept_loop on strand_, which spawns one serve coroutine per connection on
 * that connection's own strand. serve_steps sends Hello, records and checks the Identify, sends
 * Identified, then loops: it records each request as a "Type {data}" line and answers from
 * next_reply, which takes queued reply_once scripts before standing ones. Event runs for
 * subscribed clients share the connection's one-writer send with the answers. Every coroutine is
 * counted in active_ under mutex_, and the destructor waits for that count to reach zero.
 */
#include "obs_fake.hpp"

#include <algorithm>
#include <array>

#include <openssl/evp.h>

namespace veltrano::testing {

namespace {

// The obs-websocket authentication, written independently of the client's.
std::string sha256_base64(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Hashes into digest with SHA-256, and length receives the digest size, 32 bytes.
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    // EVP_EncodeBlock writes 4 characters per 3 input bytes plus a NUL, so 32 bytes become 44
    // characters and fit easily in 128; n excludes the NUL.
    std::array<unsigned char, 128> text{};
    const int n = EVP_EncodeBlock(text.data(), digest, static_cast<int>(length));
    return std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(n));
}

// Computes base64(SHA-256(base64(SHA-256(password + salt)) + challenge)); serve_steps compares
// this text verbatim with the Identify's authentication string.
std::string expected_auth(const std::string& password) {
    return sha256_base64(sha256_base64(password + std::string(FakeObs::salt)) +
                         std::string(FakeObs::challenge));
}

// The request as "Type {data}", when its text is exactly the sorted compact
// form: {"d":{"requestData":…,"requestId":"<uuid v4>","requestType":"…"},"op":6}.
std::optional<std::string> request_line(const std::string& text, std::string& type) {
    // Keys must appear in alphabetical order with no whitespace, so any reordering, spacing or
    // extra key makes the message fail these fixed pieces.
    constexpr std::string_view head = R"({"d":{"requestData":)";
    constexpr std::string_view id_key = R"(,"requestId":")";
    constexpr std::string_view type_key = R"(","requestType":")";
    constexpr std::string_view tail = R"("},"op":6})";
    const std::string_view t = text;
    if (!t.starts_with(head) || !t.ends_with(tail))
        return std::nullopt;
    // rfind takes the last occurrence, so a requestData containing the same key text still ends up
    // whole in data; data may even be empty.
    const auto id_at = t.rfind(id_key);
    if (id_at == std::string_view::npos || id_at < head.size())
        return std::nullopt;
    const std::string_view data = t.substr(head.size(), id_at - head.size());
    const std::string_view rest = t.substr(id_at + id_key.size());
    // A lower-case UUID version 4, then the type, then the end.
    constexpr std::string_view uuid_shape = "xxxxxxxx-xxxx-4xxx-vxxx-xxxxxxxxxxxx";
    // rest must hold the 36-character UUID, the type key and the tail; an empty type still passes
    // here and is rejected below.
    if (rest.size() < uuid_shape.size() + type_key.size() + tail.size())
        return std::nullopt;
    // '-' and '4' must match literally, 'v' accepts only 8, 9, a or b, and each 'x' a lower-case
    // hex digit, so upper-case hex fails.
    for (std::size_t i = 0; i < uuid_shape.size(); ++i) {
        const char c = rest[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        const char want = uuid_shape[i];
        if (want == '-' || want == '4') {
            if (c != want)
                return std::nullopt;
        } else if (want == 'v') {
            if (c != '8' && c != '9' && c != 'a' && c != 'b')
                return std::nullopt;
        } else if (!hex) {
            return std::nullopt;
        }
    }
    const std::string_view after = rest.substr(uuid_shape.size());
    if (!after.starts_with(type_key))
        return std::nullopt;
    // The type is everything between the type key and the tail, both of which the size check
    // guaranteed without overlap.
    const std::string_view name =
        after.substr(type_key.size(), after.size() - type_key.size() - tail.size());
    if (name.empty())
        return std::nullopt;
    // Only ASCII letters are allowed, so a type with digits, quotes or escapes makes the request
    // MALFORMED.
    for (char c : name) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return std::nullopt;
    }
    // type is set only on success; on every nullopt path it keeps the caller's value, which
    // serve_steps leaves empty.
    type = std::string(name);
    // E.g. requestData {} with requestType StartStream yields "StartStream {}".
    return type + " " + std::string(data);
}

// Builds an op 7 response echoing type and id. requestStatus is reply.status verbatim when set,
// otherwise result/code/comment, so a default FakeReply gives {"result":true,"code":100}.
// responseData is left out when reply.data is null.
bjson::value answer_of(const std::string& type, const std::string& id, const FakeReply& reply) {
    bjson::object status;
    status["result"] = reply.ok;
    status["code"] = reply.code;
    if (reply.comment)
        status["comment"] = *reply.comment;
    bjson::object d;
    d["requestType"] = type;
    d["requestId"] = id;
    d["requestStatus"] = reply.status ? *reply.status : bjson::value(std::move(status));
    if (!reply.data.is_null())
        d["responseData"] = reply.data;
    return bjson::object{{"op", 7}, {"d", std::move(d)}};
}

// What OBS sends after it accepted an output request.
std::vector<std::string> default_events(const std::string& request) {
    // Each output request yields the transitional state, then the final one, with outputActive
    // false then true for starts and true then false for stops. Any other type yields none, so
    // send_events sends nothing and installs no after_events unless the reply lists its own
    // events.
    if (request == "StartStream")
        return {output_event("StreamStateChanged", "OBS_WEBSOCKET_OUTPUT_STARTING", false),
                output_event("StreamStateChanged", "OBS_WEBSOCKET_OUTPUT_STARTED", true)};
    if (request == "StopStream")
        return {output_event("StreamStateChanged", "OBS_WEBSOCKET_OUTPUT_STOPPING", true),
                output_event("StreamStateChanged", "OBS_WEBSOCKET_OUTPUT_STOPPED", false)};
    if (request == "StartRecord")
        return {output_event("RecordStateChanged", "OBS_WEBSOCKET_OUTPUT_STARTING", false),
                output_event("RecordStateChanged", "OBS_WEBSOCKET_OUTPUT_STARTED", true)};
    if (request == "StopRecord")
        return {output_event("RecordStateChanged", "OBS_WEBSOCKET_OUTPUT_STOPPING", true),
                output_event("RecordStateChanged", "OBS_WEBSOCKET_OUTPUT_STOPPED", false)};
    return {};
}

// Whether an Identify asked for obs-websocket's output events.
bool wants_output_events(const std::string& identify) {
    // A parse failure or any missing or non-integer field means no events. Only bit 6, value 64,
    // is tested, the same value output_event puts in eventIntent.
    boost::system::error_code ec;
    const auto parsed = bjson::parse(identify, ec);
    if (ec || !parsed.is_object())
        return false;
    const auto* d = parsed.as_object().if_contains("d");
    const auto* subscriptions =
        d != nullptr && d->is_object() ? d->as_object().if_contains("eventSubscriptions") : nullptr;
    return subscriptions != nullptr && subscriptions->is_int64() &&
           (subscriptions->as_int64() & (1 << 6)) != 0;
}

}  // namespace

// Serialises an op 5 event with eventIntent 64; only type, state and the outputActive flag vary.
std::string output_event(std::string_view type, std::string_view state, bool active) {
    return bjson::serialize(bjson::object{
        {"op", 5},
        {"d", bjson::object{{"eventType", type},
                            {"eventIntent", 64},
                            {"eventData",
                             bjson::object{{"outputActive", active}, {"outputState", state}}}}}});
}

// A failed requestStatus with the given code and optional comment and no responseData; every other
// field keeps FakeReply's defaults, so there is no delay and no extra frames.
FakeReply refuse(int code, std::optional<std::string> comment) {
    FakeReply reply;
    reply.ok = false;
    reply.code = code;
    reply.comment = std::move(comment);
    return reply;
}

// A successful code-100 reply that carries data as responseData.
FakeReply answer(bjson::value data) {
    FakeReply reply;
    reply.data = std::move(data);
    return reply;
}

// Every field but outputActive holds an idle value, so the two calls differ only in that flag.
bjson::value stream_status(bool active) {
    return bjson::object{{"outputActive", active},           {"outputReconnecting", false},
                         {"outputTimecode", "00:00:00.000"}, {"outputDuration", 0},
                         {"outputCongestion", 0.0},          {"outputBytes", 0},
                         {"outputSkippedFrames", 0},         {"outputTotalFrames", 0}};
}

// Like stream_status: only outputActive depends on the argument, and recording is never paused.
bjson::value record_status(bool active) {
    return bjson::object{{"outputActive", active},
                         {"outputPaused", false},
                         {"outputTimecode", "00:00:00.000"},
                         {"outputDuration", 0},
                         {"outputBytes", 0}};
}

// Both name fields carry name, and both UUID fields carry the same fixed value.
bjson::value program_scene(std::string_view name) {
    return bjson::object{{"sceneName", name},
                         {"sceneUuid", "6e4a8d0e-5b0e-4a7e-9f7e-1d2c3b4a5f60"},
                         {"currentProgramSceneName", name},
                         {"currentProgramSceneUuid", "6e4a8d0e-5b0e-4a7e-9f7e-1d2c3b4a5f60"}};
}

namespace {

// Builds a GetVersion responseData whose availableRequests lists the names in the order given;
// callers vary only the two version strings and that list.
bjson::value obs_version(std::string_view obs, std::string_view websocket,
                         const std::vector<std::string_view>& requests) {
    bjson::array available;
    for (auto name : requests)
        available.emplace_back(name);
    return bjson::object{{"obsVersion", obs},
                         {"obsWebSocketVersion", websocket},
                         {"rpcVersion", 1},
                         {"availableRequests", std::move(available)},
                         {"supportedImageFormats", bjson::array{"png", "jpg", "jpeg", "bmp"}},
                         {"platform", "linux"},
                         {"platformDescription", "Debian GNU/Linux 12 (bookworm)"}};
}

// Some of obs-websocket 5.1's requests (OBS 29): those of the configuration
// and the outputs that the OBS control uses. 5.3 added SetRecordDirectory.
const std::vector<std::string_view> requests_5_1{
    "GetVersion",
    "GetStats",
    "GetProfileList",
    "SetCurrentProfile",
    "GetProfileParameter",
    "SetProfileParameter",
    "GetVideoSettings",
    "SetVideoSettings",
    "GetStreamServiceSettings",
    "SetStreamServiceSettings",
    "GetRecordDirectory",
    "GetStreamStatus",
    "StartStream",
    "StopStream",
    "GetRecordStatus",
    "StartRecord",
    "StopRecord",
};

}  // namespace

bjson::value obs_29_version() {
    return obs_version("29.0.2", "5.1.0", requests_5_1);
}

// Copies the 5.1 list and inserts SetRecordDirectory right after GetRecordDirectory, which
// requests_5_1 contains, so after is a valid position.
bjson::value obs_32_version() {
    std::vector<std::string_view> requests = requests_5_1;
    const auto after = std::find(requests.begin(), requests.end(), "GetRecordDirectory");
    requests.insert(after + 1, "SetRecordDirectory");
    return obs_version("32.0.2", "5.6.3", requests);
}

// One client's WebSocket plus the turn-taking state shared by serve_steps and any send_events
// runs, all of which execute on the socket's strand.
struct FakeObs::Connection {
    explicit Connection(tcp::socket socket)
        : ws(std::move(socket)), turn(ws.get_executor(), net::steady_timer::time_point::max()) {}
    beast::websocket::stream<beast::tcp_stream> ws;
    // Answers and events take turns at writing (one write at a time).
    bool writing = false;
    net::steady_timer turn;

    // Waits while another write is in flight. Each finished write clears writing and cancels turn,
    // waking every waiter, and the loop re-checks the flag so only one proceeds. Everything runs
    // on one strand, so the bool needs no lock. Returns false on a write error, which callers take
    // as the end of the session.
    net::awaitable<bool> send(std::string text) {
        while (writing) {
            boost::system::error_code ignored;
            co_await turn.async_wait(net::redirect_error(net::use_awaitable, ignored));
        }
        writing = true;
        boost::system::error_code ec;
        // Set before every write because binary_first switches the stream to binary mode.
        ws.text(true);
        co_await ws.async_write(net::buffer(text), net::redirect_error(net::use_awaitable, ec));
        writing = false;
        // Waiters wake with operation_aborted, which they ignore before re-checking writing.
        turn.cancel();
        co_return !ec;
    }
};

// Sends events in order, waiting gap between consecutive ones, and stops at the first failed send.
// Always ends with finished(), which balances the ++active_ made before it was spawned.
net::awaitable<void> FakeObs::send_events(std::shared_ptr<Connection> connection,
                                          std::vector<std::string> events,
                                          std::chrono::milliseconds gap,
                                          std::map<std::string, FakeReply> after) {
    for (std::size_t i = 0; i < events.size(); ++i) {
        // No wait before the first event, so with gap 0 the events follow the answer at once.
        if (i > 0 && gap.count() > 0) {
            net::steady_timer timer(connection->ws.get_executor(), gap);
            boost::system::error_code ec;
            co_await timer.async_wait(net::redirect_error(net::use_awaitable, ec));
        }
        // In force before the last event goes out: the client may ask at once.
        if (i + 1 == events.size()) {
            for (auto& [type, reply] : after)
                this->reply(type, std::move(reply));
        }
        if (!co_await connection->send(std::move(events[i])))
            break;
    }
    finished();
}

FakeObs::FakeObs(net::io_context& io, Options options)
    : io_(io), options_(std::move(options)), strand_(net::make_strand(io)), acceptor_(strand_) {
    // Port 0 on loopback lets the system pick a free port, which is then read back into port_ for
    // tests.
    const tcp::endpoint endpoint(net::ip::address_v4::loopback(), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // Default standing answers: idle stream and record, scene "Scene", and OBS 32's GetVersion;
    // tests override them with reply.
    standing_["GetStreamStatus"] = answer(stream_status(false));
    standing_["GetRecordStatus"] = answer(record_status(false));
    standing_["GetCurrentProgramScene"] = answer(program_scene("Scene"));
    standing_["GetVersion"] = answer(obs_32_version());
    // Counts accept_loop itself, which calls finished() once the acceptor closes.
    active_ = 1;
    net::co_spawn(strand_, accept_loop(), net::detached);
}

FakeObs::~FakeObs() {
    // The acceptor runs on strand_, so it is closed there; its pending accept then fails and
    // accept_loop ends.
    net::post(strand_, [this] {
        boost::system::error_code ec;
        acceptor_.close(ec);
    });
    // Closing the sockets makes pending reads and writes fail, which ends the serve and
    // send_events coroutines.
    drop_connections();
    // The coroutines refer to this object: wait until every one has ended.
    std::unique_lock lock(mutex_);
    // Waits at most 10 s. The io_context must keep running meanwhile, because the posted closes
    // and the coroutines' ends happen only there.
    idle_.wait_for(lock, std::chrono::seconds(10), [this] { return active_ == 0; });
}

// Called once at the end of each counted coroutine; the notify wakes the destructor's wait.
void FakeObs::finished() {
    std::lock_guard lock(mutex_);
    --active_;
    idle_.notify_all();
}

// Promotes the weak pointers under the lock and clears the list, then closes each socket on its
// own strand outside the lock. Expired entries are skipped, and connections accepted later are not
// affected.
void FakeObs::drop_connections() {
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(mutex_);
        for (auto& weak : open_) {
            if (auto c = weak.lock())
                open.push_back(std::move(c));
        }
        open_.clear();
    }
    for (auto& c : open) {
        // The captured shared_ptr keeps the connection alive until the close has run.
        net::post(c->ws.get_executor(), [c] { beast::get_lowest_layer(c->ws).close(); });
    }
}

void FakeObs::reply(const std::string& type, FakeReply reply) {
    std::lock_guard lock(mutex_);
    standing_[type] = std::move(reply);
}

// Queued per type in FIFO order; next_reply uses these up before falling back to standing_.
void FakeObs::reply_once(const std::string& type, FakeReply reply) {
    std::lock_guard lock(mutex_);
    once_[type].push_back(std::move(reply));
}

// A reply_once entry is moved out and removed, while a standing reply is copied and so serves
// every later request too. An unscripted type gets a default FakeReply.
FakeReply FakeObs::next_reply(const std::string& type) {
    std::lock_guard lock(mutex_);
    if (auto it = once_.find(type); it != once_.end() && !it->second.empty()) {
        FakeReply reply = std::move(it->second.front());
        it->second.pop_front();
        return reply;
    }
    if (auto it = standing_.find(type); it != standing_.end())
        return it->second;
    return FakeReply{};  // success without data, like OBS's setters
}

std::vector<std::string> FakeObs::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> FakeObs::types() const {
    std::lock_guard lock(mutex_);
    return types_;
}

// Clears both lists together so requests() and types() stay index-aligned.
void FakeObs::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    types_.clear();
}

std::vector<std::string> FakeObs::identifies() const {
    std::lock_guard lock(mutex_);
    return identifies_;
}

int FakeObs::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

// Returns whatever has arrived after at most 2 s, which may be fewer than at_least; with at_least
// 0 it returns at once.
std::vector<int> FakeObs::client_closes(std::size_t at_least) const {
    std::unique_lock lock(mutex_);
    closes_changed_.wait_for(lock, std::chrono::seconds(2),
                             [&] { return client_closes_.size() >= at_least; });
    return client_closes_;
}

int FakeObs::authentication_failures() const {
    std::lock_guard lock(mutex_);
    return auth_failures_;
}

net::awaitable<void> FakeObs::accept_loop() {
    for (;;) {
        boost::system::error_code ec;
        // Each connection gets a strand of its own: the test's io_context may run several threads.
        tcp::socket socket(net::make_strand(io_));
        // Fails once the destructor closes the acceptor, which ends the loop.
        co_await acceptor_.async_accept(socket, net::redirect_error(net::use_awaitable, ec));
        if (ec)
            break;
        auto connection = std::make_shared<Connection>(std::move(socket));
        {
            std::lock_guard lock(mutex_);
            // Raised before serve is spawned, so the destructor cannot see zero while that session
            // is still pending.
            ++connections_;
            ++active_;
            open_.push_back(connection);
        }
        net::co_spawn(connection->ws.get_executor(), serve(connection), net::detached);
    }
    finished();
}

net::awaitable<void> FakeObs::serve(std::shared_ptr<Connection> connection) {
    try {
        co_await serve_steps(connection);
    } catch (...) {  // NOLINT(bugprone-empty-catch): any end is an end here
        // However the session ended (a client gone, a test's fault), the
        // connection closes below.
    }
    // Closing the TCP layer also makes any send_events still writing on this connection fail and
    // stop.
    beast::get_lowest_layer(connection->ws).close();
    finished();
}

net::awaitable<void> FakeObs::serve_steps(std::shared_ptr<Connection> connection) {
    auto& ws = connection->ws;
    boost::system::error_code ec;
    // WebSocket handshake; on failure the session ends without a Hello.
    co_await ws.async_accept(net::redirect_error(net::use_awaitable, ec));
    if (ec)
        co_return;

    auto send = [&](std::string text) { return connection->send(std::move(text)); };

    // options_.hello replaces Hello verbatim; otherwise the authentication block appears only when
    // a password is set.
    std::string hello;
    if (options_.hello) {
        hello = *options_.hello;
    } else {
        bjson::object d{{"obsWebSocketVersion", "5.6.3"}, {"rpcVersion", 1}};
        if (options_.password)
            d["authentication"] = bjson::object{{"challenge", challenge}, {"salt", salt}};
        hello = bjson::serialize(bjson::object{{"op", 0}, {"d", std::move(d)}});
    }
    if (!co_await send(hello))
        co_return;

    beast::flat_buffer buffer;
    // The first message after Hello is taken as the Identify, whatever it contains, and is
    // recorded before any check.
    co_await ws.async_read(buffer, net::redirect_error(net::use_awaitable, ec));
    if (ec)
        co_return;
    const std::string identify = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    {
        std::lock_guard lock(mutex_);
        identifies_.push_back(identify);
    }
    const bool output_events = wants_output_events(identify);
    // A missing, non-string or mismatched authentication counts as a failure and is answered with
    // close code 4009.
    if (options_.password) {
        const auto parsed = bjson::parse(identify, ec);
        const bjson::value* given = nullptr;
        if (!ec && parsed.is_object()) {
            if (const auto* d = parsed.as_object().if_contains("d"); d && d->is_object())
                given = d->as_object().if_contains("authentication");
        }
        if (given == nullptr || !given->is_string() ||
            given->as_string() != expected_auth(*options_.password)) {
            {
                std::lock_guard lock(mutex_);
                ++auth_failures_;
            }
            // What obs-websocket does: close with 4009 "Authentication failed."
            co_await ws.async_close(
                beast::websocket::close_reason(static_cast<beast::websocket::close_code>(4009),
                                               "Authentication failed."),
                net::redirect_error(net::use_awaitable, ec));
            co_return;
        }
    }
    // Closes normally after an accepted Identify, without ever sending Identified.
    if (options_.close_after_identify) {
        co_await ws.async_close(beast::websocket::close_code::normal,
                                net::redirect_error(net::use_awaitable, ec));
        co_return;
    }
    // options_.identified replaces the Identified message verbatim.
    if (!co_await send(options_.identified.value_or(R"({"op":2,"d":{"negotiatedRpcVersion":1}})")))
        co_return;

    for (;;) {
        co_await ws.async_read(buffer, net::redirect_error(net::use_awaitable, ec));
        if (ec == beast::websocket::error::closed) {
            // The client's Close, already answered by the read.
            std::lock_guard lock(mutex_);
            client_closes_.push_back(ws.reason().code);
            closes_changed_.notify_all();
        }
        if (ec)
            co_return;
        // Binary frames are dropped and not recorded.
        const bool text = ws.got_text();
        const std::string message = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        if (!text)
            continue;
        std::string type;
        const auto line = request_line(message, type);
        {
            std::lock_guard lock(mutex_);
            // Every text message is recorded. A malformed one also pushes an empty type, keeping
            // types_ aligned with requests_, and gets no answer.
            requests_.push_back(line ? *line : "MALFORMED " + message);
            types_.push_back(type);
        }
        if (!line)
            continue;
        // The shape check does not validate requestData, so a message that is not JSON makes parse
        // throw here, and serve then closes the connection.
        const std::string id = bjson::parse(message).at("d").at("requestId").as_string().c_str();
        FakeReply reply = next_reply(type);
        // The delay also holds up the reading of this connection's later requests, since the loop
        // waits here.
        if (reply.delay.count() > 0) {
            net::steady_timer timer(ws.get_executor(), reply.delay);
            co_await timer.async_wait(net::redirect_error(net::use_awaitable, ec));
        }
        // never still uses up a reply_once entry, and later requests go on being recorded.
        if (reply.never)
            continue;
        // The extra frames go out in a fixed order (stale answer, event, binary, ping), and any
        // mix of them can precede the real answer.
        if (reply.stale_answer_first) {
            if (!co_await send(bjson::serialize(
                    answer_of(type, "00000000-0000-4000-8000-000000000000", FakeReply{}))))
                co_return;
        }
        if (reply.event_first) {
            if (!co_await send(
                    R"({"op":5,"d":{"eventType":"SceneNameChanged","eventIntent":4,"eventData":{}}})"))
                co_return;
        }
        if (reply.binary_first) {
            // Binary mode stays on until the next send() sets text again.
            ws.binary(true);
            const std::string bytes = "\x01\x02\x03";
            co_await ws.async_write(net::buffer(bytes),
                                    net::redirect_error(net::use_awaitable, ec));
            if (ec)
                co_return;
        }
        if (reply.ping_first) {
            co_await ws.async_ping({}, net::redirect_error(net::use_awaitable, ec));
            if (ec)
                co_return;
        }
        // close_instead, drop_instead and invalid_text_instead are checked in that order, so only
        // the first one set applies.
        if (reply.close_instead) {
            co_await ws.async_close(beast::websocket::close_code::going_away,
                                    net::redirect_error(net::use_awaitable, ec));
            co_return;
        }
        if (reply.drop_instead) {
            beast::get_lowest_layer(ws).close();
            co_return;
        }
        // The answer is replaced by non-JSON text, and no events follow.
        if (reply.invalid_text_instead) {
            if (!co_await send("this is not json"))
                co_return;
            continue;
        }
        if (!co_await send(bjson::serialize(answer_of(type, id, reply))))
            co_return;
        // Events follow only successful answers, and only for a client whose Identify subscribed
        // to output events.
        if (!output_events || !reply.ok)
            continue;
        {
            // Counted before the spawn so the destructor waits for this run too.
            std::lock_guard lock(mutex_);
            ++active_;
        }
        // events, gap and after_events are copied out of the local reply, so later reply() calls
        // do not change a run already started.
        net::co_spawn(ws.get_executor(),
                      send_events(connection, reply.events ? *reply.events : default_events(type),
                                  reply.event_gap, reply.after_events),
                      net::detached);
    }
}

}  // namespace veltrano::testing
