/*
 * Checks the manifest that pins the bundled OBS build. The embedded text must parse to
 * managed_obs_version(), a Linux archive name built from that version, and a lowercase hex digest.
 * parse_manifest must accept an object or a three-element array and reject anything else with a
 * located error. It also pins how a dotted version packs into one integer and where that version's
 * runtime folder lives.
 */
#include "managed_obs_manifest.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace veltrano {
namespace {

// True only for exactly 64 characters, all drawn from 0-9 and a-f, so uppercase hex fails.
bool is_lower_hex_digest(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(ManagedObsManifest, TheEmbeddedManifestPinsTheShippedBuild) {
    auto manifest = parse_manifest(runtime_manifest_text());
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, managed_obs_version());
    EXPECT_EQ(manifest->archive, "OBS-Studio-" + manifest->version + "-Linux-x86_64.zip");
    EXPECT_TRUE(is_lower_hex_digest(manifest->sha256)) << manifest->sha256;
    // Pretty-printed with one key per line, ending in a line feed.
    EXPECT_EQ(runtime_manifest_text().substr(0, 4), "{\n  ");
    EXPECT_EQ(runtime_manifest_text().back(), '\n');
}

TEST(ManagedObsManifest, ReadsObjectsAndArraysByTheRecordRules) {
    const std::string digest(64, 'a');
    const Manifest expected{"32.2.2", "OBS.zip", digest};
    struct Row {
        std::string text;
        std::optional<Manifest> manifest;  // else an error
        std::string error{};               // the error's start, when given
    };
    // Objects may carry extra keys, in any order and even nested, but the three keys are
    // case-sensitive and must be unique. Arrays must hold exactly version, archive and digest, in
    // that order. The parser does not check the digest's form: the last row accepts "b".
    const std::vector<Row> rows{
        {R"({"version":"32.2.2","platform":"windows-x64","vcRuntime":{"version":"14","url":"u"},)"
         R"("previewComponentSha256":"x","archive":"OBS.zip","url":"u","sha256":")" +
             digest + R"(","sourceArchive":"s","sourceUrl":"u","sourceSha256":"x"})",
         expected},
        {R"({"sha256":")" + digest + R"(","archive":"OBS.zip","version":"32.2.2"})", expected},
        {R"(["32.2.2","OBS.zip",")" + digest + R"("])", expected},
        {"  [\"32.2.2\", \"OBS.zip\", \"" + digest + "\"]\n\t", expected},
        {R"(["32.2.2","OBS.zip"])", std::nullopt},
        {R"(["32.2.2","OBS.zip",")" + digest + R"(","extra"])", std::nullopt},
        {R"({"version":"32.2.2"})", std::nullopt, "missing field `archive`"},
        {R"({"version":32,"archive":"a","sha256":"b"})", std::nullopt, "invalid type"},
        {R"({"Version":"32.2.2","archive":"a","sha256":"b"})", std::nullopt,
         "missing field `version`"},
        {R"({"version":"1","version":"2","archive":"a","sha256":"b"})", std::nullopt,
         "duplicate field `version`"},
        {R"({"version":"1","archive":"a","sha256":"b"} x)", std::nullopt},
        {R"("32.2.2")", std::nullopt},
        {R"(null)", std::nullopt},
        {R"({"version":"1","archive":"a","sha256":"b","platform":{"deep":[1,{"x":null}]}})",
         Manifest{"1", "a", "b"}},
    };
    for (const Row& row : rows) {
        auto manifest = parse_manifest(row.text);
        if (row.manifest) {
            ASSERT_TRUE(manifest) << row.text << ": " << manifest.error();
            EXPECT_EQ(manifest->version, row.manifest->version) << row.text;
            EXPECT_EQ(manifest->archive, row.manifest->archive) << row.text;
            EXPECT_EQ(manifest->sha256, row.manifest->sha256) << row.text;
            continue;
        }
        ASSERT_FALSE(manifest) << row.text;
        EXPECT_TRUE(manifest.error().starts_with(row.error))
            << row.text << ": " << manifest.error();
        EXPECT_NE(manifest.error().find(" at line 1 column "), std::string::npos)
            << manifest.error();
    }
}

TEST(ManagedObsManifest, ErrorsNameTheirLineAndColumn) {
    auto missing = parse_manifest("{\n  \"version\": \"1\",\n  \"archive\": \"a\"\n}\n");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing field `sha256` at line 4 column 1");
}

TEST(ManagedObsManifest, PacksVersionsAsObsDoes) {
    // The accepted rows fit major·2^24 + minor·2^16 + patch, for example 29·16777216 + 2 =
    // 486539266 and 32·16777216 + 2·65536 + 2 = 537001986. A major of 256 is refused, as is
    // anything but three non-negative numeric parts.
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> rows{
        {"29.0.2", 486539266U},    {"32.2.2", 537001986U},     {"0.0.0", 0U},
        {"29.0", std::nullopt},    {"29.0.2.1", std::nullopt}, {"a.b.c", std::nullopt},
        {"256.0.0", std::nullopt}, {"29.-1.2", std::nullopt},  {"", std::nullopt},
    };
    for (const auto& [text, packed] : rows)
        EXPECT_EQ(packed_obs_version(text), packed) << text;
}

TEST(ManagedObsManifest, TheRuntimeFolderIsNamedByTheVersionAndNotCreated) {
    // A path under /nonexistent shows the call only computes data/obs-runtime/<version> and
    // creates nothing.
    const std::filesystem::path data = "/nonexistent/veltrano-data";
    auto folder = managed_runtime_dir(data);
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, data / "obs-runtime" / std::string(managed_obs_version()));
    EXPECT_FALSE(std::filesystem::exists(*folder));
}

}  // namespace
}  // namespace veltrano
