#pragma once

// Support for the HTTP tests: a real scoring server on a free loopback-
// reachable port with a temporary data folder, and a small Beast client that
// speaks HTTP to it on 127.0.0.1 with a deadline on every wait.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "http/net.hpp"
#include "http/scoring_server.hpp"

namespace veltrano::test {

using namespace std::chrono_literals;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Quick timings so streams end and time-outs fire within a test's budget.
ServerOptions fast_options();

// A running server; stops with the runtime when destroyed.
class TestServer {
  public:
    // `io_threads` as the runtime takes it: one for the server's own tasks,
    // the rest for connections in turn.
    explicit TestServer(const std::filesystem::path& data_dir,
                        ServerOptions options = fast_options(), unsigned io_threads = 2);
    std::uint16_t port() const { return server_->info().port; }
    ScoringServer& server() { return *server_; }
    Runtime& runtime() { return runtime_; }
    ServerState& state() { return *server_->state(); }
    std::string admin_token() const { return server_->info().admin_token; }
    std::string scorer_token();
    std::string overlay_token();

  private:
    Runtime runtime_;
    std::optional<ScoringServer> server_;
};

struct Reply {
    unsigned status = 0;
    bhttp::fields headers;
    std::string body;
    // The values of one header, in order.
    std::vector<std::string> values(std::string_view name) const;
    std::string header(std::string_view name) const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

inline Headers bearer(const std::string& token) {
    return {{"authorization", "Bearer " + token}};
}

// The bytes of one request to 127.0.0.1:port.
std::string request_text(std::uint16_t port, bhttp::verb method, std::string_view target,
                         const Headers& headers = {},
                         std::optional<std::string> body = std::nullopt);

// One request on a new connection to 127.0.0.1:port; fails the test when no
// complete answer arrives within the deadline.
Reply request(std::uint16_t port, bhttp::verb method, std::string_view target,
              const Headers& headers = {}, std::optional<std::string> body = std::nullopt,
              std::chrono::milliseconds deadline = 5s);

// Sends `bytes` as they are and reads one answer.
Reply raw_request(std::uint16_t port, const std::string& bytes,
                  std::chrono::milliseconds deadline = 5s);

// Whether the server closes a connection that sent `bytes` within the deadline.
bool closed_after(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds deadline);

// Sends `bytes` as they are and returns every byte the server sends until
// it closes the connection; none when it has not closed it by the deadline.
std::optional<std::string> read_until_closed(std::uint16_t port, const std::string& bytes,
                                             std::chrono::milliseconds deadline = 5s);

Reply post_json(std::uint16_t port, const std::string& body, const Headers& headers = {});

struct Event {
    std::string name;  // empty for a comment
    std::optional<std::string> id;
    std::string data;
    std::string comment;
};

// Reads one event stream as a browser's EventSource would.
class EventReader {
  public:
    EventReader(std::uint16_t port, std::string_view target, const Headers& headers = {});
    ~EventReader();
    // The status and headers of the answer (waits for them).
    const Reply& head() const { return head_; }
    // The next event or comment; none when the stream ended or the deadline passed.
    std::optional<Event> next(std::chrono::milliseconds deadline = 3s);
    // The next event that is not a heartbeat or comment.
    std::optional<Event> next_non_heartbeat(std::chrono::milliseconds deadline = 3s);
    bool ended() const { return ended_; }

  private:
    net::io_context io_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    bhttp::response_parser<bhttp::string_body> parser_;
    // The parser keeps a reference to its chunk callback.
    std::function<std::size_t(std::uint64_t, std::string_view, boost::system::error_code&)>
        on_chunk_;
    std::string pending_;
    Reply head_;
    bool ended_ = false;
};

// An action request body.
std::string action_body(std::uint64_t revision, std::string_view command_json, int request_number,
                        std::string_view client_id = "11111111-1111-4111-8111-111111111111",
                        std::string_view client_name = "Desk");

std::string new_match_command(std::string_view home = "Ann", std::string_view away = "Bob");

// The revision of a Snapshot JSON text.
std::uint64_t revision_of(const std::string& snapshot_json);

}  // namespace veltrano::test
