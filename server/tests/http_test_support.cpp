/*
 * Provides the HTTP test helpers: a temporary data folder, a scoring server started inside its own
 * runtime, and a blocking client built on Beast. Each client helper starts one asynchronous
 * operation whose handler sets a local flag, then pumps a private io_context with run_until until
 * the flag is set or the deadline passes, so every wait is bounded. Requests are turned into text
 * by request_text and sent unchanged by raw_request, while closed_after and read_until_closed
 * watch for the server closing the connection. EventReader keeps one connection open, reads the
 * answer's head in its constructor, and on each next call parses server-sent event blocks out of
 * the chunked body.
 */
#include "http_test_support.hpp"

#include <array>
#include <random>

#include "json/reader.hpp"
#include "store/records.hpp"
#include "store/store.hpp"

namespace veltrano::test {

TempDir::TempDir() {
    // Two random 32-bit draws, each padded to eight hex digits, give a folder name unlikely to
    // collide with other test processes running at the same time.
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            fmt::format("veltrano-http-{:08x}{:08x}", rd(), rd());
    // Creates any missing parents as well; with no error_code argument a failure throws, so a
    // TempDir never exists without its folder.
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing; if removal fails, the files are
    // left behind silently.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ServerOptions fast_options() {
    ServerOptions options;
    // The server-side timeouts of 2 s sit below the client's default 5 s deadline, so a test can
    // observe the server timing out before the client gives up.
    options.heartbeat_period = 300ms;
    options.request_timeout = 2000ms;
    options.write_timeout = 2000ms;
    return options;
}

TestServer::TestServer(const std::filesystem::path& data_dir, ServerOptions options,
                       unsigned io_threads)
    : runtime_(io_threads, 2) {
    // Passes 0 to start and later reads the port actually used back through info().
    auto started = ScoringServer::start(runtime_, data_dir, 0, std::move(options));
    if (!started) {
        // ADD_FAILURE records the server's error without aborting; the throw then ends the test,
        // since a constructor cannot return a status.
        ADD_FAILURE() << started.error().title << ": " << started.error().details;
        throw std::runtime_error("the test server did not start");
    }
    // server_ is emplaced only after a successful start, which lets port(), server() and state()
    // dereference it without a check.
    server_.emplace(std::move(*started));
}

std::string TestServer::scorer_token() {
    // Copies the token out as the lambda's result while inside store.with; value() unwraps what
    // with returns.
    return state().store.with([](Store& s) { return s.scorer_token; }).value();
}

std::string TestServer::overlay_token() {
    return state().store.with([](Store& s) { return s.overlay_token; }).value();
}

// Header names are compared case-insensitively with beast::iequals, and every matching field is
// kept, so a repeated header yields several values in arrival order.
std::vector<std::string> Reply::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& field : headers) {
        if (beast::iequals(field.name_string(), name))
            out.emplace_back(field.value());
    }
    return out;
}

// Returns an empty string when the header is absent, which looks the same as a header that is
// present but empty.
std::string Reply::header(std::string_view name) const {
    auto all = values(name);
    return all.empty() ? std::string{} : all.front();
}

namespace {

// Runs `io` until `done` or the deadline; false when the deadline passed.
bool run_until(net::io_context& io, const bool& done, std::chrono::milliseconds deadline) {
    // A context that earlier ran out of work stays stopped, and run_one_until would return at
    // once; restart makes it usable again.
    io.restart();
    const auto until = std::chrono::steady_clock::now() + deadline;
    // The deadline is absolute, so the whole wait never exceeds it; run_one_until runs at most one
    // handler per call, so the loop notices done right after the handler sets it.
    while (!done && std::chrono::steady_clock::now() < until) {
        io.run_one_until(until);
        // With no pending work the context stops and returns immediately; restarting keeps the
        // loop going until the deadline instead of ending early.
        if (io.stopped())
            io.restart();
    }
    // Reports done rather than whether time ran out, so a handler that finished exactly at the
    // deadline still counts as success.
    return done;
}

bool connect(net::io_context& io, beast::tcp_stream& stream, std::uint16_t port,
             std::chrono::milliseconds deadline) {
    bool done = false;
    boost::system::error_code result;
    stream.async_connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port),
                         [&](boost::system::error_code ec) {
                             result = ec;
                             done = true;
                         });
    // On a timeout result is still clear, so the failure message carries no error text.
    if (!run_until(io, done, deadline) || result) {
        ADD_FAILURE() << "could not connect: " << result.message();
        return false;
    }
    return true;
}

Reply read_reply(net::io_context& io, beast::tcp_stream& stream,
                 std::chrono::milliseconds deadline) {
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    // Removes the parser's default body limit so large answers parse in full.
    parser.body_limit(boost::none);
    bool done = false;
    boost::system::error_code result;
    bhttp::async_read(stream, buffer, parser, [&](boost::system::error_code ec, std::size_t) {
        result = ec;
        done = true;
    });
    if (!run_until(io, done, deadline)) {
        ADD_FAILURE() << "no answer within the deadline";
        // A default Reply has status 0, which a test can tell apart from any real HTTP status.
        return {};
    }
    if (result) {
        ADD_FAILURE() << "reading the answer failed: " << result.message();
        return {};
    }
    // release moves the parsed message out of the parser; base() copies the header fields and the
    // body is moved.
    auto res = parser.release();
    Reply reply;
    reply.status = res.result_int();
    reply.headers = res.base();
    reply.body = std::move(res.body());
    return reply;
}

bool write_all(net::io_context& io, beast::tcp_stream& stream, const std::string& bytes,
               std::chrono::milliseconds deadline) {
    bool done = false;
    boost::system::error_code result;
    // async_write keeps writing until every byte is sent or an error occurs; `bytes` is the
    // caller's string and must outlive the wait.
    net::async_write(stream, net::buffer(bytes), [&](boost::system::error_code ec, std::size_t) {
        result = ec;
        done = true;
    });
    if (!run_until(io, done, deadline) || result) {
        ADD_FAILURE() << "writing the request failed: " << result.message();
        return false;
    }
    return true;
}

}  // namespace

std::string request_text(std::uint16_t port, bhttp::verb method, std::string_view target,
                         const Headers& headers, std::optional<std::string> body) {
    // 11 selects HTTP/1.1.
    bhttp::request<bhttp::string_body> req{method, target, 11};
    // Host is set first; the loop below uses insert, which appends, so caller headers may repeat a
    // name, including a second host.
    req.set(bhttp::field::host, fmt::format("127.0.0.1:{}", port));
    for (const auto& [name, value] : headers)
        req.insert(name, value);
    if (body) {
        req.body() = std::move(*body);
        // prepare_payload sets Content-Length from the body; without a body no length header is
        // added.
        req.prepare_payload();
    }
    std::ostringstream text;
    text << req;
    return text.str();
}

Reply request(std::uint16_t port, bhttp::verb method, std::string_view target,
              const Headers& headers, std::optional<std::string> body,
              std::chrono::milliseconds deadline) {
    // Serializes the request and delegates, so request and raw_request share one send-and-read
    // path.
    return raw_request(port, request_text(port, method, target, headers, std::move(body)),
                       deadline);
}

Reply raw_request(std::uint16_t port, const std::string& bytes,
                  std::chrono::milliseconds deadline) {
    // Each call owns a fresh context and stream, so the connection closes when the stream is
    // destroyed on return.
    net::io_context io;
    beast::tcp_stream stream(io);
    if (!connect(io, stream, port, deadline))
        return {};
    if (!write_all(io, stream, bytes, deadline))
        return {};
    // Reads exactly one answer; anything the server sends after it is discarded with the local
    // buffer.
    return read_reply(io, stream, deadline);
}

bool closed_after(std::uint16_t port, const std::string& bytes,
                  std::chrono::milliseconds deadline) {
    net::io_context io;
    beast::tcp_stream stream(io);
    if (!connect(io, stream, port, deadline))
        return false;
    if (!write_all(io, stream, bytes, deadline))
        return false;
    // A one-byte read: it ends with eof only if the server closes without sending anything more,
    // so any data byte, a reset or the deadline all give false.
    char byte = 0;
    bool done = false;
    boost::system::error_code result;
    stream.async_read_some(net::buffer(&byte, 1), [&](boost::system::error_code ec, std::size_t) {
        result = ec;
        done = true;
    });
    return run_until(io, done, deadline) && result == net::error::eof;
}

std::optional<std::string> read_until_closed(std::uint16_t port, const std::string& bytes,
                                             std::chrono::milliseconds deadline) {
    net::io_context io;
    beast::tcp_stream stream(io);
    if (!connect(io, stream, port, deadline) || !write_all(io, stream, bytes, deadline))
        return std::nullopt;
    std::string received;
    // The 4096-byte piece is reused by each read; each completion appends its n bytes before
    // looking at the error, so bytes delivered together with the final error are kept.
    std::array<char, 4096> piece{};
    bool ended = false;
    // Held in a std::function so the completion handler can call it again by reference, chaining
    // one read after another until an error arrives.
    std::function<void()> read_more = [&] {
        stream.async_read_some(net::buffer(piece),
                               [&](boost::system::error_code ec, std::size_t n) {
                                   received.append(piece.data(), n);
                                   // Only eof sets ended; any other error leaves it false, so
                                   // run_until waits out the deadline and the call returns none.
                                   if (ec)
                                       ended = ec == net::error::eof;
                                   else
                                       read_more();
                               });
    };
    read_more();
    if (!run_until(io, ended, deadline))
        return std::nullopt;
    return received;
}

Reply post_json(std::uint16_t port, const std::string& body, const Headers& headers) {
    Headers all = headers;
    // content-type is appended after the caller's headers, and the request always goes to
    // /api/action as a POST.
    all.emplace_back("content-type", "application/json");
    return request(port, bhttp::verb::post, "/api/action", all, body);
}

EventReader::EventReader(std::uint16_t port, std::string_view target, const Headers& headers)
    : stream_(io_) {
    parser_.body_limit(boost::none);
    // Each decoded chunk is appended to pending_ for next() to split into events; returning the
    // full size reports every byte as consumed.
    on_chunk_ = [this](std::uint64_t, std::string_view body, boost::system::error_code&) {
        pending_.append(body);
        return body.size();
    };
    parser_.on_chunk_body(on_chunk_);
    // Setup uses fixed 5 s deadlines; on any setup failure ended_ is set, so next() returns none
    // at once.
    if (!connect(io_, stream_, port, 5s)) {
        ended_ = true;
        return;
    }
    bhttp::request<bhttp::empty_body> req{bhttp::verb::get, target, 11};
    req.set(bhttp::field::host, fmt::format("127.0.0.1:{}", port));
    for (const auto& [name, value] : headers)
        req.insert(name, value);
    std::ostringstream text;
    text << req;
    if (!write_all(io_, stream_, text.str(), 5s)) {
        ended_ = true;
        return;
    }
    bool done = false;
    boost::system::error_code result;
    // Reads only the head; the member buffer_ keeps any bytes read past it for the later body
    // reads in next().
    bhttp::async_read_header(stream_, buffer_, parser_,
                             [&](boost::system::error_code ec, std::size_t) {
                                 result = ec;
                                 done = true;
                             });
    if (!run_until(io_, done, 5s) || result) {
        ADD_FAILURE() << "no event-stream answer: " << result.message();
        ended_ = true;
        return;
    }
    head_.status = parser_.get().result_int();
    head_.headers = parser_.get().base();
    // A non-200 answer is taken as complete: its body is read in one go, any read error is
    // ignored, and ended_ stops further reads.
    if (head_.status != 200) {
        // An error answer: read its (non-chunked) body whole.
        bool body_done = false;
        bhttp::async_read(stream_, buffer_, parser_,
                          [&](boost::system::error_code, std::size_t) { body_done = true; });
        run_until(io_, body_done, 5s);
        head_.body = parser_.get().body();
        ended_ = true;
    }
}

EventReader::~EventReader() {
    beast::error_code ignored;
    // Closing the socket ends the connection at once; errors are ignored because nothing can be
    // done with them here.
    stream_.socket().close(ignored);
}

std::optional<Event> EventReader::next(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // Events end at a blank line, matched here only as two LF characters.
        const auto end = pending_.find("\n\n");
        if (end != std::string::npos) {
            const std::string block = pending_.substr(0, end);
            // Drops the block and its two separator characters so the next search starts at the
            // following event.
            pending_.erase(0, end + 2);
            Event event;
            std::size_t start = 0;
            // The <= lets a last line without a trailing newline be read: for "event: score\ndata:
            // {}" (21 bytes) the first line ends at 12, the second runs from 13 to 21, and start
            // becomes 22, ending the loop. An empty block yields one empty line, which is reported
            // as unexpected.
            while (start <= block.size()) {
                const auto nl = std::min(block.find('\n', start), block.size());
                const std::string line = block.substr(start, nl - start);
                start = nl + 1;
                // Each prefix includes its single space, and a later line of the same field
                // replaces an earlier one.
                if (line.starts_with(": ")) {
                    event.comment = line.substr(2);
                } else if (line.starts_with("event: ")) {
                    event.name = line.substr(7);
                } else if (line.starts_with("id: ")) {
                    event.id = line.substr(4);
                } else if (line.starts_with("data: ")) {
                    event.data = line.substr(6);
                } else {
                    ADD_FAILURE() << "unexpected event line: " << line;
                }
            }
            return event;
        }
        // Checked only when no complete block is buffered, so events received before the stream
        // ended are still returned first.
        if (ended_ || parser_.is_done()) {
            ended_ = true;
            return std::nullopt;
        }
        // The remaining time is recomputed on every pass, so one deadline covers several partial
        // reads.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return std::nullopt;
        bool done = false;
        boost::system::error_code result;
        // Feeds whatever arrives to the parser; chunk data reaches pending_ through on_chunk_, and
        // the loop then looks for a block again.
        bhttp::async_read_some(stream_, buffer_, parser_,
                               [&](boost::system::error_code ec, std::size_t) {
                                   result = ec;
                                   done = true;
                               });
        if (!run_until(io_, done, left)) {
            // Abandon the read so the next call starts clean.
            beast::error_code ignored;
            // Cancelling completes the pending read with an error; waiting up to 1 s more lets
            // that handler run before the locals it writes go out of scope.
            stream_.socket().cancel(ignored);
            bool cancelled = false;
            (void)cancelled;
            run_until(io_, done, 1s);
            return std::nullopt;
        }
        // Any read error, eof included, ends the stream; blocks already buffered are still
        // returned on later calls.
        if (result)
            ended_ = true;
    }
}

std::optional<Event> EventReader::next_non_heartbeat(std::chrono::milliseconds deadline) {
    // One absolute deadline spans all the skipped heartbeats and comments.
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return std::nullopt;
        auto event = next(left);
        if (!event)
            return std::nullopt;
        // An empty name also covers a data-only event with no event line, so such events are
        // skipped together with comments.
        if (event->name != "heartbeat" && !event->name.empty())
            return event;
    }
}

std::string action_body(std::uint64_t revision, std::string_view command_json, int request_number,
                        std::string_view client_id, std::string_view client_name) {
    // The request number fills the last id group, zero-padded to twelve digits, so 7 gives
    // "...-000000000007". All values are inserted without JSON escaping, and command_json is
    // embedded as raw JSON.
    return fmt::format(
        R"({{"id":"00000000-0000-4000-8000-{:012d}","revision":{},"client_id":"{}","client_name":"{}","command":{}}})",
        request_number, revision, client_id, client_name, command_json);
}

std::string new_match_command(std::string_view home, std::string_view away) {
    // Doubled braces are fmt escapes for literal ones; only the two player names vary.
    return fmt::format(
        R"({{"type":"new_match","config":{{"players":["{}","{}"],"starting_score":501,"finish_rule":"double","sets_to_win":null,"legs_to_win":1,"starting_player":0}}}})",
        home, away);
}

std::uint64_t revision_of(const std::string& snapshot_json) {
    // On a parse failure the test is marked failed and 0 is returned, so callers keep running.
    auto snapshot = snapshot_from_json(snapshot_json);
    if (!snapshot) {
        ADD_FAILURE() << "not a snapshot: " << snapshot.error();
        return 0;
    }
    return snapshot->revision;
}

}  // namespace veltrano::test
