/*
 * Tests the updater's version ordering, its refusal of unusable settings, and http_get against the
 * loopback HTTPS test server. Version rows expect -1, 0 or 1, or nullopt for text that is not a
 * usable version. Settings rows expect Updater::create to fail with an exact message. The client
 * fixture makes a CA and a certificate for one host, starts the server, and fills a TransportSeam
 * with the CA file and a mapping that sends that host's port 443 to the server's loopback port.
 */
#include "updater.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "held_sockets.hpp"
#include "temp_folder.hpp"
#include "update_test_support.hpp"

namespace veltrano::update {
namespace {

namespace fs = std::filesystem;

TEST(CompareVersions, FollowsSemanticVersionPrecedence) {
    struct Row {
        const char* a;
        const char* b;
        std::optional<int> order;
    };
    // From the rows: a pre-release orders below its release; numeric identifiers compare as
    // numbers, so beta.2 comes before beta.10; fewer identifiers order first; an alphanumeric
    // identifier ranks above a numeric one; and build metadata after "+" is ignored. A leading
    // "v", two components, a slash, an empty identifier or a leading zero make the text unusable.
    const Row rows[] = {
        {"0.1.8", "0.1.7", 1},
        {"0.1.7", "0.1.7", 0},
        {"0.1.6", "0.1.7", -1},
        {"0.2.0", "0.1.17", 1},
        {"0.1.10", "0.1.9", 1},
        {"1.0.0", "0.99.99", 1},
        {"0.1.8-beta.1", "0.1.7", 1},
        {"0.1.7-beta.1", "0.1.7", -1},
        {"0.1.7-beta.2", "0.1.7-beta.10", -1},
        {"0.1.7-beta", "0.1.7-beta.1", -1},
        {"0.1.7-alpha", "0.1.7-1", 1},
        {"0.1.7+build.5", "0.1.7", 0},
        {"v0.1.8", "0.1.7", std::nullopt},
        {"0.1", "0.1.7", std::nullopt},
        {"0.1.8-beta/../x", "0.1.7", std::nullopt},
        {"0.1.8-beta..1", "0.1.7", std::nullopt},
        {"01.1.8", "0.1.7", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        // An expected nullopt means compare_versions must refuse the pair.
        EXPECT_EQ(compare_versions(row.a, row.b), row.order);
    }
}

TEST(UpdaterConfig, AnUnusableConfigurationIsRefusedWithItsReason) {
    veltrano::test_support::TempFolder folder("veltrano-updater");
    test_support::Minisign minisign(folder.path());
    ASSERT_TRUE(minisign.make_key("release"));
    const std::string key = minisign.public_key("release");
    struct Row {
        std::string json;
        const char* error;
    };
    // Rows: settings without pubkey, where the parser's message carries the position; a plain-http
    // endpoint; an empty endpoint list; and a key that fails base64, whose message comes from
    // parse_public_key.
    const Row rows[] = {
        {R"({"endpoints":["https://u.example/beta/latest.json"]})",
         "The updater settings are not valid: missing field `pubkey` at line 1 column 52"},
        {R"({"endpoints":["http://u.example/beta/latest.json"],"pubkey":")" + key + "\"}",
         "The update endpoint http://u.example/beta/latest.json does not use HTTPS."},
        {R"({"endpoints":[],"pubkey":")" + key + "\"}", "The updater has no update endpoint."},
        {R"({"endpoints":["https://u.example/beta/latest.json"],"pubkey":"abc"})",
         "The update public key is not valid base64."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        const auto updater = Updater::create(row.json, "0.1.7", {});
        ASSERT_FALSE(updater.has_value());
        EXPECT_EQ(updater.error(), row.error);
    }
}

// The client against an HTTPS server of the test's own, its host names
// mapped to 127.0.0.1 and its CA handed in through the seam.
class UpdateClientTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(
            test_support::make_test_certificates(folder_.path(), {"releases.veltrano.app"}));
        server_ = std::make_unique<test_support::HttpsServer>(folder_.path());
        // The CA file lets the client trust the server's certificate, whose name remains
        // releases.veltrano.app.
        transport_.ca_file = folder_ / "ca.pem";
        // Names the host and port the client asks for, then the loopback address and port it
        // should reach instead.
        transport_.connect_to = {
            fmt::format("releases.veltrano.app:443:127.0.0.1:{}", server_->port())};
    }

    veltrano::test_support::TempFolder folder_{"veltrano-client"};
    std::unique_ptr<test_support::HttpsServer> server_;
    TransportSeam transport_;
};

TEST_F(UpdateClientTest, AnswersStatusAndBodyAndSendsTheAcceptHeader) {
    server_->route("/a", [] { return test_support::Reply{200, {}, "hello", false, 1024, {}}; });
    // The second value is the body cap in bytes, as the cap test's message shows; "hello" fits
    // well within 100.
    const auto answer = http_get("https://releases.veltrano.app/a", "application/octet-stream",
                                 {std::chrono::seconds(20), 100}, transport_);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(std::string(answer->body.begin(), answer->body.end()), "hello");
    EXPECT_EQ(server_->last_accept("/a"), "application/octet-stream");
}

TEST_F(UpdateClientTest, ItsConnectionIsNotInheritedByPrograms) {
    server_->route("/a", [] { return test_support::Reply{200, {}, "hello", false, 1024, {}}; });
    std::vector<veltrano::test_support::HeldSocket> seen;
    // The progress callback runs while the connection is open, so its descriptor can be found
    // among the process's TCP sockets by the server's port.
    const auto answer =
        http_get("https://releases.veltrano.app/a", "application/octet-stream",
                 {std::chrono::seconds(20), 100}, transport_,
                 [&](std::size_t, std::optional<std::uint64_t>) {
                     for (const auto& socket : veltrano::test_support::held_tcp_sockets()) {
                         if (socket.peer_port == server_->port())
                             seen.push_back(socket);
                     }
                 });
    ASSERT_TRUE(answer.has_value()) << answer.error();
    ASSERT_FALSE(seen.empty());
    // Every matching descriptor must be close-on-exec, so programs started by the process do not
    // inherit the connection.
    for (const auto& socket : seen)
        EXPECT_TRUE(socket.close_on_exec) << "descriptor " << socket.fd;
}

TEST_F(UpdateClientTest, ARedirectIsAnsweredNotFollowed) {
    server_->route("/a", [] {
        return test_support::Reply{
            302, {{"Location", "https://releases.veltrano.app/b"}}, "", false, 1024, {}};
    });
    const auto answer = http_get("https://releases.veltrano.app/a", "application/json",
                                 {std::chrono::seconds(20), 100}, transport_);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The 302 itself is the answer, and /b was never requested, so the redirect was not followed.
    EXPECT_EQ(answer->status, 302);
    EXPECT_EQ(server_->hits("/b"), 0);
}

TEST_F(UpdateClientTest, TheBodyCapStopsLargeAnswersWithOrWithoutALength) {
    const std::string body(5000, 'x');
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with a length");
        server_->route("/big",
                       [&] { return test_support::Reply{200, {}, body, chunked, 1000, {}}; });
        std::size_t reported = 0;
        // The cap of 4999 is one byte under the 5000-byte body, tried once with a Content-Length
        // and once chunked, where the size is known only while reading.
        const auto answer =
            http_get("https://releases.veltrano.app/big", "application/octet-stream",
                     {std::chrono::seconds(20), 4999}, transport_,
                     [&](std::size_t length, std::optional<std::uint64_t>) { reported += length; });
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), "The answer is larger than the allowed 4999 bytes.");
        // Less than the whole body was reported, so reading stopped early.
        EXPECT_LT(reported, body.size());
    }
}

TEST_F(UpdateClientTest, TransportSecurityHolds) {
    server_->route("/a", [] { return test_support::Reply{200, {}, "hello", false, 1024, {}}; });
    // Without the test CA the server's certificate is not trusted.
    TransportSeam untrusted = transport_;
    // Without the test CA, the server's certificate does not verify, and the error must say so.
    untrusted.ca_file.reset();
    auto answer = http_get("https://releases.veltrano.app/a", "application/json",
                           {std::chrono::seconds(20), 100}, untrusted);
    ASSERT_FALSE(answer.has_value());
    EXPECT_NE(answer.error().find("certificate"), std::string::npos) << answer.error();

    // A host name the certificate does not name.
    TransportSeam other_name = transport_;
    // Reaches the same server, but under a name its certificate does not carry.
    other_name.connect_to = {fmt::format("other.veltrano.app:443:127.0.0.1:{}", server_->port())};
    answer = http_get("https://other.veltrano.app/a", "application/json",
                      {std::chrono::seconds(20), 100}, other_name);
    ASSERT_FALSE(answer.has_value());

    // Plain HTTP is never spoken.
    answer = http_get(fmt::format("http://127.0.0.1:{}/a", server_->port()), "application/json",
                      {std::chrono::seconds(20), 100}, transport_);
    ASSERT_FALSE(answer.has_value());
    // None of the three attempts got as far as sending a request, so /a has no hits.
    EXPECT_EQ(server_->hits("/a"), 0);
}

}  // namespace
}  // namespace veltrano::update
