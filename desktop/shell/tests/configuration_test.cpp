#include "configuration.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "page_serving.hpp"
#include "update_signature.hpp"
#include "updater.hpp"

namespace veltrano {
namespace {

// The sources of a policy's connect-src directive, in order.
std::vector<std::string> connect_sources(std::string_view policy) {
    std::vector<std::string> sources;
    const std::size_t start = policy.find("connect-src ");
    if (start == std::string_view::npos)
        return sources;
    std::string_view rest = policy.substr(start + 12);
    rest = rest.substr(0, rest.find(';'));
    while (!rest.empty()) {
        const std::size_t end = rest.find(' ');
        if (end != 0)
            sources.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return sources;
}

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

    // The pages reach the network only at the scoring server's port: the
    // policy's connect-src names the bridge and that one origin, nothing else.
    EXPECT_EQ(connect_sources(c.content_security_policy),
              (std::vector<std::string>{"ipc:", "http://ipc.localhost",
                                        fmt::format("http://127.0.0.1:{}", scoring_port)}));
}

// The updater reads the built-in settings as they are: one feed over HTTPS,
// a key it can parse, signed versions only.
TEST(Configuration, TheBuiltInUpdaterSettingsRead) {
    auto context = build_application_context(builtin_page_file_table());
    ASSERT_TRUE(context.has_value()) << context.error();
    ASSERT_EQ(context->configuration.plugins.size(), 1u);
    const std::string& settings = context->configuration.plugins.at("updater");
    const auto config = update::read_updater_config(settings);
    ASSERT_TRUE(config.has_value()) << config.error();
    ASSERT_EQ(config->endpoints.size(), 1u);
    EXPECT_TRUE(config->endpoints[0].starts_with("https://"));
    EXPECT_TRUE(config->endpoints[0].ends_with("/beta/latest.json"));
    EXPECT_TRUE(config->require_signed_version);
    EXPECT_EQ(config->install_mode, "passive");
    EXPECT_TRUE(update::parse_public_key(config->pubkey).has_value());
    EXPECT_TRUE(update::Updater::create(settings, "0.1.7", {}));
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
    // The page's one inline script, its first recovery, is allowed after the
    // shell's own (the server's tests check the digest against its text).
    ASSERT_EQ(table.page_digests.count("/index.html"), 1u);
    const std::vector<std::string>& page_digests = table.page_digests.at("/index.html");
    ASSERT_EQ(page_digests.size(), 1u);
    EXPECT_EQ(page_digests[0].size(), 53u) << page_digests[0];
    const PageAnswer index = serve_page(table, "/", window_content_security_policy());
    ASSERT_EQ(index.status, 200);
    ASSERT_TRUE(index.content_security_policy.has_value());
    std::string expected_scripts = "script-src 'self'";
    for (const std::string& digest : table.global_script_digests)
        expected_scripts += " " + digest;
    expected_scripts += " " + page_digests[0];
    EXPECT_NE(index.content_security_policy->find(expected_scripts + ";"), std::string::npos)
        << *index.content_security_policy;
    EXPECT_NE(index.content_security_policy->find("style-src 'self' 'unsafe-inline';"),
              std::string::npos);
    EXPECT_NE(index.body.find("<div id=\"root\">"), std::string::npos);
}

}  // namespace
}  // namespace veltrano
