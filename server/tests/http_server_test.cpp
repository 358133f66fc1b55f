// The scoring server over real HTTP on 127.0.0.1: the route table, the role
// matrix and its texts, the input refusals, the cross-origin policy and the
// security headers on every kind of answer.

#include <gtest/gtest.h>

#include "http/assets.hpp"
#include "http/page_files.hpp"
#include "http_test_support.hpp"
#include "json/writer.hpp"
#include "store/store.hpp"

namespace veltrano::test {
namespace {

// The policy with the embedded page's inline-script digests (none without
// the front end); the assets tests hash those scripts themselves.
std::string expected_policy() {
    // Each digest is appended with one leading space, so a page with two digests a and b yields
    // "script-src 'self' a b"; with no pages or no digests the directive stays "script-src
    // 'self'".
    std::string scripts;
    for (const PageScriptDigests& page : page_script_digests()) {
        for (const std::string_view digest : page.digests)
            scripts += " " + std::string(digest);
    }
    // The whole policy is compared as one exact string, so the directive order and spacing here
    // must match the server's text character for character.
    return "default-src 'self'; script-src 'self'" + scripts +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'; "
           "frame-ancestors 'none'";
}

// Each header is read through values(), so the check fails both on a wrong value and on a header
// that appears twice or not at all; the label is streamed onto every failure to name the request
// that broke.
void expect_security_headers(const Reply& reply, std::string_view label) {
    // A function-local static is built on the first call and reused by every later call in the
    // test binary.
    static const std::string policy = expected_policy();
    EXPECT_EQ(reply.values("cache-control"), std::vector<std::string>{"no-store"}) << label;
    EXPECT_EQ(reply.values("referrer-policy"), std::vector<std::string>{"no-referrer"}) << label;
    EXPECT_EQ(reply.values("x-content-type-options"), std::vector<std::string>{"nosniff"}) << label;
    EXPECT_EQ(reply.values("content-security-policy"), std::vector<std::string>{policy}) << label;
}

// The doubled braces are fmt escapes for literal braces, so "x" becomes {"error":"x"}; the message
// is inserted as is, so it only suits texts without quotes or backslashes.
std::string error_json(std::string_view message) {
    return fmt::format(R"({{"error":"{}"}})", message);
}

// Members are initialised in declaration order: dir must exist before server is built on its path,
// and port can only be read once server is up.
class HttpServerTest : public ::testing::Test {
  protected:
    TempDir dir;
    TestServer server{dir.path()};
    std::uint16_t port = server.port();

    Reply get(std::string_view target, const Headers& headers = {}) const {
        return request(port, bhttp::verb::get, target, headers);
    }
};

// The health route answers with no authorization header at all and still carries the full set of
// security headers.
TEST_F(HttpServerTest, HealthNeedsNoTokenAndAnswersReady) {
    auto reply = get("/api/health");
    EXPECT_EQ(reply.status, 200U);
    EXPECT_EQ(reply.body, R"({"ready":true})");
    EXPECT_EQ(reply.header("content-type"), "application/json");
    expect_security_headers(reply, "health");
}

// Each row sends one GET and checks the status and, where given, the exact body. The rows cover
// the three tokens, missing and malformed headers, a token in the query (ignored) and the history
// page bound.
TEST_F(HttpServerTest, RoleMatrixOfTheReadEndpoints) {
    const std::string admin = server.admin_token();
    const std::string scorer = server.scorer_token();
    const std::string overlay = server.overlay_token();
    const std::string history_denied = error_json("History is only available on the desktop.");
    const std::string desktop_only = error_json("This control is only available on the desktop.");
    const std::string missing = error_json(missing_token_message);
    const std::string invalid = error_json(invalid_token_message);
    // A table of expected answers; a row with an empty body only pins the status.
    const struct {
        std::string target;
        Headers headers;
        unsigned status;
        std::string body;  // empty: only the status is checked
    } rows[] = {
        {"/api/state", {}, 401, missing},
        {"/api/state", bearer(admin), 200, ""},
        {"/api/state", bearer(scorer), 200, ""},
        {"/api/state", bearer(overlay), 200, ""},
        {"/api/state", bearer("not-a-token"), 401, invalid},
        // The HTTP parser drops a field value's trailing white space, so
        // "Bearer " arrives as "Bearer", which holds no token.
        {"/api/state", bearer(""), 401, missing},
        {"/api/state", {{"authorization", "Bearer \tx"}}, 401, invalid},
        {"/api/state?token=" + scorer, {}, 401, missing},
        {"/api/state", {{"authorization", "Basic " + admin}}, 401, missing},
        {"/api/state", {{"authorization", "bEARER " + admin}}, 200, ""},
        {"/api/admin/config", {}, 401, missing},
        {"/api/admin/config", bearer(admin), 200, ""},
        {"/api/admin/config", bearer(scorer), 403, desktop_only},
        {"/api/admin/config", bearer(overlay), 403, desktop_only},
        {"/api/admin/config", bearer("x"), 401, invalid},
        {"/api/admin/history", {}, 401, missing},
        {"/api/admin/history", bearer(admin), 200, R"({"records":[],"has_more":false})"},
        {"/api/admin/history", bearer(scorer), 403, history_denied},
        {"/api/admin/history", bearer(overlay), 403, history_denied},
        {"/api/admin/history?token=" + admin, {}, 401, missing},
        {"/api/admin/history/abc", {}, 401, missing},
        {"/api/admin/history/abc", bearer(admin), 404,
         error_json("Saved match or fixture was not found.")},
        {"/api/admin/history/abc", bearer(scorer), 403, history_denied},
        {"/api/admin/history/abc", bearer(overlay), 403, history_denied},
        {"/api/admin/history?page=100001", bearer(admin), 400,
         error_json("The history search is too long.")},
        {"/api/admin/history?page=100000", bearer(admin), 200,
         R"({"records":[],"has_more":false})"},
    };
    // Rows are independent requests, so one failing row does not stop the rest from being checked.
    for (const auto& row : rows) {
        auto reply = get(row.target, row.headers);
        // The label shows the first nine characters of the header value, for example "Bearer ab",
        // which is enough to tell the rows apart without printing whole tokens.
        const std::string label =
            row.target + " " +
            (row.headers.empty() ? "<no header>" : row.headers[0].second.substr(0, 9));
        EXPECT_EQ(reply.status, row.status) << label << " " << reply.body;
        if (!row.body.empty()) {
            EXPECT_EQ(reply.body, row.body) << label;
        }
        // The content type is pinned for every refusal and for /api/state; 200 answers of the
        // admin routes are left to their own tests.
        if (row.status != 200 || row.target.starts_with("/api/state")) {
            EXPECT_EQ(reply.header("content-type"), "application/json") << label;
        }
        // Security headers are expected on every row, refusals included.
        expect_security_headers(reply, label);
    }
}

// The answer must equal the store's own snapshot serialised under the store lock, so the route
// adds nothing and drops nothing.
TEST_F(HttpServerTest, StateAnswersTheStoreSnapshot) {
    auto reply = get("/api/state", bearer(server.scorer_token()));
    ASSERT_EQ(reply.status, 200U);
    const std::string stored =
        server.state().store.with([](Store& s) { return snapshot_to_json(s.state); }).value();
    EXPECT_EQ(reply.body, stored);
}

// The pairing info is serialised whole, and its URLs are built from the loopback address and the
// listening port.
TEST_F(HttpServerTest, AdminConfigAnswersThePairingInfo) {
    auto reply = get("/api/admin/config", bearer(server.admin_token()));
    ASSERT_EQ(reply.status, 200U);
    const auto& info = server.server().info();
    EXPECT_EQ(reply.body, json::to_json(info));
    // The port is the one the test server actually bound, so the base URL follows whatever port
    // the fixture got.
    EXPECT_EQ(info.api_base, fmt::format("http://127.0.0.1:{}", port));
    EXPECT_EQ(info.overlay_url,
              fmt::format("http://127.0.0.1:{}/overlay#token={}", port, server.overlay_token()));
    // The body opens with api_base, so that field is written first.
    EXPECT_TRUE(reply.body.starts_with(R"({"api_base":")"));
}

// No token is sent in any row, yet each answer is 400 rather than 401: the query string is parsed
// before authorization is looked at.
TEST_F(HttpServerTest, QueryRefusalsComeBeforeTheToken) {
    const struct {
        std::string target;
        std::string body;
    } rows[] = {
        {"/api/admin/history?page=-1",
         "Failed to deserialize query string: invalid digit found in string"},
        {"/api/admin/history?page=",
         "Failed to deserialize query string: cannot parse integer from empty string"},
        {"/api/admin/history?q=x&q=y", "Failed to deserialize query string: duplicate field `q`"},
        {"/api/events?token=a&token=b",
         "Failed to deserialize query string: duplicate field `token`"},
    };
    // These refusals are plain text, not the JSON error shape used for token and role refusals.
    for (const auto& row : rows) {
        auto reply = get(row.target);
        EXPECT_EQ(reply.status, 400U) << row.target;
        EXPECT_EQ(reply.body, row.body) << row.target;
        EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8") << row.target;
        expect_security_headers(reply, row.target);
    }
    // A path segment whose percent-escape decodes to a lone high byte is refused as 400 with plain
    // text even with a valid admin token.
    auto bad_id = get("/api/admin/history/%FF", bearer(server.admin_token()));
    EXPECT_EQ(bad_id.status, 400U);
    EXPECT_EQ(bad_id.header("content-type"), "text/plain; charset=utf-8");
}

// A trailing slash, an extra segment and a query on an asset path all miss the route table and
// fall through to the asset lookup, which answers 404 here.
TEST_F(HttpServerTest, PageRoutesAndUnknownPathsReachTheAssetLookup) {
    // Paths that no front-end build has; the files that are embedded are
    // served in http_assets_test.cpp.
    for (const std::string target :
         {"/api/nothing", "/api/events/extra", "/phone/", "/api/admin/history/",
          "/api/admin/history/a/b", "/assets/index.css?x=1"}) {
        // Each target gets a plain-text 404 whose body begins with "Not found." and still carries
        // the security headers.
        auto reply = get(target);
        EXPECT_EQ(reply.status, 404U) << target;
        EXPECT_TRUE(reply.body.starts_with("Not found.")) << target;
        EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8") << target;
        expect_security_headers(reply, target);
    }
}

// The admin token is sent so that a 405 cannot be mistaken for an authorization refusal; even an
// unknown /api path answers 405 to POST.
TEST_F(HttpServerTest, WrongMethodIs405) {
    const struct {
        bhttp::verb method;
        std::string target;
    } rows[] = {
        {bhttp::verb::post, "/api/health"},       {bhttp::verb::post, "/api/state"},
        {bhttp::verb::get, "/api/action"},        {bhttp::verb::delete_, "/api/events"},
        {bhttp::verb::post, "/api/unknown"},      {bhttp::verb::put, "/"},
        {bhttp::verb::post, "/api/admin/config"}, {bhttp::verb::post, "/api/admin/history/x"},
    };
    // Each row pairs a known route, or an /api path with no route, with a method it does not
    // accept.
    for (const auto& row : rows) {
        auto reply = request(port, row.method, row.target, bearer(server.admin_token()));
        EXPECT_EQ(reply.status, 405U) << row.target;
        EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8") << row.target;
        expect_security_headers(reply, row.target);
    }
}

// The head of an answer read off the wire: its status and fields.
struct WireHead {
    // The status code parsed from the status line; zero only before parsing.
    unsigned status = 0;
    // Header fields copied from the parser's message base.
    bhttp::fields fields;
    std::string rest;  // every byte after the head
};

// Feeds only the bytes up to and including the first blank line to a parser that expects no body,
// and returns the status, the fields and whatever followed. For "HTTP/1.1 200
// OK\r\n...\r\n\r\nHTTP/1.1 ..." the rest starts at the second status line. It gives nullopt when
// there is no blank line or the head does not parse.
std::optional<WireHead> split_head(const std::string& received) {
    const auto end = received.find("\r\n\r\n");
    if (end == std::string::npos)
        return std::nullopt;
    bhttp::response_parser<bhttp::empty_body> parser;
    parser.skip(true);  // the head of an answer to HEAD: no content follows
    beast::error_code ec;
    // end + 4 covers the four bytes of the blank line, so the parser sees a complete head and
    // nothing after it.
    parser.put(net::buffer(received.data(), end + 4), ec);
    if (ec || !parser.is_header_done())
        return std::nullopt;
    // received.substr(end + 4) keeps every byte after the head, so a stray body would show up in
    // rest.
    return WireHead{parser.get().result_int(), parser.get().base(), received.substr(end + 4)};
}

// An absent field reads as the empty string, so a field missing from both the HEAD and the GET
// answer compares equal.
std::string field_of(const bhttp::fields& fields, bhttp::field name) {
    const auto it = fields.find(name);
    return it == fields.end() ? std::string() : std::string(it->value());
}

// For each target the GET answer is fetched first as the reference. Then a HEAD and a GET are sent
// pipelined on one socket, and the HEAD's head must match the GET's while the next bytes must be
// the health answer.
TEST_F(HttpServerTest, HeadIsAnsweredWithTheHeadOfGetAndNoContent) {
    const std::string admin = "authorization: Bearer " + server.admin_token() + "\r\n";
    const struct {
        std::string target;
        std::string fields;  // extra header lines
    } rows[] = {
        {"/api/health", ""},
        {"/api/state", admin},
        {"/api/state", ""},  // refused: 401
        {"/api/admin/config", admin},
        {"/api/admin/history?page=0", admin},
        {"/", "accept-encoding: gzip, br\r\n"},
        {"/phone", ""},
        {"/api/nothing", ""},    // 404
        {"/api/action", admin},  // the route takes POST only: 405
    };
    for (const auto& row : rows) {
        Headers headers;
        if (!row.fields.empty()) {
            // Each row holds at most one header line of the form "name: value\r\n". For
            // "accept-encoding: gzip, br\r\n" the colon is at 15, the value starts at 17 and has
            // length 27 - 15 - 4 = 8, giving "gzip, br".
            const auto colon = row.fields.find(':');
            headers.emplace_back(row.fields.substr(0, colon),
                                 row.fields.substr(colon + 2, row.fields.size() - colon - 4));
        }
        // The reference answer gives the status, the four compared fields and the body length that
        // the HEAD must announce.
        const Reply got = get(row.target, headers);
        // On one connection: the HEAD, then a GET whose answer must follow
        // the HEAD's head at once.
        const auto received = read_until_closed(
            port, fmt::format("HEAD {} HTTP/1.1\r\nHost: x\r\n{}\r\n"
                              "GET /api/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                              row.target, row.fields));
        // read_until_closed returns nothing if the exchange failed, and the rows after it cannot
        // be judged then.
        ASSERT_TRUE(received) << row.target;
        const auto head = split_head(*received);
        ASSERT_TRUE(head) << row.target << ": " << *received;
        EXPECT_EQ(head->status, got.status) << row.target;
        // Length, type, encoding and Allow must be identical, so HEAD goes through the same
        // routing, negotiation and refusal paths as GET.
        for (const auto name : {bhttp::field::content_length, bhttp::field::content_type,
                                bhttp::field::content_encoding, bhttp::field::allow}) {
            EXPECT_EQ(field_of(head->fields, name), got.header(bhttp::to_string(name)))
                << row.target << " " << bhttp::to_string(name);
        }
        // Content-Length on the HEAD equals the size of the GET body even though no body bytes are
        // sent.
        EXPECT_EQ(field_of(head->fields, bhttp::field::content_length),
                  std::to_string(got.body.size()))
            << row.target;
        // If the HEAD had written any body, these bytes would not start with the next status line;
        // the health body at the end shows the pipelined GET was answered in full.
        EXPECT_TRUE(head->rest.starts_with("HTTP/1.1 200 OK\r\n"))
            << row.target << ": " << head->rest;
        EXPECT_TRUE(head->rest.ends_with(R"({"ready":true})")) << row.target;
    }
}

// A HEAD on the event stream gets the stream's head and nothing more. Refusals, including heads
// refused during parsing for a missing or repeated Host, also end right after their head.
TEST_F(HttpServerTest, HeadOfAnEventStreamAndOfRefusalsEndsWithTheHead) {
    const struct {
        std::string bytes;
        unsigned status;
        std::string content_type;
    } rows[] = {
        {"HEAD /api/events?token=" + server.overlay_token() + " HTTP/1.1\r\nHost: x\r\n\r\n", 200,
         "text/event-stream"},
        {"HEAD /api/events HTTP/1.1\r\nHost: x\r\nauthorization: Bearer " + server.admin_token() +
             "\r\n\r\n",
         200, "text/event-stream"},
        {"HEAD /api/events HTTP/1.1\r\nHost: x\r\n\r\n", 401, "application/json"},
        // Refused while the head is read: no Host.
        {"HEAD /api/health HTTP/1.1\r\n\r\n", 400, "text/plain; charset=utf-8"},
        {"HEAD /api/health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400,
         "text/plain; charset=utf-8"},
    };
    for (const auto& row : rows) {
        // The connection closes after the head: the stream's, or a refusal's.
        auto bytes = row.bytes;
        // The 401 row would otherwise keep the connection open; the field is inserted before the
        // final CRLF, right after the Host line, so read_until_closed can return.
        if (row.status == 401)
            bytes.insert(bytes.size() - 2, "Connection: close\r\n");
        // Reading until close captures every byte the server sent, which is what proves no event
        // or body followed.
        const auto received = read_until_closed(port, bytes);
        ASSERT_TRUE(received) << row.bytes;
        const auto head = split_head(*received);
        ASSERT_TRUE(head) << row.bytes << ": " << *received;
        EXPECT_EQ(head->status, row.status) << row.bytes;
        EXPECT_EQ(field_of(head->fields, bhttp::field::content_type), row.content_type)
            << row.bytes;
        // An empty rest proves that nothing, not even a first event, came after the head.
        EXPECT_EQ(head->rest, "") << row.bytes;
    }
}

// An HTTP/1.0 request carrying Expect: 100-continue with its body already attached gets only the
// final answer.
TEST_F(HttpServerTest, AnHttp10ExpectationIsIgnored) {
    const std::string body = action_body(0, R"({"type":"set_overlay_size","size_percent":80})", 1);
    const auto received = read_until_closed(
        port, fmt::format("POST /api/action HTTP/1.0\r\ncontent-type: application/json\r\n"
                          "authorization: Bearer {}\r\nexpect: 100-continue\r\n"
                          "content-length: {}\r\n\r\n{}",
                          server.admin_token(), body.size(), body));
    ASSERT_TRUE(received);
    // No interim answer: the final one comes first.
    EXPECT_TRUE(received->starts_with("HTTP/1.1 200 OK\r\n")) << *received;
    // No " 100 " appears anywhere, so no interim status line was written before or after the final
    // one.
    EXPECT_EQ(received->find(" 100 "), std::string::npos) << *received;
}

// The page's own status is measured first, because "/" answers differently depending on whether
// the front end was built in.
TEST_F(HttpServerTest, AbsoluteFormTargetsAndUnknownMethods) {
    // The authority in an absolute-form target is dropped and only its path and query are routed;
    // a bare authority routes like "/".
    const unsigned page_status = get("/").status;
    const struct {
        std::string line;  // the request line
        unsigned status;
    } rows[] = {
        {"GET http://127.0.0.1/api/health HTTP/1.1", 200},
        {"GET HTTP://localhost:3210/api/health?x=1 HTTP/1.1", 200},
        {"GET https://[::1]:3210/api/health HTTP/1.1", 200},
        {"GET http://x HTTP/1.1", page_status},
        {"GET http://x?a=b HTTP/1.1", page_status},
        {"GET http://x/api/nothing HTTP/1.1", 404},
        {"POST http://x/api/health HTTP/1.1", 405},
        {"GET http://user@x/api/health HTTP/1.1", 400},
        {"GET http://user:pw@x/ HTTP/1.1", 400},
        {"GET ftp://x/api/health HTTP/1.1", 400},
        {"GET http:///api/health HTTP/1.1", 400},
        {"GET http://?a=b HTTP/1.1", 400},
        {"GET http:/x/api/health HTTP/1.1", 400},
        {"GET api/health HTTP/1.1", 400},
        {"CONNECT 127.0.0.1:443 HTTP/1.1", 501},
        {"get /api/health HTTP/1.1", 501},
        {"Get /api/health HTTP/1.1", 501},
        {"TRACE / HTTP/1.1", 501},
        {"PROPFIND /api/state HTTP/1.1", 501},
        {"DELETE /api/events HTTP/1.1", 405},
        {"PATCH /api/state HTTP/1.1", 405},
    };
    // Each request line gets a Host and Connection: close, so only the target or method decides
    // the answer.
    for (const auto& row : rows) {
        auto reply =
            raw_request(port, row.line + "\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(reply.status, row.status) << row.line;
        // The health body is checked only on rows that route to health, not on absolute forms that
        // reach the page.
        if (row.status == 200 && row.line.find("health") != std::string::npos) {
            EXPECT_EQ(reply.body, R"({"ready":true})") << row.line;
        }
        // Malformed targets, including user info, other schemes, an empty authority and a relative
        // path, share one fixed plain body.
        if (row.status == 400) {
            EXPECT_EQ(reply.body, "Bad request") << row.line;
        }
        // Methods outside the known set, and known names in the wrong case, get 501 with the
        // security headers still attached.
        if (row.status == 501) {
            EXPECT_EQ(reply.body, "Not Implemented") << row.line;
            expect_security_headers(reply, row.line);
        }
    }
}

// A preflight is always answered 200; only an origin from the fixed list gets allow headers back,
// and each allowed origin is echoed exactly rather than as a wildcard.
TEST_F(HttpServerTest, PreflightAllowsExactlyTheFiveOrigins) {
    const struct {
        std::string origin;
        bool allowed;
    } rows[] = {
        {"http://127.0.0.1:1420", true},      {"http://localhost:1420", true},
        {"veltrano://localhost", true},       {"http://veltrano.localhost", true},
        {"https://veltrano.localhost", true}, {"http://localhost:1421", false},
        {"http://evil.example", false},       {"https://localhost:1420", false},
        {"http://127.0.0.1:3210", false},     {"null", false},
    };
    // The preflight asks for POST with both authorization and content-type, the pair an action
    // request needs.
    for (const auto& row : rows) {
        auto reply = request(port, bhttp::verb::options, "/api/action",
                             {{"origin", row.origin},
                              {"access-control-request-method", "POST"},
                              {"access-control-request-headers", "authorization,content-type"}});
        // A refused origin is not told so by status; it simply gets no allow-origin header.
        EXPECT_EQ(reply.status, 200U) << row.origin;
        if (row.allowed) {
            EXPECT_EQ(reply.header("access-control-allow-origin"), row.origin);
            EXPECT_EQ(reply.header("access-control-allow-methods"), "GET,POST");
            EXPECT_EQ(reply.header("access-control-allow-headers"), "authorization,content-type");
        } else {
            EXPECT_TRUE(reply.values("access-control-allow-origin").empty()) << row.origin;
        }
        // Neither credentials nor a cache lifetime are granted, whether the origin is allowed or
        // not.
        EXPECT_TRUE(reply.values("access-control-allow-credentials").empty());
        EXPECT_TRUE(reply.values("access-control-max-age").empty());
        expect_security_headers(reply, row.origin);
    }
    // An ordinary answer names an allowed origin too, and only that.
    auto allowed = get("/api/health", {{"origin", "http://localhost:1420"}});
    EXPECT_EQ(allowed.header("access-control-allow-origin"), "http://localhost:1420");
    auto refused = get("/api/health", {{"origin", "http://evil.example"}});
    EXPECT_TRUE(refused.values("access-control-allow-origin").empty());
}

// The rows show the order of the body checks: content type first (a 40000-byte text/plain body is
// 415, not 413), then size, then JSON syntax, then field deserialization. No token is sent, yet
// none of them is 401.
TEST_F(HttpServerTest, ActionBodyRefusalsInOrderWithTheirTexts) {
    const std::string good = action_body(0, R"({"type":"claim"})", 1);
    const struct {
        std::optional<std::string> content_type;
        std::string body;
        unsigned status;
        std::string text_prefix;
    } rows[] = {
        {std::nullopt, good, 415, "Expected request with `Content-Type: application/json`"},
        {"text/plain", good, 415, "Expected request with `Content-Type: application/json`"},
        {"text/plain", std::string(40000, 'x'), 415,
         "Expected request with `Content-Type: application/json`"},
        {"application/json", std::string(32769, ' '), 413,
         "Failed to buffer the request body: length limit exceeded"},
        {"application/json", "{", 400, "Failed to parse the request body as JSON: "},
        {"application/json", "not json", 400, "Failed to parse the request body as JSON: "},
        {"application/json", "{} x", 400, "Failed to parse the request body as JSON: "},
        {"application/json", "{}", 422,
         "Failed to deserialize the JSON body into the target type: missing field `id`"},
        {"application/json",
         R"({"id":"a","revision":0,"client_id":"b","client_name":"c","command":{"type":"fly"}})",
         422, "Failed to deserialize the JSON body into the target type: "},
        {"application/json; charset=utf-8",
         R"({"id":"a","id":"b","revision":0,"client_id":"b","client_name":"c","command":{"type":"claim"}})",
         422, "Failed to deserialize the JSON body into the target type: duplicate field `id`"},
    };
    // A charset parameter on application/json is accepted, as the duplicate-field row shows, and
    // the refusal there comes from the repeated key.
    for (const auto& row : rows) {
        Headers headers;  // no token: refusals of the body come first
        if (row.content_type)
            headers.emplace_back("content-type", *row.content_type);
        auto reply = request(port, bhttp::verb::post, "/api/action", headers, row.body);
        const std::string label =
            row.content_type.value_or("<none>") + " " + row.body.substr(0, 20);
        EXPECT_EQ(reply.status, row.status) << label << " " << reply.body;
        EXPECT_TRUE(reply.body.starts_with(row.text_prefix)) << label << ": " << reply.body;
        EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8") << label;
        expect_security_headers(reply, label);
    }
}

// The limit is 32768 body bytes: a body of exactly that size is read whole, and one of 32769 is
// refused.
TEST_F(HttpServerTest, BodyLimitIs32768Bytes) {
    // A request padded with white space to the limit is read; one byte more is not.
    std::string at_limit = action_body(0, R"({"type":"claim"})", 1);
    // Trailing spaces are JSON white space, so the padded body still parses.
    at_limit.resize(32768, ' ');
    auto read = post_json(port, at_limit);
    EXPECT_EQ(read.status, 401U) << read.body;  // read whole, then refused for having no token
    EXPECT_EQ(read.body, error_json(missing_token_message));

    // One byte over gives 32769 bytes.
    std::string over = at_limit + " ";
    // The admin token does not help: the size refusal comes before authorization.
    auto refused = post_json(port, over, bearer(server.admin_token()));
    EXPECT_EQ(refused.status, 413U);
    EXPECT_EQ(refused.body, "Failed to buffer the request body: length limit exceeded");
    expect_security_headers(refused, "413");

    // The same limit holds for a chunked body, whose length is not announced.
    auto chunked = [&](const std::string& body) {
        // The body is sent as chunks of at most 10000 bytes, so 32768 bytes go out as sizes 2710,
        // 2710, 2710 and ad0 in hex.
        std::string text = fmt::format(
            "POST /api/action HTTP/1.1\r\nHost: 127.0.0.1\r\ncontent-type: application/json\r\n"
            "transfer-encoding: chunked\r\n\r\n");
        for (std::size_t at = 0; at < body.size(); at += 10000) {
            const auto piece = body.substr(at, 10000);
            text += fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
        }
        // The zero-size chunk and the final CRLF end the chunked body.
        return text + "0\r\n\r\n";
    };
    // Without a Content-Length the server still counts bytes as they arrive, so the same
    // 401-versus-413 split holds.
    EXPECT_EQ(raw_request(port, chunked(at_limit)).status, 401U);
    EXPECT_EQ(raw_request(port, chunked(over)).status, 413U);
}

// An overlay token may read but not post actions, and the refused action leaves the revision at 0.
TEST_F(HttpServerTest, OverlayCannotAct) {
    auto reply =
        post_json(port, action_body(0, R"({"type":"claim"})", 1), bearer(server.overlay_token()));
    EXPECT_EQ(reply.status, 403U);
    EXPECT_EQ(reply.body, error_json("The overlay is read-only."));
    EXPECT_EQ(revision_of(get("/api/state", bearer(server.admin_token())).body), 0U);
}

// The first action moves the revision from 0 to 1. Resending it returns the same snapshot, reusing
// its identifier with a different command is 400, and a request built on revision 0 after that is
// 409 with nothing changed.
TEST_F(HttpServerTest, ActionRoundTripStaleRevisionAndReplay) {
    const auto admin = bearer(server.admin_token());
    const std::string first = action_body(0, new_match_command(), 1);
    auto applied = post_json(port, first, admin);
    ASSERT_EQ(applied.status, 200U) << applied.body;
    EXPECT_EQ(revision_of(applied.body), 1U);
    // A successful action answers with the same snapshot that /api/state serves afterwards.
    EXPECT_EQ(applied.body, get("/api/state", admin).body);

    // The identical request again: the same snapshot, nothing applied twice.
    auto replay = post_json(port, first, admin);
    EXPECT_EQ(replay.status, 200U);
    EXPECT_EQ(replay.body, applied.body);

    // This request keeps the first request's identifier with a different command, so it is refused
    // rather than replayed.
    auto reused = post_json(port, action_body(1, R"({"type":"claim"})", 1), admin);
    EXPECT_EQ(reused.status, 400U);
    EXPECT_EQ(reused.body, error_json("This request identifier has already been used."));

    // This request carries revision 0 although the store is at 1, so it is refused as stale.
    auto stale = post_json(port, action_body(0, R"({"type":"claim"})", 2), admin);
    EXPECT_EQ(stale.status, 409U);
    EXPECT_EQ(
        stale.body,
        error_json("The match changed on another device. Check the current score and try again."));
    // The stale request changed nothing: the revision is still 1.
    EXPECT_EQ(revision_of(get("/api/state", admin).body), 1U);

    // A phone may act too; a bad identifier is the store's 400.
    auto phone = post_json(
        port,
        action_body(1, R"({"type":"claim"})", 3, "22222222-2222-4222-8222-222222222222", "Phone"),
        bearer(server.scorer_token()));
    EXPECT_EQ(phone.status, 409U) << phone.body;  // the desktop holds control
    // The request is refused with the store's 400 text, and nothing is applied.
    auto bad_id = post_json(port, action_body(1, R"({"type":"release"})", 4, "not-a-uuid"), admin);
    EXPECT_EQ(bad_id.status, 400U);
    EXPECT_EQ(bad_id.body, error_json("Invalid scoring device or request identifier."));
}

// Both requests are written in one go, and the two answers are read in turn from one buffer that
// keeps any bytes of the second answer left over from the first read.
TEST_F(HttpServerTest, ConnectionIsReusedForSeveralRequests) {
    const std::string two = fmt::format(
        "GET /api/health HTTP/1.1\r\nHost: x\r\n\r\nGET /api/state HTTP/1.1\r\nHost: x\r\n"
        "authorization: Bearer {}\r\nconnection: close\r\n\r\n",
        server.admin_token());
    net::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    net::write(socket, net::buffer(two));
    beast::flat_buffer buffer;
    bhttp::response<bhttp::string_body> first;
    bhttp::response<bhttp::string_body> second;
    bhttp::read(socket, buffer, first);
    bhttp::read(socket, buffer, second);
    EXPECT_EQ(first.body(), R"({"ready":true})");
    EXPECT_EQ(second.result_int(), 200U);
    // The second answer comes from the same connection and shows revision 0, since nothing has
    // acted yet.
    EXPECT_EQ(revision_of(second.body()), 0U);
}

// Three actions go over one socket, each raising the revision by one; every answer must keep the
// connection alive for the next write.
TEST_F(HttpServerTest, ActionsShareOneKeptAliveConnection) {
    net::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    beast::flat_buffer buffer;
    for (int i = 0; i < 3; ++i) {
        // In Beast, version 11 means HTTP/1.1, where keep-alive is the default.
        bhttp::request<bhttp::string_body> req{bhttp::verb::post, "/api/action", 11};
        req.set(bhttp::field::host, "127.0.0.1");
        req.set(bhttp::field::authorization, "Bearer " + server.admin_token());
        req.set(bhttp::field::content_type, "application/json");
        req.body() = action_body(
            static_cast<std::uint64_t>(i),
            fmt::format(R"({{"type":"set_overlay_size","size_percent":{}}})", 60 + i), i + 1);
        // prepare_payload sets Content-Length from the body, which the server needs in order to
        // know where the request ends.
        req.prepare_payload();
        bhttp::write(socket, req);
        bhttp::response<bhttp::string_body> res;
        bhttp::read(socket, buffer, res);
        ASSERT_EQ(res.result_int(), 200U) << res.body();
        EXPECT_TRUE(res.keep_alive());
        // Loop pass i sends revision i and expects i + 1 back, so the three passes give 1, 2 and
        // 3.
        EXPECT_EQ(revision_of(res.body()), static_cast<std::uint64_t>(i + 1));
    }
}

// Only the head is sent at first; the body goes out after the interim 100 arrives, so the server
// must send it without waiting for content.
TEST_F(HttpServerTest, ExpectContinueIsAnsweredBeforeTheBody) {
    net::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    // A blocked read fails after 5 s instead of hanging the test.
    const timeval limit{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string body = action_body(0, R"({"type":"set_overlay_size","size_percent":80})", 1);
    net::write(socket,
               net::buffer(fmt::format(
                   "POST /api/action HTTP/1.1\r\nHost: x\r\ncontent-type: application/json\r\n"
                   "authorization: Bearer {}\r\nexpect: 100-continue\r\ncontent-length: {}\r\n\r\n",
                   server.admin_token(), body.size())));
    beast::flat_buffer buffer;
    bhttp::response<bhttp::empty_body> interim;
    // Without an interim answer this read would hit the five-second limit and fail instead of
    // blocking forever.
    bhttp::read(socket, buffer, interim);
    EXPECT_EQ(interim.result_int(), 100U);
    net::write(socket, net::buffer(body));
    bhttp::response<bhttp::string_body> final_answer;
    bhttp::read(socket, buffer, final_answer);
    EXPECT_EQ(final_answer.result_int(), 200U) << final_answer.body();
    // The body sent after the interim answer is applied, moving the revision to 1.
    EXPECT_EQ(revision_of(final_answer.body()), 1U);
}

// Each row sends only a head announcing 32000 bytes with Expect: 100-continue; the final refusal
// must come without the body, so auth and role checks run before any 100 is sent.
TEST_F(HttpServerTest, ExpectContinueIsNotSentToARequestThatWillBeRefused) {
    const std::string scorer = server.scorer_token();
    const std::string overlay = server.overlay_token();
    const struct {
        std::string target;
        std::string authorization;  // empty: none
        unsigned status;
        std::string body;
    } rows[] = {
        {"/api/action", "", 401, error_json(missing_token_message)},
        {"/api/action", "Bearer not-a-token", 401, error_json(invalid_token_message)},
        {"/api/action", "Bearer " + overlay, 403, error_json("The overlay is read-only.")},
        {"/api/obs/command", "", 401, error_json(missing_token_message)},
        {"/api/obs/command", "Bearer " + scorer, 403,
         error_json("This control is only available on the desktop.")},
    };
    for (const auto& row : rows) {
        // The label joins the target and the authorization text so failing rows can be told apart.
        const std::string label = row.target + " " + row.authorization;
        // The head alone: a client that expects 100 Continue waits for it.
        auto reply = raw_request(
            port, fmt::format("POST {} HTTP/1.1\r\nHost: x\r\ncontent-type: application/json\r\n"
                              "{}expect: 100-continue\r\ncontent-length: 32000\r\n\r\n",
                              row.target,
                              row.authorization.empty()
                                  ? std::string()
                                  : "authorization: " + row.authorization + "\r\n"));
        // The final status arrives straight away; a 100 at this point would stand where the final
        // status is expected.
        EXPECT_EQ(reply.status, row.status) << label;
        EXPECT_EQ(reply.body, row.body) << label;
        expect_security_headers(reply, label);
    }
    // Nothing was applied.
    EXPECT_EQ(revision_of(get("/api/state", bearer(scorer)).body), 0U);
}

// An HTTP/1.1 request must carry exactly one Host, compared case-insensitively, with a well-formed
// authority. An empty Host is accepted, and HTTP/1.0 may omit Host but may still not repeat it.
TEST_F(HttpServerTest, AnHttp11RequestNamesItsHostExactlyOnce) {
    const struct {
        std::string head;  // the request line and fields, without the blank line
        unsigned status;
    } rows[] = {
        {"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:3210", 200},
        {"GET /api/health HTTP/1.1\r\nHost: localhost", 200},
        {"GET /api/health HTTP/1.1\r\nHost: [::1]:3210", 200},
        {"GET /api/health HTTP/1.1\r\nHost: ex%41mple.org", 200},
        {"GET /api/health HTTP/1.1\r\nHost:", 200},  // a target without an authority
        {"GET /api/health HTTP/1.0", 200},           // HTTP/1.0 may leave it out
        {"GET /api/health HTTP/1.1", 400},
        {"GET /api/health HTTP/1.1\r\nHost: a\r\nHost: a", 400},
        {"GET /api/health HTTP/1.1\r\nHost: a\r\nhost: b", 400},
        {"GET /api/health HTTP/1.0\r\nHost: a\r\nHost: b", 400},
        {"GET /api/health HTTP/1.1\r\nHost: a b", 400},
        {"GET /api/health HTTP/1.1\r\nHost: a/b", 400},
        {"GET /api/health HTTP/1.1\r\nHost: user@a", 400},
        {"GET /api/health HTTP/1.1\r\nHost: a:port", 400},
        {"GET /api/health HTTP/1.1\r\nHost: a%zz", 400},
        {"GET /api/health HTTP/1.1\r\nHost: [::1", 400},
        {"GET /api/health HTTP/1.1\r\nHost: []", 400},
    };
    // Connection: close ends each exchange after one answer.
    for (const auto& row : rows) {
        auto reply = raw_request(port, row.head + "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(reply.status, row.status) << row.head;
        // Every Host refusal shares the fixed plain body and still carries the security headers.
        if (row.status == 400) {
            EXPECT_EQ(reply.body, "Bad request") << row.head;
            expect_security_headers(reply, row.head);
        }
    }
}

// A header value holding a byte above 0x7F is treated as no authorization at all, so the answer is
// "missing" rather than "invalid".
TEST_F(HttpServerTest, AuthorizationHeaderWithHighByteCountsAsNone) {
    auto reply = raw_request(port, fmt::format("GET /api/state HTTP/1.1\r\nHost: x\r\n"
                                               "authorization: Bearer {}\x80\r\n\r\n",
                                               server.admin_token()));
    EXPECT_EQ(reply.status, 401U);
    EXPECT_EQ(reply.body, error_json(missing_token_message));
    // Only the first authorization header counts.
    auto second_ignored = request(
        port, bhttp::verb::get, "/api/state",
        {{"authorization", "Basic x"}, {"authorization", "Bearer " + server.admin_token()}});
    EXPECT_EQ(second_ignored.status, 401U);
}

// A 20000-byte field pushes the head past the server's header limit, which is answered 431 with
// the security headers.
TEST_F(HttpServerTest, OversizedHeaderAndStalledRequestsAreCut) {
    auto huge = raw_request(port, "GET /api/health HTTP/1.1\r\nHost: x\r\nx-fill: " +
                                      std::string(20000, 'a') + "\r\n\r\n");
    EXPECT_EQ(huge.status, 431U);
    expect_security_headers(huge, "431");
    // A request that never finishes its header is dropped after the read time-out.
    EXPECT_TRUE(closed_after(port, "GET /api/health HTTP/1.1\r\nHost:", 5s));
}

// A fault inside the store lock leaves the store unavailable. Every store-backed route then
// answers 500 before checking the token, health and pages keep working, pairing info disappears,
// and an open event stream ends with a revocation.
TEST_F(HttpServerTest, UnavailableStoreAnswers500ButHealthAndPagesStay) {
    // The stream is opened before the fault, so its ending can be observed afterwards.
    EventReader desktop(port, "/api/events", bearer(server.admin_token()));
    ASSERT_EQ(desktop.head().status, 200U);
    // The first event on a fresh stream is the current state.
    ASSERT_EQ(desktop.next()->name, "state");

    // Code that throws while it holds the store lock leaves the store unavailable.
    auto failed =
        server.state().store.with([](Store&) -> int { throw std::runtime_error("fault"); });
    // The failure comes back as an error value carrying the unavailable message rather than as an
    // exception.
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, store_unavailable_message);

    const std::string unavailable = error_json(store_unavailable_message);
    const auto admin = bearer(server.admin_token());
    // Each store-backed route gives the same JSON 500 text.
    for (const std::string target : {"/api/state", "/api/admin/config", "/api/admin/history",
                                     "/api/admin/history/x", "/api/events"}) {
        auto reply = get(target, admin);
        EXPECT_EQ(reply.status, 500U) << target;
        EXPECT_EQ(reply.body, unavailable) << target;
        expect_security_headers(reply, target);
    }
    // The store's availability is checked before the token.
    EXPECT_EQ(get("/api/state").status, 500U);
    // An action is refused with the same 500 before any body field is applied.
    auto action = post_json(port, action_body(0, R"({"type":"claim"})", 1), admin);
    EXPECT_EQ(action.status, 500U);
    EXPECT_EQ(action.body, unavailable);
    // Health does not consult the store, so it still answers 200.
    EXPECT_EQ(get("/api/health").status, 200U);
    // The page route still answers (404 in a build without the front end).
    EXPECT_EQ(get("/phone").status, embedded_files().empty() ? 404U : 200U);
    // With the store gone, no pairing info is available.
    EXPECT_FALSE(server.server().pairing_info());

    // An open stream ends as if its token had been revoked.
    std::optional<Event> event;
    // Other events may come first, so events are read until pairing_revoked turns up or the stream
    // runs out.
    do {
        event = desktop.next();
    } while (event && event->name != "pairing_revoked");
    ASSERT_TRUE(event);
    // After the revocation no further event arrives and the stream reports that it has ended.
    EXPECT_FALSE(desktop.next());
    EXPECT_TRUE(desktop.ended());
}

}  // namespace
}  // namespace veltrano::test
