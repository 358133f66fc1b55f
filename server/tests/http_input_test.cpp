// The pure parts of the HTTP layer: reading queries, paths and content
// types, routing, media types, and the role decision from token and peer.

#include <gtest/gtest.h>

#include "http/assets.hpp"
#include "http/auth.hpp"
#include "http/pairing.hpp"
#include "http/request_input.hpp"
#include "http/routes.hpp"

namespace veltrano {
namespace {

// The rows show that type and subtype match without regard to case and that parameters after ';'
// are ignored. A "+json" suffix is accepted. "text/json" and "application/jsonx" are refused, so
// the whole subtype must match and a prefix is not enough.
TEST(JsonContentType, AcceptsJsonAndPlusJsonOnly) {
    const struct {
        std::optional<std::string_view> value;
        bool accepted;
    } rows[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"Application/JSON", true},
        {"application/vnd.api+json", true},
        {"application/problem+json;x=y", true},
        {std::nullopt, false},
        {"", false},
        {"text/plain", false},
        {"text/json", false},
        {"application/jsonx", false},
        {"application/x-www-form-urlencoded", false},
        {"application", false},
    };
    for (const auto& row : rows) {
        // value_or gives a readable label for the row with no header at all.
        EXPECT_EQ(is_json_content_type(row.value), row.accepted) << row.value.value_or("<none>");
    }
}

// The rows show that an empty query means page 0 and no q, and that a single leading '+' or an
// encoded %2B before the digits is accepted. The largest 64-bit value is accepted. In q a '+'
// decodes to a space, a bare "q" gives an empty string, and an invalid byte becomes U+FFFD.
// Unknown keys and empty pairs between '&'s are skipped.
TEST(HistoryQueryReader, ReadsPageAndSearch) {
    const struct {
        std::string_view query;
        std::uint64_t page;
        std::optional<std::string> q;
    } rows[] = {
        {"", 0, std::nullopt},
        {"page=2", 2, std::nullopt},
        {"page=+1", 1, std::nullopt},
        {"page=%2B3", 3, std::nullopt},
        {"page=18446744073709551615", 18446744073709551615ULL, std::nullopt},
        {"q=a+b", 0, "a b"},
        {"q=50%25&page=4", 4, "50%"},
        {"q", 0, ""},
        {"page=1&sort=asc", 1, std::nullopt},
        {"q=%FF", 0, "\xEF\xBF\xBD"},
        {"&&q=x&&", 0, "x"},
    };
    for (const auto& row : rows) {
        auto read = read_history_query(row.query);
        // ASSERT ends the test at the first refused row, since reading `page` or `q` from a failed
        // result would be invalid.
        ASSERT_TRUE(read) << row.query << ": " << read.error();
        EXPECT_EQ(read->page, row.page) << row.query;
        EXPECT_EQ(read->q, row.q) << row.query;
    }
}

// A value that is empty, signed negative, a lone or doubled '+', followed by junk, or one above
// the 64-bit maximum is refused. So is any repeated field. Each reason comes after a fixed prefix.
TEST(HistoryQueryReader, RefusesBadPagesAndDuplicates) {
    const struct {
        std::string_view query;
        std::string_view reason;
    } rows[] = {
        {"page=", "cannot parse integer from empty string"},
        {"page", "cannot parse integer from empty string"},
        {"page=-1", "invalid digit found in string"},
        {"page=+", "invalid digit found in string"},
        {"page=1x", "invalid digit found in string"},
        {"page=++1", "invalid digit found in string"},
        {"page=18446744073709551616", "number too large to fit in target type"},
        {"q=x&q=y", "duplicate field `q`"},
        {"page=1&page=2", "duplicate field `page`"},
    };
    for (const auto& row : rows) {
        auto read = read_history_query(row.query);
        ASSERT_FALSE(read) << row.query;
        EXPECT_EQ(read.error(), "Failed to deserialize query string: " + std::string(row.reason))
            << row.query;
    }
}

TEST(EventsQueryReader, TokenOnceOrRefused) {
    // An empty token gives an empty string, while an absent token gives nullopt; a repeated token
    // is refused outright.
    EXPECT_EQ(read_events_query("token=abc")->token, "abc");
    EXPECT_EQ(read_events_query("token=")->token, "");
    EXPECT_EQ(read_events_query("other=1")->token, std::nullopt);
    EXPECT_EQ(read_events_query("token=a%2Db&x=1")->token, "a-b");
    auto twice = read_events_query("token=a&token=b");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "Failed to deserialize query string: duplicate field `token`");
}

// '+' stays '+' in a path, unlike in a query. A '%' without two hex digits is kept as text.
// Decoded bytes must form valid UTF-8, so a lone 0xFF, a cut-off sequence or an encoded surrogate
// is refused.
TEST(PathText, DecodesEscapesAndRefusesBadUtf8) {
    EXPECT_EQ(read_path_text("assets%5Cindex.css").value(), "assets\\index.css");
    EXPECT_EQ(read_path_text("a%20b+c").value(), "a b+c");
    EXPECT_EQ(read_path_text("100%").value(), "100%");
    EXPECT_EQ(read_path_text("%C3%A9").value(), "\xC3\xA9");
    EXPECT_FALSE(read_path_text("%FF"));
    EXPECT_FALSE(read_path_text("%C3"));
    EXPECT_FALSE(read_path_text("%ED%A0%80"));  // a surrogate
}

// Exact paths map to fixed routes. history_record captures a single non-empty segment. A trailing
// slash, an empty segment or extra segments fall through to `asset`, whose capture is the path
// without its leading slash. "*" matches no route at all.
TEST(Routes, MatchTheTable) {
    const struct {
        std::string_view path;
        RouteId id;
        bhttp::verb method;
        std::string_view capture;
    } rows[] = {
        {"/api/health", RouteId::health, bhttp::verb::get, ""},
        {"/api/state", RouteId::state, bhttp::verb::get, ""},
        {"/api/events", RouteId::events, bhttp::verb::get, ""},
        {"/api/action", RouteId::action, bhttp::verb::post, ""},
        {"/api/admin/config", RouteId::admin_config, bhttp::verb::get, ""},
        {"/api/admin/history", RouteId::history, bhttp::verb::get, ""},
        {"/api/admin/history/abc", RouteId::history_record, bhttp::verb::get, "abc"},
        {"/api/admin/history/", RouteId::asset, bhttp::verb::get, "api/admin/history/"},
        {"/api/admin/history/a/b", RouteId::asset, bhttp::verb::get, "api/admin/history/a/b"},
        {"/", RouteId::index, bhttp::verb::get, ""},
        {"/phone", RouteId::index, bhttp::verb::get, ""},
        {"/overlay", RouteId::index, bhttp::verb::get, ""},
        {"/phone/", RouteId::asset, bhttp::verb::get, "phone/"},
        {"/api/events/extra", RouteId::asset, bhttp::verb::get, "api/events/extra"},
        {"/mark.svg", RouteId::asset, bhttp::verb::get, "mark.svg"},
    };
    for (const auto& row : rows) {
        auto route = match_route(row.path);
        ASSERT_TRUE(route) << row.path;
        EXPECT_EQ(route->id, row.id) << row.path;
        EXPECT_EQ(route->method, row.method) << row.path;
        EXPECT_EQ(route->capture, row.capture) << row.path;
    }
    EXPECT_FALSE(match_route("*"));
}

// Only the text after the last dot in the last path segment counts, compared without case. No
// extension, a name that only starts with a dot, a dot only in a directory name, or an unknown
// extension all give octet-stream.
TEST(MediaTypes, ByLastExtensionIgnoringCase) {
    const struct {
        std::string_view path;
        std::string_view type;
    } rows[] = {
        {"index.html", "text/html"},
        {"mark.svg", "image/svg+xml"},
        {"assets/index-BeLxguVr.js", "text/javascript"},
        {"assets/index-BzOh27gt.CSS", "text/css"},
        {"README", "application/octet-stream"},
        {".hidden", "application/octet-stream"},
        {"a.b/noext", "application/octet-stream"},
        {"file.unknownext", "application/octet-stream"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(media_type_for(row.path), row.type) << row.path;
}

TEST(EmbeddedAssets, ServesExactSortedMatches) {
    static constexpr std::uint8_t css[] = {'b', '{', '}'};
    static constexpr std::uint8_t html[] = {'<', 'p', '>'};
    // The table is listed in path order. In each entry the fifth field holds the plain bytes; in
    // the later test the sixth is the copy sent as br and the seventh the copy sent as gzip.
    const EmbeddedFile table[] = {
        {"assets/x.css", std::nullopt, std::nullopt, {}, css, {}, {}},
        {"index.html", std::nullopt, std::nullopt, {}, html, {}, {}},
    };
    const struct {
        std::string_view path;
        unsigned status;
        std::string_view type;
        std::string_view body;
    } rows[] = {
        {"index.html", 200, "text/html", "<p>"},
        {"assets/x.css", 200, "text/css", "b{}"},
        {"assets\\x.css", 200, "text/css", "b{}"},
        {"Index.html", 404, "text/plain; charset=utf-8", asset_not_found_text},
        {"assets/", 404, "text/plain; charset=utf-8", asset_not_found_text},
        {"zzz", 404, "text/plain; charset=utf-8", asset_not_found_text},
    };
    for (const auto& row : rows) {
        auto res = serve_embedded_asset(table, row.path);
        EXPECT_EQ(res.result_int(), row.status) << row.path;
        EXPECT_EQ(res[bhttp::field::content_type], row.type) << row.path;
        EXPECT_EQ(res.body(), row.body) << row.path;
    }
    EXPECT_TRUE(std::string_view(asset_not_found_text).starts_with("Not found."));
}

TEST(EmbeddedAssets, ChoosesTheContentCodingTheRequestAccepts) {
    using enum ContentCoding;
    // The two columns differ only when a brotli copy is missing. "*;q=0.5, br;q=0" gives gzip even
    // though identity is also at 0.5 through "*", so on equal weight a compressed copy is chosen
    // over the plain one. In "gzip;q=0.5, identity;q=1" the higher weight wins and the plain bytes
    // go out.
    const struct {
        std::optional<std::string_view> header;
        ContentCoding both_held;  // a brotli and a gzip copy exist
        ContentCoding gzip_only;  // only a gzip copy exists
    } rows[] = {
        // No field, or an empty one: the plain bytes.
        {std::nullopt, identity, identity},
        {"", identity, identity},
        {" , ,", identity, identity},
        // What browsers send over plain HTTP and over HTTPS.
        {"gzip, deflate", gzip, gzip},
        {"gzip, deflate, br, zstd", br, gzip},
        {"br", br, identity},
        {"BR", br, identity},
        {"x-gzip", gzip, gzip},
        {"deflate, compress", identity, identity},
        // Weights: the highest wins; brotli first on a tie.
        {"gzip;q=1.0, br;q=0.5", gzip, gzip},
        {"br;q=0.8, gzip;q=0.8", br, gzip},
        {"br ; q=0.5 , gzip ; Q=0.4", br, gzip},
        {"gzip;q=0.5, identity;q=1", identity, identity},
        // q=0 refuses a coding, however it is written.
        {"br;q=0, gzip", gzip, gzip},
        {"br;q=0.000, gzip;q=0.0", identity, identity},
        {"gzip;q=0", identity, identity},
        // "*" stands for every coding not named, the plain bytes included.
        {"*", br, gzip},
        {"*;q=0.5, br;q=0", gzip, gzip},
        {"*;q=0, gzip;q=0.1", gzip, gzip},
        {"identity;q=0, gzip", gzip, gzip},
        // Nothing acceptable: the plain bytes rather than no page.
        {"identity;q=0", identity, identity},
        {"*;q=0", identity, identity},
        // A weight that is not one says nothing about its coding.
        {"br;q=2, gzip", gzip, gzip},
        {"br;q=0.5x, gzip", gzip, gzip},
        {"br;q=1.001, gzip", gzip, gzip},
        {"br;q=0.1234", identity, identity},
        {"br;q=", identity, identity},
        // Other parameters are ignored.
        {"br;level=5", br, identity},
    };
    for (const auto& row : rows) {
        const std::string label(row.header.value_or("(none)"));
        // The second and third arguments say whether a brotli and a gzip copy exist. With neither
        // copy, the last call expects identity for every header.
        EXPECT_EQ(choose_coding(row.header, true, true), row.both_held) << label;
        EXPECT_EQ(choose_coding(row.header, false, true), row.gzip_only) << label;
        EXPECT_EQ(choose_coding(row.header, false, false), identity) << label;
    }
}

TEST(EmbeddedAssets, SendsTheCompressedCopyWithItsCoding) {
    static constexpr std::uint8_t js[] = {'a', ';'};
    static constexpr std::uint8_t js_br[] = {'B'};
    static constexpr std::uint8_t js_gz[] = {'G'};
    static constexpr std::uint8_t svg[] = {'<', 's', '>'};
    const EmbeddedFile table[] = {
        {"assets/x.js", std::nullopt, std::nullopt, {}, js, js_br, js_gz},
        {"mark.svg", std::nullopt, std::nullopt, {}, svg, {}, {}},
    };
    const struct {
        std::string_view path;
        std::optional<std::string_view> accept;
        std::string_view body;
        std::string_view encoding;  // empty: none
    } rows[] = {
        {"assets/x.js", "gzip, deflate, br", "B", "br"},
        {"assets/x.js", "gzip, deflate", "G", "gzip"},
        {"assets/x.js", std::nullopt, "a;", ""},
        {"mark.svg", "gzip, br", "<s>", ""},
    };
    // Vary is expected even for mark.svg, which has no compressed copy. Content-Length is expected
    // to match the bytes actually sent, not the plain file's size.
    for (const auto& row : rows) {
        const std::string label =
            std::string(row.path) + " " + std::string(row.accept.value_or(""));
        auto res = serve_embedded_asset(table, row.path, row.accept);
        EXPECT_EQ(res.result_int(), 200U) << label;
        EXPECT_EQ(res.body(), row.body) << label;
        EXPECT_EQ(res[bhttp::field::content_encoding], row.encoding) << label;
        EXPECT_EQ(res[bhttp::field::vary], "Accept-Encoding") << label;
        EXPECT_EQ(res[bhttp::field::content_length], std::to_string(row.body.size())) << label;
    }
    // A missing file gives 404 with no Content-Encoding, even when brotli is accepted.
    auto missing = serve_embedded_asset(table, "nothing.js", "br");
    EXPECT_EQ(missing.result_int(), 404U);
    EXPECT_EQ(missing[bhttp::field::content_encoding], "");
}

// The rows show that the scheme is matched without case and needs exactly one space after it.
// Everything after that space is the token, including further spaces and a tab. A tab as the
// separator is refused, and so are bytes of 0x80 and up, DEL and a newline.
TEST(BearerToken, SchemeInAnyCaseThenOneSpaceAndVisibleAscii) {
    const struct {
        std::string_view header;
        std::optional<std::string_view> token;
    } rows[] = {
        {"Bearer abc", "abc"},           {"Bearer ", ""},
        {"Bearer  abc ", " abc "},       {"Bearer a\tb", "a\tb"},
        {"bearer abc", "abc"},           {"BEARER abc", "abc"},
        {"bEaReR abc", "abc"},           {"Bearer\tabc", std::nullopt},
        {"Bearerabc", std::nullopt},     {"Bearers abc", std::nullopt},
        {"Bearer", std::nullopt},        {"Basic abc", std::nullopt},
        {"Bearer ab\x80", std::nullopt}, {"Bearer ab\x7f", std::nullopt},
        {"Bearer a\nb", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(bearer_token(row.header), row.token) << row.header;
}

TEST(TokensEqual, ByteForByte) {
    EXPECT_TRUE(tokens_equal("abc", "abc"));
    EXPECT_TRUE(tokens_equal("", ""));
    EXPECT_FALSE(tokens_equal("abd", "abc"));
    EXPECT_FALSE(tokens_equal("ab", "abc"));
    EXPECT_FALSE(tokens_equal("abcd", "abc"));
    EXPECT_FALSE(tokens_equal("", "abc"));
    // The explicit length keeps the trailing NUL, so the lengths differ and the tokens are not
    // equal.
    EXPECT_FALSE(tokens_equal(std::string_view("abc\0", 4), "abc"));
}

TEST(Authorize, RoleFromTokenAndPeer) {
    const AccessTokens tokens{"admin-token", "scorer-token", "overlay-token"};
    // make_address takes IPv4 or IPv6 text, so the same column can hold "::1".
    const auto v4 = [](const char* text) { return boost::asio::ip::make_address(text); };
    const struct {
        std::optional<std::string_view> header;
        std::optional<std::string_view> query;
        const char* peer;
        std::optional<ClientRole> role;
        std::string_view error;
    } rows[] = {
        {"Bearer admin-token", std::nullopt, "127.0.0.1", ClientRole::desktop, ""},
        {"Bearer admin-token", std::nullopt, "127.0.0.2", ClientRole::desktop, ""},
        {"Bearer admin-token", std::nullopt, "127.255.255.254", ClientRole::desktop, ""},
        {"Bearer admin-token", std::nullopt, "::1", ClientRole::desktop, ""},
        {"Bearer admin-token", std::nullopt, "192.168.1.10", std::nullopt, invalid_token_message},
        {"Bearer admin-token", std::nullopt, "10.0.0.7", std::nullopt, invalid_token_message},
        {"Bearer admin-token", std::nullopt, "::ffff:127.0.0.1", std::nullopt,
         invalid_token_message},
        {"Bearer scorer-token", std::nullopt, "192.168.1.10", ClientRole::scorer, ""},
        {"Bearer overlay-token", std::nullopt, "10.1.2.3", ClientRole::overlay, ""},
        {"Bearer ", std::nullopt, "127.0.0.1", std::nullopt, invalid_token_message},
        {"Bearer nope", std::nullopt, "127.0.0.1", std::nullopt, invalid_token_message},
        {std::nullopt, std::nullopt, "127.0.0.1", std::nullopt, missing_token_message},
        {"bearer admin-token", std::nullopt, "127.0.0.1", ClientRole::desktop, ""},
        {"bearer admin-token", "scorer-token", "127.0.0.1", ClientRole::desktop, ""},
        {"Basic admin-token", std::nullopt, "127.0.0.1", std::nullopt, missing_token_message},
        {"Basic admin-token", "scorer-token", "127.0.0.1", ClientRole::scorer, ""},
        {std::nullopt, "overlay-token", "127.0.0.1", ClientRole::overlay, ""},
        {std::nullopt, "", "127.0.0.1", std::nullopt, invalid_token_message},
        // A usable header token wins even when it matches nothing.
        {"Bearer wrong", "scorer-token", "127.0.0.1", std::nullopt, invalid_token_message},
        {"Bearer scorer-token\x80", "overlay-token", "127.0.0.1", ClientRole::overlay, ""},
    };
    for (const auto& row : rows) {
        auto decided = authorize(tokens, row.header, row.query, v4(row.peer));
        const std::string label = std::string(row.header.value_or("<none>")) + " from " + row.peer;
        if (row.role) {
            ASSERT_TRUE(decided) << label << ": " << decided.error().message;
            EXPECT_EQ(*decided, *row.role) << label;
        } else {
            ASSERT_FALSE(decided) << label;
            EXPECT_EQ(decided.error().status, 401U) << label;
            EXPECT_EQ(decided.error().message, row.error) << label;
        }
    }
}

TEST(LanAddresses, PrivateAndLinkLocalSortedAsTextOnce) {
    using A = std::array<std::uint8_t, 4>;
    const std::vector<A> addresses{
        {192, 168, 1, 20}, {10, 0, 0, 7},      {127, 0, 0, 1},  {8, 8, 8, 8},    {100, 64, 0, 1},
        {10, 10, 0, 2},    {10, 2, 0, 1},      {172, 15, 0, 1}, {172, 32, 0, 1}, {172, 16, 0, 1},
        {172, 31, 255, 1}, {169, 254, 10, 20}, {10, 0, 0, 7},   {0, 0, 0, 0},    {172, 20, 0, 5},
    };
    EXPECT_EQ(
        lan_ipv4_text(addresses),
        (std::vector<std::string>{"10.0.0.7", "10.10.0.2", "10.2.0.1", "169.254.10.20",
                                  "172.16.0.1", "172.20.0.5", "172.31.255.1", "192.168.1.20"}));
    // With no qualifying address the result is empty.
    EXPECT_TRUE(
        lan_ipv4_text(std::vector<A>{{127, 0, 0, 1}, {100, 64, 3, 4}, {1, 2, 3, 4}}).empty());
}

}  // namespace
}  // namespace veltrano
