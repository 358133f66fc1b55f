#pragma once

// A scripted obs-websocket 5 server for the OBS control's tests: a real
// WebSocket server on 127.0.0.1 that says Hello (with or without an
// authentication challenge), checks the Identify, records every request as
// "Type {requestData}" exactly as it arrived, and answers from per-test
// scripts in OBS 32's field shapes. A script can delay an answer, send
// frames before it (another request's answer, binary, an event, a ping),
// answer with a refusal, or close the connection instead.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "obs/obs_net.hpp"

namespace veltrano::testing {

struct FakeReply {
    bjson::value data = nullptr;  // responseData; null leaves it out
    bool ok = true;
    int code = 100;
    std::optional<std::string> comment{};
    std::optional<bjson::value>
        status{};  // requestStatus as it stands, in place of the three above
    std::chrono::milliseconds delay{0};
    bool stale_answer_first = false;  // an answer carrying another request id
    bool binary_first = false;
    bool event_first = false;
    bool ping_first = false;
    bool invalid_text_instead = false;  // a text message that is not JSON
    bool close_instead = false;         // a Close message instead of the answer
    bool drop_instead = false;          // the TCP connection cut without a Close
    bool never = false;                 // no answer at all
    // Events sent after the answer to a client that asked for output events,
    // each `event_gap` after the one before, while later requests are
    // answered meanwhile; none given: what OBS sends after its four output
    // requests (started or stopped at once). Once the last one is out, the
    // replies in `after_events` become the standing ones.
    std::optional<std::vector<std::string>> events{};
    std::chrono::milliseconds event_gap{0};
    std::map<std::string, FakeReply> after_events{};
};

// An output event as obs-websocket sends it: "StreamStateChanged" or
// "RecordStateChanged" with a state such as "OBS_WEBSOCKET_OUTPUT_STARTING".
std::string output_event(std::string_view type, std::string_view state, bool active);

FakeReply refuse(int code, std::optional<std::string> comment = std::nullopt);
FakeReply answer(bjson::value data);

class FakeObs {
  public:
    struct Options {
        std::optional<std::string> password{};    // asks for authentication when set
        std::optional<std::string> hello{};       // raw text sent in place of Hello
        std::optional<std::string> identified{};  // raw text sent in place of Identified
        bool close_after_identify = false;
    };

    explicit FakeObs(net::io_context& io) : FakeObs(io, Options{}) {}
    FakeObs(net::io_context& io, Options options);
    ~FakeObs();

    std::uint16_t port() const { return port_; }

    // The answer to every request of `type` from now on.
    void reply(const std::string& type, FakeReply reply);
    // Answers the next request of `type`, before the standing reply.
    void reply_once(const std::string& type, FakeReply reply);

    // "Type {requestData}" per request, the data text as sent; a request not
    // in the exact sorted compact form with a fresh UUID shows as "MALFORMED …".
    std::vector<std::string> requests() const;
    std::vector<std::string> types() const;
    void clear_requests();
    // The Identify messages received, as sent.
    std::vector<std::string> identifies() const;
    int connections() const;
    int authentication_failures() const;
    // The close code of each Close a client sent (and was answered), in
    // order; waits up to 2 s for `at_least` of them.
    std::vector<int> client_closes(std::size_t at_least = 0) const;

    // Closes every open connection (OBS quitting).
    void drop_connections();

    static constexpr std::string_view salt = "lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=";
    static constexpr std::string_view challenge = "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=";

  private:
    struct Connection;
    net::awaitable<void> accept_loop();
    net::awaitable<void> serve(std::shared_ptr<Connection> connection);
    net::awaitable<void> serve_steps(std::shared_ptr<Connection> connection);
    net::awaitable<void> send_events(std::shared_ptr<Connection> connection,
                                     std::vector<std::string> events, std::chrono::milliseconds gap,
                                     std::map<std::string, FakeReply> after);
    void finished();
    FakeReply next_reply(const std::string& type);

    net::io_context& io_;
    Options options_;
    net::strand<net::io_context::executor_type> strand_;
    tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    int active_ = 0;  // coroutines still using this object
    std::map<std::string, FakeReply> standing_;
    std::map<std::string, std::deque<FakeReply>> once_;
    std::vector<std::string> requests_;
    std::vector<std::string> types_;
    std::vector<std::string> identifies_;
    std::vector<std::weak_ptr<Connection>> open_;
    int connections_ = 0;
    int auth_failures_ = 0;
    std::vector<int> client_closes_;
    mutable std::condition_variable closes_changed_;
};

// OBS 32's answers to the three status requests.
bjson::value stream_status(bool active);
bjson::value record_status(bool active);
bjson::value program_scene(std::string_view name);
// GetVersion's answer of OBS 29 (obs-websocket 5.1, without SetRecordDirectory)
// and of OBS 32 (5.6, with it); the fake answers as OBS 32 unless told otherwise.
bjson::value obs_29_version();
bjson::value obs_32_version();

}  // namespace veltrano::testing
