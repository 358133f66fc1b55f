#include "configuration.hpp"

#include <gtest/gtest.h>

#include "page_serving.hpp"

namespace veltrano {
namespace {

// The rules the built-in values must keep, not the values themselves: a new
// version or window size needs no change here.
TEST(Configuration, TheBuiltInPartsAgree) {
    auto context = build_application_context(builtin_page_file_table());
    ASSERT_TRUE(context.has_value()) << context.error();
    const BuiltinConfiguration& c = context->configuration;
    // The package is the product at the version the configuration names.
    EXPECT_EQ(context->package.name, c.product_name);
    EXPECT_EQ(parse_semantic_version(c.version), context->package.version) << c.version;

    // One window, "main", the one the commands' window rules name, titled
    // with the product; its minimum size fits in its size.
    ASSERT_EQ(c.windows.size(), 1u);
    const WindowSettings& w = main_window(c);
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, c.product_name);
    ASSERT_TRUE(w.min_size.has_value());
    EXPECT_LE(w.min_size->width, w.size.width);
    EXPECT_LE(w.min_size->height, w.size.height);
    EXPECT_GT(w.min_size->width, 0);
    EXPECT_GT(w.min_size->height, 0);
    // No developer tools, and the page's storage (its pairing) persists.
    EXPECT_FALSE(w.devtools);
    EXPECT_FALSE(w.incognito);

    // The pages reach the network only at the scoring server's port.
    EXPECT_EQ(c.content_security_policy, window_content_security_policy(scoring_port));

    // The updater: one feed over HTTPS, a minisign key, signed versions only.
    ASSERT_EQ(c.plugins.size(), 1u);
    const std::string& updater = c.plugins.at("updater");
    EXPECT_TRUE(updater.starts_with("{\"endpoints\":[\"https://")) << updater;
    EXPECT_NE(updater.find("/beta/latest.json\"],\"pubkey\":\""), std::string::npos) << updater;
    EXPECT_NE(updater.find("\"requireSignedVersion\":true"), std::string::npos) << updater;
    const auto key_start = updater.find("\"pubkey\":\"") + 10;
    EXPECT_EQ(updater.find('"', key_start) - key_start, 152u);
}

TEST(Configuration, PolicyNamesTheServerPort) {
    EXPECT_TRUE(window_content_security_policy(41234).ends_with(
        "connect-src ipc: http://ipc.localhost http://127.0.0.1:41234"));
}

struct VersionCase {
    const char* text;
    std::optional<SemanticVersion> expected;
};

class SemanticVersionParse : public testing::TestWithParam<VersionCase> {};

TEST_P(SemanticVersionParse, ReadsOnlyStrictVersions) {
    EXPECT_EQ(parse_semantic_version(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SemanticVersionParse,
    testing::Values(VersionCase{"0.1.7", SemanticVersion{0, 1, 7, "", ""}},
                    VersionCase{"10.20.30-beta.1+build5",
                                SemanticVersion{10, 20, 30, "beta.1", "build5"}},
                    VersionCase{"1.2", std::nullopt}, VersionCase{"01.2.3", std::nullopt},
                    VersionCase{"1.2.3.4", std::nullopt}, VersionCase{"1.2.x", std::nullopt},
                    VersionCase{"1.2.3-", std::nullopt}, VersionCase{"", std::nullopt},
                    VersionCase{"1.2.99999999999", std::nullopt}));

TEST(Configuration, PageTableCarriesTheShellDigests) {
    const PageFileTable table = builtin_page_file_table();
    ASSERT_EQ(table.global_script_digests.size(), 4u);
    for (const std::string& digest : table.global_script_digests) {
        EXPECT_EQ(digest.size(), 53u) << digest;
        EXPECT_TRUE(digest.starts_with("'sha256-") && digest.ends_with("'")) << digest;
    }
    if (table.files.empty())
        GTEST_SKIP() << "built without the front end";
    ASSERT_EQ(table.page_digests.count("/index.html"), 1u);
    EXPECT_TRUE(table.page_digests.at("/index.html").empty());
    const PageAnswer index = serve_page(table, "/", window_content_security_policy());
    ASSERT_EQ(index.status, 200);
    ASSERT_TRUE(index.content_security_policy.has_value());
    std::string expected_scripts = "script-src 'self'";
    for (const std::string& digest : table.global_script_digests)
        expected_scripts += " " + digest;
    EXPECT_NE(index.content_security_policy->find(expected_scripts + ";"), std::string::npos)
        << *index.content_security_policy;
    EXPECT_NE(index.content_security_policy->find("style-src 'self' 'unsafe-inline';"),
              std::string::npos);
    EXPECT_NE(index.body.find("<div id=\"root\">"), std::string::npos);
}

}  // namespace
}  // namespace veltrano
