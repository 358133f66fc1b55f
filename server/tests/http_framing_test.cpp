// Request framing over a real socket: requests that once stopped the server
// or made it buffer without bound. After every row the server must still be
// up and answer a health check on a fresh connection.

#include <fstream>

#include <gtest/gtest.h>

#include "http/request_framing.hpp"
#include "http_test_support.hpp"

namespace veltrano::test {
namespace {

// The resident memory of this process (the server runs in it), in KiB.
std::size_t resident_kib() {
    // Reads the status file line by line and parses the number after the "VmRSS:" label;
    // std::stoul skips the leading spaces and stops at the unit, so "VmRSS:    123456 kB" gives
    // 123456.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::stoul(line.substr(6));
    }
    // With no VmRSS line the test is marked failed but goes on, and 0 comes back so the memory
    // comparison still runs.
    ADD_FAILURE() << "no VmRSS in /proc/self/status";
    return 0;
}

// `rest` goes in verbatim after the blank line that ends the head, so callers write the chunk
// lines, the last chunk and any trailers themselves, or leave them unfinished on purpose.
std::string chunked_post(std::string_view target, std::string_view rest) {
    return fmt::format(
        "POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\ncontent-type: application/json\r\n"
        "transfer-encoding: chunked\r\n\r\n{}",
        target, rest);
}

// Uses a new connection with a 2 second limit, so a server that crashed or hangs on the previous
// row fails here under that row's label.
void expect_healthy(std::uint16_t port, std::string_view label) {
    auto health = request(port, bhttp::verb::get, "/api/health", {}, std::nullopt, 2s);
    EXPECT_EQ(health.status, 200U) << "health after " << label;
    EXPECT_EQ(health.body, R"({"ready":true})") << "health after " << label;
}

// Members initialize in declaration order: the directory exists before the server is built on its
// path, and `port` is read from a server that is already constructed. Each TEST_F gets its own
// directory and server.
class HttpFramingTest : public ::testing::Test {
  protected:
    TempDir dir;
    TestServer server{dir.path()};
    std::uint16_t port = server.port();
};

// Each row sends "{}" as one chunk of size 2, then the zero-size last chunk, then a single trailer
// line "T: " with a long value, then the blank line that ends the message. The expected 400 does
// not change with the target path.
TEST_F(HttpFramingTest, OversizedTrailersAreRefusedAndTheServerStays) {
    const struct {
        std::string label;
        std::string bytes;
        unsigned status;
    } rows[] = {
        {"trailer value of 65533 bytes on /api/action",
         chunked_post("/api/action", "2\r\n{}\r\n0\r\nT: " + std::string(65533, 'a') + "\r\n\r\n"),
         400},
        {"trailer value of 65534 bytes on /api/action",
         chunked_post("/api/action", "2\r\n{}\r\n0\r\nT: " + std::string(65534, 'a') + "\r\n\r\n"),
         400},
        {"trailer value of 65534 bytes on /api/obs/command",
         chunked_post("/api/obs/command",
                      "2\r\n{}\r\n0\r\nT: " + std::string(65534, 'a') + "\r\n\r\n"),
         400},
        {"trailer value of 200000 bytes",
         chunked_post("/api/action", "2\r\n{}\r\n0\r\nT: " + std::string(200000, 'a') + "\r\n\r\n"),
         400},
    };
    // The reply body is printed on failure so the server's reason shows next to the row label. The
    // health check after each row ties any crash to the row that caused it.
    for (const auto& row : rows) {
        auto reply = raw_request(port, row.bytes);
        EXPECT_EQ(reply.status, row.status) << row.label << ": " << reply.body;
        expect_healthy(port, row.label);
    }
}

// Sends `head` and then `filler` over and over, up to `total` bytes or until
// the server stops taking them; returns how many filler bytes went out.
std::size_t send_without_end(std::uint16_t port, const std::string& head, std::size_t total) {
    // Only blocking calls are made on this socket, so the io_context never needs to run.
    net::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    // Once the server stops reading and the kernel buffers fill, a blocking write fails after 5
    // seconds instead of hanging, which sets `ec` and ends the loop.
    const timeval limit{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    boost::system::error_code ec;
    // A failed head write leaves `ec` set, so no filler goes out and 0 is returned.
    net::write(socket, net::buffer(head), ec);
    // The filler holds no CR or LF, so the line the head left open (a trailer value, chunk
    // extension or header value) never ends.
    const std::string filler(std::size_t{64} * 1024, 'a');
    std::size_t sent = 0;
    // net::write reports the bytes it managed to write even when it fails, so a partial last write
    // is counted. `total` is a multiple of 64 KiB, so reaching it means the server accepted every
    // filler byte.
    while (!ec && sent < total)
        sent += net::write(socket, net::buffer(filler), ec);
    return sent;
}

TEST_F(HttpFramingTest, EndlessTrailersAndChunkExtensionsStayBounded) {
    // 96 MiB is the most the client will send. Staying below it shows the server stopped taking
    // bytes.
    constexpr std::size_t total = std::size_t{96} * 1024 * 1024;
    const struct {
        std::string label;
        std::string head;
    } rows[] = {
        {"a trailer line that never ends", chunked_post("/api/action", "2\r\n{}\r\n0\r\nT: ")},
        {"a chunk extension that never ends", chunked_post("/api/action", "2;ext=")},
        {"a header line that never ends", "GET /api/health HTTP/1.1\r\nx-fill: "},
    };
    for (const auto& row : rows) {
        // The server runs in this process, so bytes it buffers from the connection show up as
        // growth in this process's resident size.
        const std::size_t before = resident_kib();
        const std::size_t sent = send_without_end(port, row.head, total);
        const std::size_t after = resident_kib();
        // The server stops reading long before the client runs out of bytes.
        EXPECT_LT(sent, total) << row.label;
        // 32 * 1024 KiB is 32 MiB of allowed growth. A server that kept every byte it accepted
        // would grow by about `sent`, which could reach the full 96 MiB.
        EXPECT_LT(after, before + std::size_t{32} * 1024)
            << row.label << ": " << before << " KiB before, " << after << " KiB after";
        expect_healthy(port, row.label);
    }
}

// Every answer a connection gets for `bytes` until the server closes it.
struct Exchange {
    // Statuses in the order the responses arrived on the connection.
    std::vector<unsigned> statuses;
    // True only when the server ended the connection. False means the 5 second read limit ran out
    // with the connection still open, or some other read error occurred.
    bool closed = false;
};

// Writes all the bytes in one go, so any pipelined requests after the first are already sent
// before the first response is read.
Exchange exchange(std::uint16_t port, const std::string& bytes) {
    net::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    // Without a receive limit, a read on a connection the server keeps open but silent would block
    // forever.
    const timeval limit{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    net::write(socket, net::buffer(bytes));
    Exchange out;
    // The buffer lives across iterations because a read can pull in bytes of the next response.
    // Each response gets a fresh parser, since a beast parser handles one message.
    beast::flat_buffer buffer;
    for (;;) {
        bhttp::response_parser<bhttp::string_body> parser;
        boost::system::error_code ec;
        bhttp::read(socket, buffer, parser, ec);
        // A close between messages shows as end_of_stream, eof or a reset, depending on when it
        // happens and whether unread bytes were left behind.
        if (ec == bhttp::error::end_of_stream || ec == net::error::eof ||
            ec == net::error::connection_reset) {
            out.closed = true;
            return out;
        }
        if (ec)
            return out;  // the read timed out: the connection stayed open
        // Only a fully parsed response adds a status.
        out.statuses.push_back(parser.get().result_int());
    }
}

TEST_F(HttpFramingTest, TransferCodingsThatDoNotEndInChunkedAreRefusedAndClosed) {
    // A complete second request placed where a body would be. If the server took the first request
    // as having no body, it would answer this one too, and the rows that expect a single status
    // would see two.
    const std::string smuggled = "GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n";
    // `codings` supplies whole header lines, each ending in CRLF. The blank line that ends the
    // head follows, then the smuggled request.
    const auto with_coding = [&](std::string_view codings) {
        return fmt::format("GET /api/health HTTP/1.1\r\nHost: x\r\n{}\r\n{}", codings, smuggled);
    };
    // No blank line at the end, so each row appends its own framing headers and the head's end.
    const std::string action_head =
        "POST /api/action HTTP/1.1\r\nHost: x\r\ncontent-type: application/json\r\n";
    // In every row that expects a refusal, the only status is 400 or 501 and the connection is
    // then closed. A coding list that ends in chunked but also names gzip gets 501. Any other list
    // that is unknown, does not end in chunked, repeats chunked or is empty gets 400, and so does
    // gzip sent with a content length.
    const struct {
        std::string label;
        std::string bytes;
        std::vector<unsigned> statuses;
        bool closed;
    } rows[] = {
        {"xchunked", with_coding("transfer-encoding: xchunked\r\n"), {400}, true},
        {"identity", with_coding("transfer-encoding: identity\r\n"), {400}, true},
        {"gzip", with_coding("transfer-encoding: gzip\r\n"), {400}, true},
        {"chunked, identity", with_coding("transfer-encoding: chunked, identity\r\n"), {400}, true},
        {"chunked, chunked", with_coding("transfer-encoding: chunked, chunked\r\n"), {400}, true},
        {"an empty coding list", with_coding("transfer-encoding: ,\r\n"), {400}, true},
        {"gzip, chunked", with_coding("transfer-encoding: gzip, chunked\r\n"), {501}, true},
        {"gzip then chunked on two lines",
         with_coding("transfer-encoding: gzip\r\ntransfer-encoding: chunked\r\n"),
         {501},
         true},
        {"gzip with a content length",
         with_coding("transfer-encoding: gzip\r\ncontent-length: 0\r\n"),
         {400},
         true},
        // Sound framings are read, and the connection carries the next request.
        {"Chunked in capitals",
         action_head + "transfer-encoding: Chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n" + smuggled +
             "GET /api/health HTTP/1.1\r\nHost: x\r\nconnection: close\r\n\r\n",
         {422, 200, 200},
         true},
        {"chunk extensions and a trailer within the limits",
         action_head + "transfer-encoding: chunked\r\nconnection: close\r\n\r\n" +
             "2;name=value;q=\"x y\"\r\n{}\r\n0\r\nx-trailer: " + std::string(15000, 'a') +
             "\r\n\r\n",
         {422},
         true},
    };
    // The health check runs on a new connection, because the row's own connection is expected to
    // be closed.
    for (const auto& row : rows) {
        const auto got = exchange(port, row.bytes);
        EXPECT_EQ(got.statuses, row.statuses) << row.label;
        EXPECT_EQ(got.closed, row.closed) << row.label;
        expect_healthy(port, row.label);
    }
}

// The readers as the fuzz target drives them: whatever the split of the
// bytes, the same outcome.
TEST(RequestReaders, OutcomeDoesNotDependOnHowTheBytesArrive) {
    // When the head reader ends refused, the `body` column is never checked, and `reading` is
    // written there.
    const struct {
        std::string label;
        std::string bytes;
        ReadState head;
        ReadState body;       // when the head is done
        std::string outcome;  // the body, or the refusal's status and text
    } rows[] = {
        {"content length", "POST /a HTTP/1.1\r\nHost: x\r\ncontent-length: 2\r\n\r\n{}",
         ReadState::done, ReadState::done, "{}"},
        {"chunked",
         "POST /a HTTP/1.1\r\nHost: x\r\ntransfer-encoding: "
         "chunked\r\n\r\n1;x\r\n{\r\n1\r\n}\r\n0\r\n\r\n",
         ReadState::done, ReadState::done, "{}"},
        {"body over the limit by its length",
         "POST /a HTTP/1.1\r\nHost: x\r\ncontent-length: 32769\r\n\r\n", ReadState::done,
         ReadState::refused, "413 Failed to buffer the request body: length limit exceeded"},
        {"chunk over the limit",
         "POST /a HTTP/1.1\r\nHost: x\r\ntransfer-encoding: chunked\r\n\r\n8001\r\n",
         ReadState::done, ReadState::refused,
         "413 Failed to buffer the request body: length limit exceeded"},
        {"bad chunk size",
         "POST /a HTTP/1.1\r\nHost: x\r\ntransfer-encoding: chunked\r\n\r\nzz\r\n", ReadState::done,
         ReadState::refused, "400 Failed to buffer the request body: bad chunk"},
        {"header over the limit", "GET / HTTP/1.1\r\nx: " + std::string(20000, 'a'),
         ReadState::refused, ReadState::reading, "431 Request header fields too large"},
        {"not HTTP", "\x01\x02\r\n\r\n", ReadState::refused, ReadState::reading, "400 Bad request"},
        {"no host", "GET / HTTP/1.1\r\n\r\n", ReadState::refused, ReadState::reading,
         "400 Bad request"},
        {"two hosts", "GET / HTTP/1.1\r\nHost: x\r\nHost: x\r\n\r\n", ReadState::refused,
         ReadState::reading, "400 Bad request"},
        {"gzip, chunked", "POST /a HTTP/1.1\r\nHost: x\r\ntransfer-encoding: gzip, chunked\r\n\r\n",
         ReadState::refused, ReadState::reading,
         "501 Transfer codings other than chunked are not implemented"},
    };
    for (const auto& row : rows) {
        // Steps of 1, 7 and the whole length split the bytes across CRLFs and across the head/body
        // border in different places. substr stops at the end, so the last piece may be shorter
        // than the step.
        for (const std::size_t step : {std::size_t{1}, std::size_t{7}, row.bytes.size()}) {
            const std::string label = fmt::format("{} in steps of {}", row.label, step);
            // Holds bytes given to a reader but not yet consumed. feed returns how many bytes it
            // took from the front, those are erased, and the rest is offered again together with
            // the next piece.
            std::string pending;
            std::size_t next = 0;
            // The body reader takes over the head reader's parser once the
            // head is done; from then on there is no head reader.
            std::optional<RequestHeadReader> head{std::in_place};
            std::optional<RequestBodyReader> body;
            std::string outcome;
            while (next < row.bytes.size()) {
                // `next` can pass the end after the last piece, which ends the loop.
                pending += row.bytes.substr(next, step);
                next += step;
                if (!body) {
                    pending.erase(0, head->feed(pending));
                    if (head->state() == ReadState::done) {
                        // The head reader's parser is moved into the body reader, and the emptied
                        // head reader is dropped so no one feeds it again.
                        body.emplace(std::move(*head));
                        head.reset();
                    }
                }
                // Runs in the same pass as the handover, so body bytes that came in with the end
                // of the head are fed at once. With one whole-length step, the head reader takes
                // the head and the body reader gets "{}" right away.
                if (body)
                    pending.erase(0, body->feed(pending));
                // Stops once a reader leaves `reading`: a body that is done or refused, or a
                // refused head. A head that is still reading keeps the loop going.
                if (body ? body->state() != ReadState::reading
                         : head->state() == ReadState::refused)
                    break;
            }
            // No body reader means the head never reached `done`, so the outcome is taken from the
            // head's refusal.
            if (!body) {
                EXPECT_EQ(head->state(), row.head) << label;
                outcome = fmt::format("{} {}", head->refusal().status, head->refusal().text);
            } else {
                // A body reader exists only after the head reached `done`, so the row must expect
                // that.
                EXPECT_EQ(ReadState::done, row.head) << label;
                EXPECT_EQ(body->state(), row.body) << label;
                outcome = body->state() == ReadState::done
                              ? body->take_body()
                              : fmt::format("{} {}", body->refusal().status, body->refusal().text);
            }
            // A row whose body is expected to still be reading has no final outcome to compare.
            if (row.head == ReadState::done && row.body == ReadState::reading)
                continue;
            EXPECT_EQ(outcome, row.outcome) << label;
        }
    }
}

TEST(RequestReaders, ConnectionEndingEarly) {
    // finish with nothing fed gives `closed`, not a refusal: an empty connection ends quietly.
    RequestHeadReader nothing;
    nothing.finish();
    EXPECT_EQ(nothing.state(), ReadState::closed);

    RequestHeadReader partial;
    // The incomplete request line is not consumed. finish then turns the partial request into a
    // 400 refusal instead of a quiet close.
    EXPECT_EQ(partial.feed("GET / HT"), 0U);
    partial.finish();
    EXPECT_EQ(partial.state(), ReadState::refused);
    EXPECT_EQ(partial.refusal().status, 400U);

    RequestHeadReader head;
    // The head promises 5 body bytes but only 2 follow.
    const std::string text = "POST /a HTTP/1.1\r\nHost: x\r\ncontent-length: 5\r\n\r\n{}";
    // The head reader takes exactly up to the blank line, so `used` points at the "{" of the body.
    const auto used = head.feed(text);
    ASSERT_EQ(head.state(), ReadState::done);
    RequestBodyReader body(std::move(head));
    // Both available bytes are taken. finish, with 3 bytes still missing, refuses with 400.
    EXPECT_EQ(body.feed(std::string_view(text).substr(used)), 2U);
    body.finish();
    EXPECT_EQ(body.state(), ReadState::refused);
    EXPECT_EQ(body.refusal().status, 400U);
}

}  // namespace
}  // namespace veltrano::test
