#pragma once

// The client side of obs-websocket version 5: one identified session with
// OBS on a loopback port, requests matched to their answers by id, and every
// transport event turned into one English sentence.
//
// A session is a plain object that one operation at a time borrows; it keeps
// no keep-alive and no background task, and never reconnects by itself. A
// session that asked for OBS's output events follows its stream and record
// outputs through the events it reads. All its socket work runs on its own
// strand.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "obs/obs_net.hpp"

namespace veltrano {

// Timings of the OBS control. Only tests change them, to keep their runs short.
struct ObsLimits {
    std::chrono::milliseconds deadline{8000};           // connect, command, reads
    std::chrono::milliseconds ready_retry{250};         // while OBS answers "not ready"
    std::chrono::milliseconds outputs_deadline{30000};  // closing OBS's outputs
    std::chrono::milliseconds outputs_poll{100};
    std::chrono::milliseconds virtual_camera_deadline{3000};  // stopping the virtual camera
    std::chrono::milliseconds virtual_camera_start{5000};     // until it reports active
    std::chrono::milliseconds virtual_camera_poll{50};
    std::chrono::milliseconds close_handshake{2000};  // OBS's answer to our Close
    // How long a start or stop of the stream or the recording waits for OBS
    // to report the output started or stopped; well inside `deadline`.
    std::chrono::milliseconds output_settle{4000};
};

// The event categories a session asks OBS for (obs-websocket's bit flags).
enum class ObsEvents : std::uint32_t {
    none = 0,
    outputs = 1U << 6,  // StreamStateChanged, RecordStateChanged and the like
};

// A start or stop of an output that OBS has begun and not yet finished.
enum class OutputPhase : std::uint8_t { idle, starting, stopping };

// One output (the stream or the recording) as OBS's events told it.
struct ObsOutputTrack {
    OutputPhase phase = OutputPhase::idle;
    // Counts the events that said the output started or stopped, so a waiter
    // sees whether one came after its request.
    std::uint64_t settled = 0;
    // What the last of those said: started (true) or stopped (false).
    std::optional<bool> active;
    // Why the last start failed; kept until the next start begins or the
    // other output starts or stops.
    std::optional<std::string> failure;
};

// The stream and record outputs of a session subscribed to output events.
struct ObsOutputs {
    bool subscribed = false;
    ObsOutputTrack stream;
    ObsOutputTrack record;

    // Takes one message OBS sent; everything but the two outputs' state
    // events is ignored.
    void observe(const bjson::value& message);
};

class OverlayPictures;

// What the slot-level operations need besides the slot: where blocking work
// runs and how long OBS may take.
struct ObsContext {
    net::any_io_executor blocking;
    ObsLimits limits;
    // Draws the overlay for an OBS without a browser source; none: not drawn.
    std::shared_ptr<OverlayPictures> pictures{};
};

namespace detail {

// The socket of one session with what was read or written but not yet
// claimed. Reads and writes are started with plain handlers and waited for
// through `signal_`, so an operation abandoned at a deadline leaves them to
// finish, and the next operation on the session picks up where it stopped.
class ObsSocket : public std::enable_shared_from_this<ObsSocket> {
  public:
    using Stream = beast::websocket::stream<beast::tcp_stream>;

    // `close_limit`: how long a session's end waits for OBS's Close.
    ObsSocket(net::any_io_executor strand, std::chrono::milliseconds close_limit);

    const net::any_io_executor& strand() const { return strand_; }
    Stream& stream() { return stream_; }

    // These run on the strand.
    net::awaitable<Result<bjson::value>> next_message();
    net::awaitable<Result<void>> send_text(std::string text);
    // Sends a WebSocket Close and waits for OBS's; true when the handshake
    // completed.
    net::awaitable<bool> close_handshake();
    // The end of the session: the close handshake, waiting at most `limit`
    // for OBS's answer, then the TCP close. Only its first call does
    // anything. The caller keeps the socket alive until it is done.
    net::awaitable<void> end(std::chrono::milliseconds limit);
    std::chrono::milliseconds close_limit() const { return close_limit_; }
    void close();

  private:
    struct Frame {
        boost::system::error_code ec;
        bool text = false;
        std::string data;
    };

    void start_read();
    net::awaitable<void> wait_signal();

    net::any_io_executor strand_;
    std::chrono::milliseconds close_limit_;
    bool ended_by_us_ = false;
    Stream stream_;
    net::steady_timer signal_;
    beast::flat_buffer buffer_;
    bool reading_ = false;
    std::optional<Frame> inbox_;
    bool ended_ = false;
    bool writing_ = false;
    std::string outgoing_;
    boost::system::error_code write_error_;
};

}  // namespace detail

// What the overlay step left with a session: whatever keeps OBS's overlay
// picture current (released with the session) and, when this OBS cannot show
// the scoreboard overlay, why.
struct ObsOverlayState {
    std::shared_ptr<void> renderer;
    std::string drawn;  // what the renderer draws: link and size
    std::string file;   // where it draws it
    std::optional<std::string> unavailable;
};

// One open, identified session. Single owner; dropping it ends the session
// in the background with a WebSocket close handshake, bounded by the close
// limit, then closes the TCP connection (`obs_disconnect` waits for that end).
class ObsConnection {
  public:
    explicit ObsConnection(std::shared_ptr<detail::ObsSocket> socket)
        : socket_(std::move(socket)) {}
    ObsConnection(ObsConnection&& other) noexcept = default;
    ObsConnection& operator=(ObsConnection&& other) noexcept;
    ObsConnection(const ObsConnection&) = delete;
    ObsConnection& operator=(const ObsConnection&) = delete;
    ~ObsConnection();

    detail::ObsSocket& socket() const { return *socket_; }
    const net::any_io_executor& strand() const { return socket_->strand(); }

    ObsOverlayState& overlay() { return overlay_; }
    const ObsOverlayState& overlay() const { return overlay_; }
    ObsOutputs& outputs() { return outputs_; }
    const ObsOutputs& outputs() const { return outputs_; }

  private:
    void end();

    std::shared_ptr<detail::ObsSocket> socket_;
    ObsOverlayState overlay_;
    ObsOutputs outputs_;
};

// An optional session: empty, or one ready session.
using OptionalObsConnection = std::optional<ObsConnection>;

struct ObsStatus {
    bool connected = true;
    bool streaming = false;
    bool recording = false;
    std::string scene;
    // From the output events of a subscribed session: a start or stop on its
    // way, and why the last start failed.
    OutputPhase stream_phase = OutputPhase::idle;
    OutputPhase record_phase = OutputPhase::idle;
    std::optional<std::string> stream_error;
    std::optional<std::string> record_error;

    bool operator==(const ObsStatus&) const = default;
};

// {"connected":…,"streaming":…,"recording":…,"scene":…,"stream_phase":…,
// "record_phase":…,"stream_error":…,"record_error":…}; a phase is "starting",
// "stopping" or null.
void write(std::string& out, const ObsStatus& status);

// The base64 SHA-256 answer to OBS's authentication challenge (44 characters).
std::string obs_auth_response(std::string_view password, std::string_view salt,
                              std::string_view challenge);

// Empties the slot, then connects, identifies (asking for `events`) and waits
// for OBS to be ready within the deadline; the new session is left in the slot.
net::awaitable<Result<ObsStatus>> connect_obs_with_timeout(std::string password,
                                                           OptionalObsConnection& slot,
                                                           std::uint16_t port,
                                                           ObsLimits limits = {},
                                                           ObsEvents events = ObsEvents::none);
// Empties the slot and ends its session with a WebSocket close handshake,
// waiting at most `limit` for OBS's answer; the TCP connection closes after
// it either way. OBS then has nothing left to wait for when it quits.
net::awaitable<void> obs_disconnect(OptionalObsConnection& slot, std::chrono::milliseconds limit);

// The operations below must run on the session's strand (every slot-level
// operation puts them there); they never wait on their own deadline.

// The whole "d" of the answer with this request's id, whatever OBS decided.
net::awaitable<Result<bjson::value>> obs_request(ObsConnection& session, std::string_view type,
                                                 bjson::value data);
// The answer's "responseData" (null when absent), or "OBS: …" when OBS refused.
net::awaitable<Result<bjson::value>> obs_request_checked(ObsConnection& session,
                                                         std::string_view type, bjson::value data);
net::awaitable<Result<ObsStatus>> obs_status(ObsConnection& session);
// Waits until OBS reports the output started or stopped after `settled_before`
// such reports, for at most `limit`; returns at once on a session without
// output events. Only a failed read is a failure: a wait that runs out leaves
// the output in its phase.
net::awaitable<Result<void>> obs_wait_output_settled(ObsConnection& session,
                                                     ObsOutputTrack ObsOutputs::*output,
                                                     std::uint64_t settled_before,
                                                     std::chrono::milliseconds limit);
net::awaitable<Result<bjson::value>> obs_next_message(ObsConnection& session);
net::awaitable<Result<void>> obs_send_json(ObsConnection& session, const bjson::value& value);

// The program scene's name in an answer to "GetCurrentProgramScene":
// "sceneName", or "currentProgramSceneName" from obs-websocket before 5.2,
// which does not send the former.
const bjson::value* program_scene_value(const bjson::value& answer);

// A new lower-case hyphenated UUID version 4 from the system random source;
// throws std::system_error when that source fails.
std::string new_obs_uuid();

}  // namespace veltrano
