/*
 * Serves pages from a table of Brotli-compressed files. Each stored file is its own path
 * compressed, so a decompressed body names the file that was picked. The tests cover the lookup:
 * exact files, extensionless .html pages, folder index pages, and the root index as the fallback.
 * HTML answers carry a Content-Security-Policy whose script-src gains the table's global digests
 * and then the page's own. A table without an index finds only exact files. brotli_decompress is
 * also checked on its own for its size limit and truncated input.
 */
#include "page_serving.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace veltrano {
namespace {

std::vector<std::uint8_t> compress(std::string_view text) {
    // The buffer is Brotli's worst-case size plus 64 bytes of slack. `size` goes in as the
    // capacity and comes back as the bytes written, so the resize trims to the real stream.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

// A small page table: the stored bytes are the file's own path, compressed.
class PageTable : public testing::Test {
  protected:
    void SetUp() override {
        // storage_ owns the compressed bytes. The second list names the paths in the same order,
        // so index i pairs each path with its bytes.
        for (const char* path :
             {"/about.html", "/assets/app.js", "/docs/index.html", "/index.html", "/mark.svg"}) {
            storage_.push_back(compress(path));
        }
        const char* paths[] = {"/about.html", "/assets/app.js", "/docs/index.html", "/index.html",
                               "/mark.svg"};
        for (std::size_t i = 0; i < storage_.size(); ++i)
            files_.push_back({paths[i], storage_[i]});
        table_.files = files_;
        // The global digests are added to every HTML page's script-src. about.html adds one more,
        // and index.html has an entry with no digests.
        table_.global_script_digests = {"'sha256-A'", "'sha256-B'"};
        table_.page_digests["/about.html"] = {"'sha256-C'"};
        table_.page_digests["/index.html"] = {};
    }

    std::vector<std::vector<std::uint8_t>> storage_;
    std::vector<PageFile> files_;
    PageFileTable table_;
};

TEST_F(PageTable, FallsBackToTheIndex) {
    // Exact files win. "/about" finds about.html, and "/docs" with or without a slash finds its
    // index.html. Unknown routes and missing assets fall back to /index.html, and the lookup is
    // case-sensitive.
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/phone", "/index.html"},
        {"/overlay", "/index.html"},
        {"/about", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/assets/app.js", "/assets/app.js"},
        {"/assets/missing.js", "/index.html"},
        {"/ASSETS/app.js", "/index.html"},
    };
    for (const auto& [path, expected] : cases) {
        const PageFile* file = find_page_file(table_, path);
        ASSERT_NE(file, nullptr) << path;
        EXPECT_EQ(file->path, expected) << path;
        const PageAnswer answer = serve_page(table_, path, "script-src 'self'; style-src 'self'");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, expected) << path;  // decompressed
    }
}

TEST_F(PageTable, HtmlPagesCarryThePolicyWithTheirDigests) {
    const std::string policy = "default-src 'self'; script-src 'self'; img-src 'self' data:";
    const PageAnswer index = serve_page(table_, "/", policy);
    EXPECT_EQ(index.content_type, "text/html");
    // The digests are appended inside script-src, after 'self', and the other directives are left
    // as given.
    EXPECT_EQ(index.content_security_policy,
              "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'; img-src 'self' data:");
    const PageAnswer about = serve_page(table_, "/about", policy);
    EXPECT_EQ(about.content_security_policy,
              "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B' 'sha256-C'; "
              "img-src 'self' data:");
    const PageAnswer script = serve_page(table_, "/assets/app.js", policy);
    // Non-HTML files get no policy at all.
    EXPECT_FALSE(script.content_security_policy.has_value());
    EXPECT_NE(script.content_type.find("javascript"), std::string::npos);
    EXPECT_EQ(serve_page(table_, "/mark.svg", policy).content_type, "image/svg+xml");
}

TEST_F(PageTable, WithoutAnIndexOnlyExactFilesAreFound) {
    // Index 3 is /index.html. Without it "/" finds nothing and an unknown route answers 404, while
    // "/about" still resolves to about.html.
    files_.erase(files_.begin() + 3);
    table_.files = files_;
    EXPECT_EQ(find_page_file(table_, "/"), nullptr);
    EXPECT_EQ(serve_page(table_, "/phone", "").status, 404);
    EXPECT_EQ(serve_page(table_, "/about", "").status, 200);
}

TEST(BrotliDecompress, RefusesDamagedAndOversizedStreams) {
    const auto good = compress(std::string(1000, 'x'));
    EXPECT_EQ(brotli_decompress(good), std::string(1000, 'x'));
    // A limit of 999 bytes is below the 1000 the stream expands to, so the stream is refused
    // rather than cut short.
    EXPECT_FALSE(brotli_decompress(good, 999).has_value());
    auto damaged = good;
    // Half a valid stream is incomplete and must be refused.
    damaged.resize(damaged.size() / 2);
    EXPECT_FALSE(brotli_decompress(damaged).has_value());
}

}  // namespace
}  // namespace veltrano
