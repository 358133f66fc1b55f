#include "obs/obs_session.hpp"

#include <array>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "json/writer.hpp"
#include "obs/deadline.hpp"
#include "obs/obs_json.hpp"
#include "platform/asio_sockets.hpp"
#include "platform/uuid.hpp"

namespace veltrano {

namespace {

constexpr std::string_view unreachable_message =
    "Could not reach the broadcast engine. Reopen broadcast controls and retry.";
constexpr std::string_view rejected_message =
    "The broadcast engine rejected the connection. Reopen broadcast controls and retry.";
constexpr std::string_view disconnected_message = "OBS disconnected. Reconnect to continue.";

// OBS's answers carry the still picture of the program inline; this leaves
// ample room for it while keeping one message bounded.
constexpr std::size_t max_message_bytes = std::size_t{64} * 1024 * 1024;

// obs-websocket's "not ready yet" status.
constexpr std::int64_t not_ready_code = 207;

std::string sha256_base64(std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> text{};
    const int written = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(length));
    return std::string(reinterpret_cast<const char*>(text.data()),
                       static_cast<std::size_t>(written));
}

// The connection went away under us (OBS quit or was killed): no transport
// detail the user could act on, only that OBS is gone.
bool is_lost_connection(const boost::system::error_code& ec) {
    return ec == net::error::eof || ec == net::error::connection_reset ||
           ec == net::error::connection_aborted || ec == net::error::not_connected ||
           ec == net::error::broken_pipe;
}

constexpr std::string_view output_starting = "OBS_WEBSOCKET_OUTPUT_STARTING";
constexpr std::string_view output_started = "OBS_WEBSOCKET_OUTPUT_STARTED";
constexpr std::string_view output_stopping = "OBS_WEBSOCKET_OUTPUT_STOPPING";
constexpr std::string_view output_stopped = "OBS_WEBSOCKET_OUTPUT_STOPPED";

constexpr std::string_view stream_failed_message =
    "Streaming did not start: OBS could not reach the streaming destination. Check the server "
    "and stream key, then try again.";
constexpr std::string_view record_failed_message =
    "Recording did not start. Check the recordings folder and free disk space, then try again.";

// Takes one state event of the output; false when the state is none of the
// four it follows.
bool follow(ObsOutputTrack& track, std::string_view state, std::string_view failure) {
    if (state == output_starting) {
        track.phase = OutputPhase::starting;
        track.failure.reset();
    } else if (state == output_started) {
        track.phase = OutputPhase::idle;
        track.active = true;
        ++track.settled;
    } else if (state == output_stopping) {
        track.phase = OutputPhase::stopping;
    } else if (state == output_stopped) {
        // Stopped while still starting: the start failed (OBS tells no more).
        if (track.phase == OutputPhase::starting)
            track.failure = std::string(failure);
        track.phase = OutputPhase::idle;
        track.active = false;
        ++track.settled;
    } else {
        return false;
    }
    return true;
}

}  // namespace

// ---- socket -------------------------------------------------------------------

namespace detail {

ObsSocket::ObsSocket(net::any_io_executor strand, std::chrono::milliseconds close_limit)
    : strand_(strand),
      close_limit_(close_limit),
      stream_(strand),
      signal_(strand, net::steady_timer::time_point::max()) {
    stream_.read_message_max(max_message_bytes);
    // The upgrade carries no header beyond the protocol's own.
    stream_.set_option(
        beast::websocket::stream_base::decorator([](beast::websocket::request_type& request) {
            request.erase(beast::http::field::user_agent);
        }));
}

void ObsSocket::close() {
    beast::get_lowest_layer(stream_).close();
}

net::awaitable<void> ObsSocket::wait_signal() {
    signal_.expires_at(net::steady_timer::time_point::max());
    boost::system::error_code ec;
    // Ends when a read or write completes (it cancels the timer) or when the
    // waiting operation is cancelled; the caller re-checks the state either way.
    co_await signal_.async_wait(net::redirect_error(net::use_awaitable, ec));
}

void ObsSocket::start_read() {
    reading_ = true;
    stream_.async_read(buffer_,
                       [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                           self->reading_ = false;
                           Frame frame;
                           frame.ec = ec;
                           if (!ec) {
                               frame.text = self->stream_.got_text();
                               frame.data = beast::buffers_to_string(self->buffer_.data());
                           }
                           self->buffer_.consume(self->buffer_.size());
                           self->inbox_ = std::move(frame);
                           self->signal_.cancel();
                       });
}

net::awaitable<Result<bjson::value>> ObsSocket::next_message() {
    for (;;) {
        if (!inbox_) {
            if (ended_)
                co_return Error{disconnected_message};
            if (!reading_)
                start_read();
            co_await wait_signal();
            continue;
        }
        Frame frame = std::move(*inbox_);
        inbox_.reset();
        if (frame.ec) {
            // Pings were answered and pongs skipped inside the read; what ends
            // it with an error ends the session.
            ended_ = true;
            if (frame.ec == beast::websocket::error::closed) {
                co_return Error{"Broadcast controls disconnected. Reconnect to continue."};
            }
            if (is_lost_connection(frame.ec))
                co_return Error{disconnected_message};
            co_return Error{fmt::format("OBS connection closed: {}", frame.ec.message())};
        }
        if (!frame.text)
            continue;  // binary messages carry nothing for us
        boost::system::error_code ec;
        bjson::value value = bjson::parse(frame.data, ec);
        if (ec)
            co_return Error{"OBS sent an invalid response."};
        co_return value;
    }
}

net::awaitable<Result<void>> ObsSocket::send_text(std::string text) {
    // A write abandoned by an earlier deadline may still be going out.
    while (writing_)
        co_await wait_signal();
    writing_ = true;
    write_error_ = {};
    outgoing_ = std::move(text);
    stream_.text(true);
    stream_.async_write(net::buffer(outgoing_),
                        [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                            self->writing_ = false;
                            self->write_error_ = ec;
                            self->signal_.cancel();
                        });
    while (writing_)
        co_await wait_signal();
    if (write_error_ && (ended_ || is_lost_connection(write_error_)))
        co_return Error{disconnected_message};
    if (write_error_)
        co_return Error{fmt::format("Could not contact OBS: {}", write_error_.message())};
    co_return Result<void>{};
}

net::awaitable<bool> ObsSocket::close_handshake() {
    // A write abandoned by an earlier deadline may still be going out; a
    // Close must not overlap it. A pending read takes OBS's Close itself.
    while (writing_)
        co_await wait_signal();
    if (!stream_.is_open())
        co_return false;
    boost::system::error_code ec;
    co_await stream_.async_close(beast::websocket::close_code::normal,
                                 net::redirect_error(net::use_awaitable, ec));
    co_return !ec;
}

net::awaitable<void> ObsSocket::end(std::chrono::milliseconds limit) {
    if (std::exchange(ended_by_us_, true))
        co_return;
    // A named function, not a temporary in the awaited call: g++ 12 may
    // destroy such temporaries twice.
    std::function<void()> on_expiry = [this] { close(); };
    (void)co_await within_deadline(strand_, limit, close_handshake(), std::move(on_expiry));
    close();
}

}  // namespace detail

// ---- session ------------------------------------------------------------------

namespace {

// Keeps the socket for as long as its end takes.
net::awaitable<void> end_session(std::shared_ptr<detail::ObsSocket> socket,
                                 std::chrono::milliseconds limit) {
    const auto held = std::move(socket);
    co_await held->end(limit);
}

}  // namespace

ObsConnection& ObsConnection::operator=(ObsConnection&& other) noexcept {
    if (this != &other) {
        end();
        socket_ = std::move(other.socket_);
        overlay_ = std::move(other.overlay_);
        outputs_ = std::move(other.outputs_);
    }
    return *this;
}

ObsConnection::~ObsConnection() {
    end();
}

void ObsConnection::end() {
    if (!socket_)
        return;
    // OBS counts a connection cut without a Close as lost (code 1006 in its
    // log): every session ends with the handshake, in the background.
    try {
        net::co_spawn(socket_->strand(), end_session(socket_, socket_->close_limit()),
                      net::detached);
    } catch (...) {  // NOLINT(bugprone-empty-catch): a courtesy to OBS
        // Without memory for that, the TCP connection goes with the socket.
    }
}

void write(std::string& out, OutputPhase phase) {
    switch (phase) {
        case OutputPhase::idle:
            out += "null";
            return;
        case OutputPhase::starting:
            json::write_string(out, "starting");
            return;
        case OutputPhase::stopping:
            json::write_string(out, "stopping");
            return;
    }
}

void write(std::string& out, const ObsStatus& status) {
    json::ObjectWriter(out)
        .field("connected", status.connected)
        .field("streaming", status.streaming)
        .field("recording", status.recording)
        .field("scene", status.scene)
        .field("stream_phase", status.stream_phase)
        .field("record_phase", status.record_phase)
        .field("stream_error", status.stream_error)
        .field("record_error", status.record_error)
        .end();
}

void ObsOutputs::observe(const bjson::value& message) {
    if (!obs_is_integer(obs_member(message, "op"), 5))
        return;
    const auto* d = obs_member(message, "d");
    const auto* type = d == nullptr ? nullptr : obs_text(*d, "eventType");
    const auto* data = d == nullptr ? nullptr : obs_member(*d, "eventData");
    const auto* state = data == nullptr ? nullptr : obs_text(*data, "outputState");
    if (type == nullptr || state == nullptr)
        return;
    // A failed start is news only until the operator does something else with
    // the outputs: a change of the other output retires it too.
    if (*type == "StreamStateChanged") {
        if (follow(stream, *state, stream_failed_message))
            record.failure.reset();
    } else if (*type == "RecordStateChanged") {
        if (follow(record, *state, record_failed_message))
            stream.failure.reset();
    }
}

std::string obs_auth_response(std::string_view password, std::string_view salt,
                              std::string_view challenge) {
    const std::string secret = sha256_base64(std::string(password) + std::string(salt));
    return sha256_base64(secret + std::string(challenge));
}

std::string new_obs_uuid() {
    auto uuid = platform::random_uuid();
    if (!uuid)
        throw std::system_error(uuid.error(), "the system random source failed");
    return std::move(*uuid);
}

const bjson::value* program_scene_value(const bjson::value& answer) {
    if (const auto* name = obs_member(answer, "sceneName"))
        return name;
    return obs_member(answer, "currentProgramSceneName");
}

net::awaitable<Result<bjson::value>> obs_next_message(ObsConnection& session) {
    co_return co_await session.socket().next_message();
}

net::awaitable<Result<void>> obs_send_json(ObsConnection& session, const bjson::value& value) {
    co_return co_await session.socket().send_text(obs_json_text(value));
}

net::awaitable<Result<bjson::value>> obs_request(ObsConnection& session, std::string_view type,
                                                 bjson::value data) {
    const std::string id = new_obs_uuid();
    bjson::object d;
    d["requestType"] = type;
    d["requestId"] = id;
    d["requestData"] = std::move(data);
    bjson::object message;
    message["op"] = 6;
    message["d"] = std::move(d);
    if (auto sent = co_await obs_send_json(session, message); !sent)
        co_return Error{sent.error()};
    for (;;) {
        auto next = co_await obs_next_message(session);
        if (!next)
            co_return Error{std::move(next.error())};
        session.outputs().observe(*next);
        if (!obs_is_integer(obs_member(*next, "op"), 7))
            continue;
        const auto* answer = obs_member(*next, "d");
        if (answer == nullptr)
            continue;
        const auto* answer_id = obs_text(*answer, "requestId");
        // Answers to other requests (one abandoned at a deadline, say) are skipped.
        if (answer_id == nullptr || *answer_id != id)
            continue;
        co_return *answer;
    }
}

net::awaitable<Result<bjson::value>> obs_request_checked(ObsConnection& session,
                                                         std::string_view type, bjson::value data) {
    auto answer = co_await obs_request(session, type, std::move(data));
    if (!answer)
        co_return Error{std::move(answer.error())};
    const bjson::value* status = obs_member(*answer, "requestStatus");
    if (status != nullptr && obs_is_true(*status, "result")) {
        const auto* response = obs_member(*answer, "responseData");
        co_return response == nullptr ? bjson::value(nullptr) : *response;
    }
    const bjson::string* comment = status == nullptr ? nullptr : obs_text(*status, "comment");
    co_return Error{fmt::format("OBS: {}", comment == nullptr ? std::string_view("Request failed.")
                                                              : std::string_view(*comment))};
}

net::awaitable<Result<ObsStatus>> obs_status(ObsConnection& session) {
    ObsStatus status;
    auto stream = co_await obs_request_checked(session, "GetStreamStatus", bjson::object{});
    if (!stream)
        co_return Error{std::move(stream.error())};
    status.streaming = obs_is_true(*stream, "outputActive");
    auto record = co_await obs_request_checked(session, "GetRecordStatus", bjson::object{});
    if (!record)
        co_return Error{std::move(record.error())};
    status.recording = obs_is_true(*record, "outputActive");
    auto scene = co_await obs_request_checked(session, "GetCurrentProgramScene", bjson::object{});
    if (!scene)
        co_return Error{std::move(scene.error())};
    const auto* name = program_scene_value(*scene);
    status.scene = name != nullptr && name->is_string() ? std::string(name->get_string())
                                                        : std::string("Unknown scene");
    status.connected = true;
    // OBS reports an output stopped a moment before its status says so, and
    // says inactive a moment before it reports it stopped: either one saying
    // so is enough.
    const ObsOutputs& outputs = session.outputs();
    status.streaming = status.streaming && outputs.stream.active != false;
    status.recording = status.recording && outputs.record.active != false;
    // An answer may overtake the event that ends a phase: the output's own
    // state wins (active means started, inactive means stopped).
    auto phase = [](const ObsOutputTrack& track, bool active) {
        if (track.phase == OutputPhase::starting && active)
            return OutputPhase::idle;
        if (track.phase == OutputPhase::stopping && !active)
            return OutputPhase::idle;
        return track.phase;
    };
    status.stream_phase = phase(outputs.stream, status.streaming);
    status.record_phase = phase(outputs.record, status.recording);
    status.stream_error = outputs.stream.failure;
    status.record_error = outputs.record.failure;
    co_return status;
}

net::awaitable<Result<void>> obs_wait_output_settled(ObsConnection& session,
                                                     ObsOutputTrack ObsOutputs::*output,
                                                     std::uint64_t settled_before,
                                                     std::chrono::milliseconds limit) {
    if (!session.outputs().subscribed)
        co_return Result<void>{};
    const auto end = std::chrono::steady_clock::now() + limit;
    while ((session.outputs().*output).settled == settled_before) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            break;
        // A read abandoned here is finished by the next one on the session.
        auto next =
            co_await within_deadline(session.strand(), end - now, obs_next_message(session));
        if (!next)
            break;
        if (!*next)
            co_return Error{std::move(next->error())};
        session.outputs().observe(**next);
    }
    co_return Result<void>{};
}

// ---- connecting ---------------------------------------------------------------

namespace {

// Connects, identifies and probes readiness on the session's strand.
net::awaitable<Result<ObsStatus>> open_session(ObsConnection& session, std::uint16_t port,
                                               std::string password, ObsLimits limits,
                                               ObsEvents events) {
    auto& stream = session.socket().stream();
    boost::system::error_code ec;
    const tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
    // Close-on-exec, so OBS (or any program started meanwhile) never
    // inherits its own control connection.
    ec =
        platform::open_close_on_exec(beast::get_lowest_layer(stream).socket(), endpoint.protocol());
    if (ec)
        co_return Error{unreachable_message};
    co_await beast::get_lowest_layer(stream).async_connect(
        endpoint, net::redirect_error(net::use_awaitable, ec));
    if (ec)
        co_return Error{unreachable_message};
    co_await stream.async_handshake(fmt::format("127.0.0.1:{}", port), "/",
                                    net::redirect_error(net::use_awaitable, ec));
    if (ec)
        co_return Error{unreachable_message};

    auto hello = co_await obs_next_message(session);
    if (!hello)
        co_return Error{std::move(hello.error())};
    if (!obs_is_integer(obs_member(*hello, "op"), 0)) {
        co_return Error{"This connection is not an OBS WebSocket v5 server."};
    }

    bjson::object identify;
    identify["rpcVersion"] = 1;
    identify["eventSubscriptions"] = static_cast<std::uint32_t>(events);
    session.outputs().subscribed = events == ObsEvents::outputs;
    const bjson::value* hello_data = obs_member(*hello, "d");
    if (hello_data != nullptr) {
        if (const auto* auth = obs_member(*hello_data, "authentication")) {
            const auto* salt = obs_text(*auth, "salt");
            const auto* challenge = obs_text(*auth, "challenge");
            if (salt == nullptr || challenge == nullptr) {
                co_return Error{"Invalid OBS authentication challenge."};
            }
            identify["authentication"] = obs_auth_response(password, *salt, *challenge);
        }
    }
    bjson::object message;
    message["op"] = 1;
    message["d"] = std::move(identify);
    if (auto sent = co_await obs_send_json(session, message); !sent)
        co_return Error{sent.error()};

    // A wrong password makes OBS close the connection here.
    auto identified = co_await obs_next_message(session);
    if (!identified)
        co_return Error{rejected_message};
    if (!obs_is_integer(obs_member(*identified, "op"), 2)) {
        co_return Error{"OBS did not accept the connection."};
    }

    for (;;) {
        auto probe = co_await obs_request(session, "GetStreamStatus", bjson::object{});
        if (!probe)
            co_return Error{std::move(probe.error())};
        const auto* status = obs_member(*probe, "requestStatus");
        if (status == nullptr || !obs_is_integer(obs_member(*status, "code"), not_ready_code))
            break;
        co_await obs_sleep(limits.ready_retry);
    }
    co_return co_await obs_status(session);
}

ObsConnection new_session(const net::any_io_executor& executor, const ObsLimits& limits) {
    return ObsConnection(
        std::make_shared<detail::ObsSocket>(net::make_strand(executor), limits.close_handshake));
}

}  // namespace

net::awaitable<void> obs_disconnect(OptionalObsConnection& slot, std::chrono::milliseconds limit) {
    if (!slot)
        co_return;
    ObsConnection session = std::move(*slot);
    slot.reset();
    const std::chrono::milliseconds wait = limit;
    auto socket = session.socket().shared_from_this();
    co_await net::co_spawn(socket->strand(), end_session(socket, wait), net::use_awaitable);
    // `session` has nothing left to end as it goes.
}

net::awaitable<Result<ObsStatus>> connect_obs_with_timeout(std::string password,
                                                           OptionalObsConnection& slot,
                                                           std::uint16_t port, ObsLimits limits,
                                                           ObsEvents events) {
    // Dropped first, so a failed or timed-out connect leaves the slot empty.
    slot.reset();
    ObsConnection session = new_session(co_await net::this_coro::executor, limits);
    auto status =
        co_await within_deadline(session.strand(), limits.deadline,
                                 open_session(session, port, std::move(password), limits, events),
                                 [&session] { session.socket().close(); });
    if (!status)
        co_return Error{"OBS connection timed out."};
    if (!*status)
        co_return std::move(*status);
    slot.emplace(std::move(session));
    co_return std::move(*status);
}

}  // namespace veltrano
