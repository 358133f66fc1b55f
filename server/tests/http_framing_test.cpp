// Request framing over a real socket: requests that once stopped the server
// or made it buffer without bound. After every row the server must still be
// up and answer a health check on a fresh connection.

#include <fstream>

#include <gtest/gtest.h>

#include "http_test_support.hpp"

namespace veltrano::test {
namespace {

// The resident memory of this process (the server runs in it), in KiB.
std::size_t resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::stoul(line.substr(6));
    }
    ADD_FAILURE() << "no VmRSS in /proc/self/status";
    return 0;
}

std::string chunked_post(std::string_view target, std::string_view rest) {
    return fmt::format(
        "POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\ncontent-type: application/json\r\n"
        "transfer-encoding: chunked\r\n\r\n{}",
        target, rest);
}

void expect_healthy(std::uint16_t port, std::string_view label) {
    auto health = request(port, bhttp::verb::get, "/api/health", {}, std::nullopt, 2s);
    EXPECT_EQ(health.status, 200U) << "health after " << label;
    EXPECT_EQ(health.body, R"({"ready":true})") << "health after " << label;
}

class HttpFramingTest : public ::testing::Test {
  protected:
    TempDir dir;
    TestServer server{dir.path()};
    std::uint16_t port = server.port();
};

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
    for (const auto& row : rows) {
        auto reply = raw_request(port, row.bytes);
        EXPECT_EQ(reply.status, row.status) << row.label << ": " << reply.body;
        expect_healthy(port, row.label);
    }
}

// Sends `head` and then `filler` over and over, up to `total` bytes or until
// the server stops taking them; returns how many filler bytes went out.
std::size_t send_without_end(std::uint16_t port, const std::string& head, std::size_t total) {
    net::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    const timeval limit{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    boost::system::error_code ec;
    net::write(socket, net::buffer(head), ec);
    const std::string filler(64 * 1024, 'a');
    std::size_t sent = 0;
    while (!ec && sent < total)
        sent += net::write(socket, net::buffer(filler), ec);
    return sent;
}

TEST_F(HttpFramingTest, EndlessTrailersAndChunkExtensionsStayBounded) {
    constexpr std::size_t total = 96 * 1024 * 1024;
    const struct {
        std::string label;
        std::string head;
    } rows[] = {
        {"a trailer line that never ends",
         chunked_post("/api/action", "2\r\n{}\r\n0\r\nT: ")},
        {"a chunk extension that never ends", chunked_post("/api/action", "2;ext=")},
        {"a header line that never ends", "GET /api/health HTTP/1.1\r\nx-fill: "},
    };
    for (const auto& row : rows) {
        const std::size_t before = resident_kib();
        const std::size_t sent = send_without_end(port, row.head, total);
        const std::size_t after = resident_kib();
        // The server stops reading long before the client runs out of bytes.
        EXPECT_LT(sent, total) << row.label;
        EXPECT_LT(after, before + 32 * 1024) << row.label << ": " << before << " KiB before, "
                                             << after << " KiB after";
        expect_healthy(port, row.label);
    }
}

}  // namespace
}  // namespace veltrano::test
