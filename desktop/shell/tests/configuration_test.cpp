#include "configuration.hpp"

#include <gtest/gtest.h>

#include "page_serving.hpp"

namespace veltrano {
namespace {

TEST(Configuration, HoldsTheBuiltInValues) {
    auto context = build_application_context(builtin_page_file_table());
    ASSERT_TRUE(context.has_value()) << context.error();
    const BuiltinConfiguration& c = context->configuration;
    EXPECT_EQ(c.product_name, "Veltrano");
    EXPECT_EQ(c.version, "0.1.7");
    EXPECT_EQ(c.identifier, "app.veltrano.desktop");
    ASSERT_EQ(c.windows.size(), 1u);
    const WindowSettings& w = main_window(c);
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Veltrano");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.size, (WindowSize{1200, 740}));
    EXPECT_EQ(w.min_size, (WindowSize{960, 620}));
    EXPECT_FALSE(w.devtools);
    EXPECT_FALSE(w.incognito);
    EXPECT_EQ(c.content_security_policy,
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data:; connect-src ipc: http://ipc.localhost http://127.0.0.1:3210");
    EXPECT_EQ(c.dev_url, "http://127.0.0.1:1420/");
    EXPECT_EQ(c.frontend_dist, "../dist");
    EXPECT_EQ(c.bundle_icons,
              (std::vector<std::string>{"icons/icon.ico", "icons/32x32.png", "icons/128x128.png",
                                        "icons/128x128@2x.png"}));
    ASSERT_EQ(c.plugins.size(), 1u);
    const std::string& updater = c.plugins.at("updater");
    EXPECT_TRUE(updater.starts_with("{\"endpoints\":[\"https://")) << updater;
    EXPECT_NE(updater.find("/beta/latest.json\"],\"pubkey\":\""), std::string::npos) << updater;
    EXPECT_TRUE(updater.ends_with(
        "\",\"requireSignedVersion\":true,\"windows\":{\"installMode\":\"passive\"}}"))
        << updater;
    const auto key_start = updater.find("\"pubkey\":\"") + 10;
    EXPECT_EQ(updater.find('"', key_start) - key_start, 152u);

    EXPECT_EQ(context->package.name, "Veltrano");
    EXPECT_EQ(context->package.version, (SemanticVersion{0, 1, 7, "", ""}));
    EXPECT_EQ(context->package.authors, "");
    EXPECT_EQ(context->package.package_name, "veltrano");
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
