// The embedded front end: the generated table (order, digests, compressed
// copies, the page's references) and its serving over real HTTP on 127.0.0.1.

#include <array>
#include <set>
#include <string>
#include <vector>

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include "http/page_files.hpp"
#include "http_test_support.hpp"

namespace veltrano::test {
namespace {

// The content type that the 404 and 400 rows of PageRoutesAndPathVariants expect for the server's
// plain-text answers.
constexpr std::string_view plain_text = "text/plain; charset=utf-8";

// Reinterprets the bytes as characters without copying, so the view lives only as long as the
// span's storage, which here is the embedded table or a reply body.
std::string_view text_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Scans the table for an exact, case-sensitive match on a path written without a leading slash,
// such as "index.html", and returns nullptr when nothing matches.
const EmbeddedFile* find_file(std::string_view path) {
    for (const auto& file : embedded_files()) {
        if (file.path == path)
            return &file;
    }
    return nullptr;
}

// The path of the table's file named PREFIX…SUFFIX (the hashed names change
// with every front-end build).
std::string path_like(std::string_view prefix, std::string_view suffix) {
    // Returns the first match in table order, or an empty string when none matches;
    // PageRoutesAndPathVariants asserts that the result is not empty.
    for (const auto& file : embedded_files()) {
        if (file.path.starts_with(prefix) && file.path.ends_with(suffix))
            return std::string(file.path);
    }
    return {};
}

// The values of every src="/…" and href="/…" attribute of an HTML text.
std::vector<std::string> referenced_paths(std::string_view html) {
    std::vector<std::string> paths;
    // Each pattern ends with the leading slash, so the captured value starts after it:
    // href="/mark.svg" yields "mark.svg", which is the table's own form. Only double-quoted
    // attributes preceded by a space are caught, and all src values come before all href values
    // rather than in document order.
    for (const std::string_view attribute : {" src=\"/", " href=\"/"}) {
        // The search resumes one character past the last hit, so every occurrence is visited once.
        for (auto at = html.find(attribute); at != std::string_view::npos;
             at = html.find(attribute, at + 1)) {
            const auto start = at + attribute.size();
            const auto end = html.find('"', start);
            // An attribute whose closing quote is never found is dropped rather than captured to
            // the end of the text.
            if (end != std::string_view::npos)
                paths.emplace_back(html.substr(start, end - start));
        }
    }
    return paths;
}

// The text of every <script> element without a src attribute, in order.
std::vector<std::string_view> inline_scripts(std::string_view html) {
    std::vector<std::string_view> scripts;
    // A script's body is the text between the first '>' after "<script" and the next "</script>".
    for (auto at = html.find("<script"); at != std::string_view::npos;
         at = html.find("<script", at + 1)) {
        const auto tag_end = html.find('>', at);
        const auto close = html.find("</script>", tag_end);
        // A tag or element left open ends the scan, so nothing after it is collected.
        if (tag_end == std::string_view::npos || close == std::string_view::npos)
            break;
        // Only the opening tag is searched for " src=", so a body that happens to contain that
        // text does not hide the script.
        if (html.substr(at, tag_end - at).find(" src=") == std::string_view::npos)
            scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    }
    return scripts;
}

// "'sha256-…'", the policy's source that allows an inline script of `text`.
std::string sha256_source(std::string_view text) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    // Base64 of 32 bytes takes 4 * ceil(32 / 3) = 44 characters; the extra byte holds the NUL that
    // EVP_EncodeBlock writes after them.
    std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> encoded{};
    // n counts the 44 characters without the NUL, so the result is 8 + 44 + 1 = 53 characters
    // long.
    const int n = EVP_EncodeBlock(encoded.data(), digest.data(), SHA256_DIGEST_LENGTH);
    return "'sha256-" +
           std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(n)) +
           "'";
}

// The policy every answer carries: the page's inline scripts, hashed here
// from the page's own text, are allowed and nothing else inline is.
std::string expected_policy() {
    // Builds a space-led source for each inline script of index.html. With one script, script-src
    // reads "'self' 'sha256-…'"; with no index.html in the table it stays just 'self'.
    std::string scripts;
    for (const EmbeddedFile& file : embedded_files()) {
        if (file.path == "index.html") {
            for (const std::string_view script : inline_scripts(text_of(file.data)))
                scripts += " " + sha256_source(script);
        }
    }
    return "default-src 'self'; script-src 'self'" + scripts +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'; "
           "frame-ancestors 'none'";
}

std::optional<std::string> brotli_decoded(std::string_view bytes, std::size_t expected_size) {
    // The buffer holds one byte more than expected, so an output exactly one byte too long still
    // decodes and shows up as a mismatch in the comparison. Anything longer makes the call fail,
    // and the function returns nullopt.
    std::string out(expected_size + 1, '\0');
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                &size, reinterpret_cast<std::uint8_t*>(out.data())) !=
        BROTLI_DECODER_RESULT_SUCCESS)
        return std::nullopt;
    // BrotliDecoderDecompress has overwritten size with the number of bytes it wrote.
    out.resize(size);
    return out;
}

std::optional<std::string> gzip_decoded(std::string_view bytes, std::size_t expected_size) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK)  // gzip framing only
        return std::nullopt;
    // As with brotli, one spare byte lets a slightly long result reach the comparison.
    std::string out(expected_size + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // A single Z_FINISH call is given the whole input and the whole buffer at once.
    const int result = inflate(&z, Z_FINISH);
    // A result counts as whole only if the stream ended and every input byte was used, so bytes
    // trailing the gzip member make it fail.
    const bool whole = result == Z_STREAM_END && z.avail_in == 0;
    // total_out is read before inflateEnd releases the stream.
    out.resize(z.total_out);
    inflateEnd(&z);
    return whole ? std::optional(out) : std::nullopt;
}

// GTEST_SKIP returns from the test body, so every test's assertions below the macro are skipped
// when the table is empty. In fixture tests the fixture's server has already started by the time
// the skip happens.
#define REQUIRE_FRONTEND()        \
    if (embedded_files().empty()) \
    GTEST_SKIP() << "built with VELTRANO_FRONTEND=OFF: the server embeds no front end"

TEST(EmbeddedTable, SortedHashedAndCompressedCopiesMatch) {
    REQUIRE_FRONTEND();
    const auto files = embedded_files();
    const auto pages = page_files();
    // The two tables are parallel: the same length and the same index order, with pages[i].path
    // equal to "/" plus file.path.
    ASSERT_EQ(pages.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& file = files[i];
        SCOPED_TRACE(std::string(file.path));
        if (i > 0) {
            EXPECT_LT(files[i - 1].path, file.path);  // byte order, no duplicates
        }
        // Table paths are relative and use forward slashes only.
        EXPECT_FALSE(file.path.starts_with('/'));
        EXPECT_EQ(file.path.find('\\'), std::string_view::npos);
        EXPECT_FALSE(file.data.empty());
        std::array<std::uint8_t, 32> digest{};
        SHA256(file.data.data(), file.data.size(), digest.data());
        // Comparing the arrays whole checks that the stored hash is the SHA-256 of exactly these
        // bytes.
        EXPECT_EQ(digest, file.hash);
        EXPECT_TRUE(file.last_modified.has_value());

        // The window's copy decompresses to the very same bytes, and the
        // server sends that copy, not a second one.
        EXPECT_EQ(pages[i].path, "/" + std::string(file.path));
        EXPECT_EQ(brotli_decoded(text_of(pages[i].brotli), file.data.size()), text_of(file.data));
        // These bounds allow a compressed copy to be slightly larger than the original for small
        // or incompressible files: up to 16 bytes more for brotli and 32 for gzip.
        EXPECT_LT(pages[i].brotli.size(), file.data.size() + 16);
        // Equal data pointers show that both tables refer to one stored copy.
        EXPECT_EQ(file.brotli.data(), pages[i].brotli.data());
        EXPECT_EQ(file.brotli.size(), pages[i].brotli.size());
        EXPECT_EQ(gzip_decoded(text_of(file.gzip), file.data.size()), text_of(file.data));
        EXPECT_LT(file.gzip.size(), file.data.size() + 32);
    }
}

TEST(EmbeddedTable, PageShellAndItsReferencesArePresent) {
    REQUIRE_FRONTEND();
    const auto* index = find_file("index.html");
    ASSERT_NE(index, nullptr);
    // Every check below searches for an exact substring, so any change to the shell's markup must
    // be mirrored here.
    const std::string html(text_of(index->data));
    EXPECT_TRUE(html.starts_with("<!doctype html>")) << html;
    EXPECT_NE(html.find(R"(<html lang="en">)"), std::string::npos);
    EXPECT_NE(html.find("<title>Veltrano</title>"), std::string::npos);
    EXPECT_NE(html.find(R"(<link rel="icon" type="image/svg+xml" href="/mark.svg" />)"),
              std::string::npos);
    // Never blank: a line in the HTML itself until the screens are mounted.
    EXPECT_NE(
        html.find(R"(<div id="root"><p class="loading-line" role="status">Loading…</p></div>)"),
        std::string::npos);
    ASSERT_NE(find_file("mark.svg"), nullptr);

    // Every script and stylesheet the shell names is in the table under
    // /assets/.
    int assets = 0;
    // Referenced paths come back without the leading slash, so they can be looked up in the table
    // directly.
    for (const auto& path : referenced_paths(html)) {
        EXPECT_NE(find_file(path), nullptr) << path;
        assets += path.starts_with("assets/") ? 1 : 0;
    }
    // Any referenced path counts toward this total if it starts with "assets/".
    EXPECT_GE(assets, 2);  // the entry module and the stylesheet

    // One script is inline: the first recovery, in place before the entry
    // module whose failed load it listens for, and listed by the digest of
    // its very text for the desktop window's policy.
    const auto scripts = inline_scripts(html);
    ASSERT_EQ(scripts.size(), 1U) << html;
    EXPECT_NE(scripts[0].find("The page did not load"), std::string_view::npos);
    // The inline script's text must appear before the first module script tag, so its listener
    // exists before that module starts to load.
    EXPECT_LT(html.find(scripts[0]), html.find(R"(<script type="module")")) << html;
    const auto digests = page_script_digests();
    ASSERT_EQ(digests.size(), 1U);
    EXPECT_EQ(digests[0].page, "/index.html");
    // The published digest list must be exactly the one source computed here from the script's
    // text.
    EXPECT_EQ(std::vector<std::string_view>(digests[0].digests.begin(), digests[0].digests.end()),
              std::vector<std::string_view>{sha256_source(scripts[0])});

    // Lazily loaded modules are imported relative to the entry module, so
    // they live under assets/ too.
    for (const auto& file : embedded_files()) {
        // Every .js and .css file is checked, not just the ones the shell names.
        if (file.path.ends_with(".js") || file.path.ends_with(".css")) {
            EXPECT_TRUE(file.path.starts_with("assets/")) << file.path;
        }
    }
}

// Members are initialized in declaration order: the temporary directory, then a server rooted in
// it, then its port, then the policy. port must stay declared after server. Each test gets a fresh
// server.
class HttpAssetsTest : public ::testing::Test {
  protected:
    TempDir dir;
    TestServer server{dir.path()};
    std::uint16_t port = server.port();

    // Sends no extra headers, so no accept-encoding, and the answers come back uncompressed.
    Reply get(std::string_view target) const { return request(port, bhttp::verb::get, target); }

    const std::string policy = expected_policy();

    // Every answer carries these headers: each of the four set to exactly one value, with exactly
    // one content-type header whose value is checked elsewhere.
    void expect_security_headers(const Reply& reply, std::string_view label) const {
        EXPECT_EQ(reply.values("cache-control"), std::vector<std::string>{"no-store"}) << label;
        EXPECT_EQ(reply.values("referrer-policy"), std::vector<std::string>{"no-referrer"})
            << label;
        EXPECT_EQ(reply.values("x-content-type-options"), std::vector<std::string>{"nosniff"})
            << label;
        EXPECT_EQ(reply.values("content-security-policy"), std::vector<std::string>{policy})
            << label;
        EXPECT_EQ(reply.values("content-type").size(), 1U) << label;
        // Never a validator: the files are fetched whole each time.
        for (const char* absent : {"etag", "last-modified"})
            EXPECT_TRUE(reply.values(absent).empty()) << label << ": " << absent;
    }
    // An answer counts as plain when it has no content-encoding header at all.
    void expect_plain_headers(const Reply& reply, std::string_view label) const {
        expect_security_headers(reply, label);
        EXPECT_TRUE(reply.values("content-encoding").empty()) << label;
    }
};

TEST_F(HttpAssetsTest, ServesEveryFileWithItsTypeAndExactBytes) {
    REQUIRE_FRONTEND();
    // The content-type header is compared whole, so for these four suffixes any parameter such as
    // a charset would fail the check.
    const struct {
        std::string_view suffix;
        std::string_view type;
    } types[] = {
        {".html", "text/html"},
        {".svg", "image/svg+xml"},
        {".js", "text/javascript"},
        {".css", "text/css"},
    };
    std::set<std::string_view> seen;
    for (const auto& file : embedded_files()) {
        const std::string target = "/" + std::string(file.path);
        auto reply = get(target);
        EXPECT_EQ(reply.status, 200U) << target;
        EXPECT_EQ(reply.body, text_of(file.data)) << target;
        for (const auto& row : types) {
            if (file.path.ends_with(row.suffix)) {
                EXPECT_EQ(reply.header("content-type"), row.type) << target;
                seen.insert(row.type);
            }
        }
        expect_plain_headers(reply, target);
    }
    // The set only gains a type when a file with that suffix exists, so this also checks that the
    // build contains all four kinds of file.
    EXPECT_EQ(seen.size(), std::size(types)) << "the build has html, svg, js and css files";
}

// The rows show how a coding is chosen. br wins even though gzip is listed first; q=0 rules br
// out, leaving gzip; both at q=0, or only deflate offered, gives no coding. A missing field and an
// empty one both give no coding.
TEST_F(HttpAssetsTest, EachCodingDecodesToTheSameFile) {
    REQUIRE_FRONTEND();
    const struct {
        std::optional<std::string> accept;
        std::string_view encoding;  // empty: none
    } rows[] = {
        {std::nullopt, ""},
        {"", ""},
        {"gzip, deflate, br, zstd", "br"},
        {"gzip, deflate", "gzip"},
        {"br;q=0, gzip", "gzip"},
        {"br;q=0, gzip;q=0", ""},
        {"deflate", ""},
    };
    // Every file of the table, and the page routes that answer the shell.
    std::vector<std::pair<std::string, const EmbeddedFile*>> targets;
    for (const auto& file : embedded_files())
        targets.emplace_back("/" + std::string(file.path), &file);
    // /phone answers with the shell, so its bodies are compared against index.html.
    targets.emplace_back("/phone", find_file("index.html"));
    for (const auto& [target, file] : targets) {
        for (const auto& row : rows) {
            const std::string label = target + " with " + row.accept.value_or("(no field)");
            Headers headers;
            if (row.accept)
                headers.emplace_back("accept-encoding", *row.accept);
            auto reply = request(port, bhttp::verb::get, target, headers);
            EXPECT_EQ(reply.status, 200U) << label;
            expect_security_headers(reply, label);
            // The cross-origin layer's own names follow the coding's.
            EXPECT_EQ(reply.values("vary"),
                      std::vector<std::string>{"Accept-Encoding, origin, "
                                               "access-control-request-method, "
                                               "access-control-request-headers"})
                << label;
            // The raw body is used for comparison unless a coding was applied, in which case it is
            // decoded first.
            std::optional<std::string> decoded = reply.body;
            if (row.encoding.empty()) {
                EXPECT_TRUE(reply.values("content-encoding").empty()) << label;
            } else {
                EXPECT_EQ(reply.values("content-encoding"),
                          std::vector<std::string>{std::string(row.encoding)})
                    << label;
                // Any coding other than br is taken to be gzip, since those are the only two the
                // rows expect.
                decoded = row.encoding == "br" ? brotli_decoded(reply.body, file->data.size())
                                               : gzip_decoded(reply.body, file->data.size());
            }
            EXPECT_EQ(decoded, text_of(file->data)) << label;
        }
    }
}

TEST_F(HttpAssetsTest, PageRoutesAndPathVariants) {
    REQUIRE_FRONTEND();
    const std::string shell(text_of(find_file("index.html")->data));
    // The hashed stylesheet's path, of the form "assets/index-<hash>.css".
    const std::string css = path_like("assets/index-", ".css");
    ASSERT_FALSE(css.empty());
    const std::string css_body(text_of(find_file(css)->data));
    std::string backslashed = css;
    // Replaces the first '/', the one after "assets", giving "assets%5Cindex-….css", which is
    // expected to serve the same file.
    backslashed.replace(backslashed.find('/'), 1, "%5C");
    std::string escaped_name = css;
    // "assets/" contains no dash, so this escapes the dash in "index-".
    escaped_name.replace(escaped_name.find('-'), 1, "%2D");

    const struct {
        std::string target;
        unsigned status;
        std::string_view type;
        std::string body;
    } rows[] = {
        {"/", 200, "text/html", shell},
        {"/phone", 200, "text/html", shell},
        {"/overlay", 200, "text/html", shell},
        {"/index.html", 200, "text/html", shell},
        // A query string never changes which file is served.
        {"/phone?x=1", 200, "text/html", shell},
        {"/" + css + "?v=2", 200, "text/css", css_body},
        // The backslash sent as %5C is read as a slash; escapes are decoded.
        {"/" + backslashed, 200, "text/css", css_body},
        {"/" + escaped_name, 200, "text/css", css_body},
        {"/mark.svg", 200, "image/svg+xml", std::string(text_of(find_file("mark.svg")->data))},
        // Exact, case-sensitive paths only.
        {"/phone/", 404, plain_text, std::string(asset_not_found_text)},
        {"/overlay/", 404, plain_text, std::string(asset_not_found_text)},
        {"/Index.html", 404, plain_text, std::string(asset_not_found_text)},
        {"/assets", 404, plain_text, std::string(asset_not_found_text)},
        {"/assets/", 404, plain_text, std::string(asset_not_found_text)},
        {"//index.html", 404, plain_text, std::string(asset_not_found_text)},
        {"/assets/../index.html", 404, plain_text, std::string(asset_not_found_text)},
        // Unknown API paths get the lookup's text, not a JSON error.
        {"/api/nothing", 404, plain_text, std::string(asset_not_found_text)},
        {"/api/events/extra", 404, plain_text, std::string(asset_not_found_text)},
        // Escapes that do not decode to UTF-8 are refused before the lookup.
        {"/assets/%FF.css", 400, plain_text, ""},
    };
    for (const auto& row : rows) {
        auto reply = get(row.target);
        EXPECT_EQ(reply.status, row.status) << row.target;
        EXPECT_EQ(reply.header("content-type"), row.type) << row.target;
        // An empty expected body means the body is not checked; this applies only to the 400 row.
        if (!row.body.empty()) {
            EXPECT_EQ(reply.body, row.body) << row.target;
        }
        // Error answers also carry the security headers and no content encoding.
        expect_plain_headers(reply, row.target);
    }
    EXPECT_TRUE(asset_not_found_text.starts_with("Not found."));
}

TEST_F(HttpAssetsTest, ThePageRoutesTakeOnlyGet) {
    REQUIRE_FRONTEND();
    // Each literal is copied into a std::string for the request call.
    for (const std::string target : {"/", "/phone", "/mark.svg"}) {
        auto reply = request(port, bhttp::verb::post, target, {}, std::string("{}"));
        EXPECT_EQ(reply.status, 405U) << target;
        // Only cache-control is checked on the 405 answers.
        EXPECT_EQ(reply.values("cache-control"), std::vector<std::string>{"no-store"}) << target;
    }
}

}  // namespace
}  // namespace veltrano::test
