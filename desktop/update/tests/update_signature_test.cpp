/*
 * Tests parse_public_key and verify_update against real minisign output. The fixture makes two key
 * pairs with the minisign program in a temporary folder, parses the "release" public key once, and
 * signs the installer text whenever a test asks. Each test walks a table of rows under
 * SCOPED_TRACE, so a failing row names itself. A row either expects success or compares the exact
 * error text. Every sign call overwrites the same "to-sign" and "to-sign.minisig" files, so a test
 * that edits the signature file must read it right after the sign call it means.
 */
#include "update_signature.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "temp_folder.hpp"
#include "update_test_support.hpp"

namespace veltrano::update {
namespace {

namespace fs = std::filesystem;
using update::test_support::base64;
using veltrano::test_support::read_text;

// Copies the text byte for byte into the vector form that verify_update takes the download in.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Two key pairs made by minisign in a fresh folder, and signing with them.
class UpdateSignatureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // sodium_init answers 1 when libsodium is already initialised, so only a negative result
        // counts as a failure; the base64 helpers below need it done first.
        ASSERT_GE(sodium_init(), 0);
        // Both pairs must exist before any test runs; "other" serves only as a different signer in
        // the tampering table.
        ASSERT_TRUE(minisign_.make_key("release"));
        ASSERT_TRUE(minisign_.make_key("other"));
        key_text_ = minisign_.public_key("release");
        // key_ is parsed once here and reused by every verify_update call; a parse failure stops
        // the fixture with the parser's message.
        const auto key = parse_public_key(key_text_);
        ASSERT_TRUE(key.has_value()) << key.error();
        key_ = *key;
    }
    // The base64 text of minisign's signature file for `data`, also left in
    // the file "to-sign.minisig".
    std::string sign(std::string_view data, const std::string& trusted_comment, bool legacy = false,
                     const char* key = "release") {
        std::string signature = minisign_.sign(data, trusted_comment, legacy, key);
        // Minisign::sign answers empty text when the program fails; the test goes on, and the
        // verification that follows then fails with its own message.
        EXPECT_FALSE(signature.empty());
        return signature;
    }

    // Members initialise in declaration order: dir_ reads folder_.path(), and minisign_ is built
    // from dir_, so this order must be kept.
    veltrano::test_support::TempFolder folder_{"veltrano-update"};
    fs::path dir_ = folder_.path();
    update::test_support::Minisign minisign_{dir_};
    std::string key_text_;
    PublicKey key_;
};

constexpr std::string_view installer_script = "#!/bin/sh\necho installing\n";
// The exact refusal when the trusted comment says 0.1.9 while verify_update is told "0.1.8".
const std::string kMismatch =
    "The update was signed for version 0.1.9 but the update endpoint announced version 0.1.8. The "
    "endpoint "
    "response may have been tampered with to force installing a different release.";

TEST_F(UpdateSignatureTest, TheConfiguredKeyIsTheBase64OfTheKeyFile) {
    struct Row {
        std::string text;
        const char* message;
    };
    // The key line of release.pub: everything after the file's first newline, trailing newline
    // included, with the untrusted comment line dropped.
    const std::string key_line =
        read_text(dir_ / "release.pub").substr(read_text(dir_ / "release.pub").find('\n') + 1);
    std::string wrong_algorithm = key_line;
    wrong_algorithm[1] = 'X';  // "RW..." encodes "Ed"; this changes the algorithm bytes
    // Rows in order: empty text, characters outside base64, base64 one character short, the bare
    // key line without its comment line, a key with changed algorithm bytes, and a key line much
    // shorter than a real one; each must be refused with its exact message.
    const Row rows[] = {
        {"", "The update public key is not a minisign public key."},
        {"not base64!", "The update public key is not valid base64."},
        // One character short (minisign writes the key id without leading
        // zeros, so the text's length varies from key to key).
        {key_text_.substr(0, key_text_.size() - 1), "The update public key is not valid base64."},
        {base64(key_line), "The update public key is not a minisign public key."},
        {base64("untrusted comment: k\n" + wrong_algorithm),
         "The update public key is not a minisign public key."},
        {base64("untrusted comment: k\nRWQ=\n"),
         "The update public key is not a minisign public key."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto key = parse_public_key(row.text);
        // ASSERT ends the row, so error() is never read on a result that holds a key.
        ASSERT_FALSE(key.has_value());
        EXPECT_EQ(key.error(), row.message);
    }
}

TEST_F(UpdateSignatureTest, SignedVersionsAreCheckedAgainstTheAnnouncedOne) {
    struct Row {
        const char* name;
        std::string trusted_comment;
        bool legacy;
        bool require_version;
        std::optional<std::string> error;
    };
    // Traced from the rows: with require_version, the trusted comment needs exactly one
    // tab-separated field starting with "version:", a non-empty value, and a value equal to
    // "0.1.8". A second version field, an empty value, or "version:" inside another field all
    // count as unsigned. Without require_version, a missing or different version passes. The value
    // runs to the end of its field, so "0.1.8 beta" is a mismatch.
    const Row rows[] = {
        {"prehashed, signed version", "timestamp:1\tfile:installer\tversion:0.1.8", false, true,
         std::nullopt},
        {"legacy, signed version", "version:0.1.8", true, true, std::nullopt},
        {"minisign's own comment has no version", "", false, true,
         std::string(unsigned_version_message)},
        {"no version, not required", "", true, false, std::nullopt},
        {"signed for another version", "version:0.1.9\tfile:installer", false, true, kMismatch},
        {"another version, not required", "version:0.1.9", false, false, std::nullopt},
        {"two version fields", "version:0.1.8\tversion:0.1.8", false, true,
         std::string(unsigned_version_message)},
        {"empty version", "version:", false, true, std::string(unsigned_version_message)},
        {"a version inside another field", "file:version:0.1.8", false, true,
         std::string(unsigned_version_message)},
        {"the version is the whole field, spaces included", "version:0.1.8 beta", false, true,
         "The update was signed for version 0.1.8 beta but the update endpoint announced version "
         "0.1.8. The "
         "endpoint response may have been tampered with to force installing a different release."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Signs anew for each row, so both prehashed and legacy signatures go through the version
        // check.
        const std::string signature = sign(installer_script, row.trusted_comment, row.legacy);
        const auto result = verify_update(bytes_of(installer_script), signature, key_, "0.1.8",
                                          row.require_version);
        if (row.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *row.error);
        } else {
            EXPECT_TRUE(result.has_value()) << result.error();
        }
    }
}

TEST_F(UpdateSignatureTest, TamperingIsRefused) {
    // Every tampering row runs against both signature kinds.
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const std::string signature = sign(installer_script, "version:0.1.8", legacy);
        // Read here, before the "another key" row below calls sign again and overwrites this file.
        const std::string signature_file = read_text(dir_ / "to-sign.minisig");

        std::string tampered(installer_script);
        // Flips the low bit of the fourth byte, so the length stays the same and only the content
        // differs.
        tampered[3] ^= 0x01;
        std::string longer = std::string(installer_script) + "\n";
        std::string comment_changed = signature_file;
        // 13 is the length of "version:0.1.8"; the signature lines stay as they are while the
        // trusted comment, which the global signature covers, changes.
        comment_changed.replace(comment_changed.find("version:0.1.8"), 13, "version:0.1.9");
        std::string untrusted_changed = signature_file;
        // Replaces the whole first line; the untrusted comment is not signed, so its row expects
        // success.
        untrusted_changed.replace(0, untrusted_changed.find('\n'), "untrusted comment: anything");

        struct Row {
            const char* name;
            std::string data;
            std::string signature;
            std::optional<std::string> error;
        };
        // The last row keeps the file only up to the newline before its final line: searching
        // backwards from size() - 2 skips the file's trailing newline, so the global signature
        // line is the part that is cut.
        const Row rows[] = {
            {"one flipped bit", tampered, signature,
             "The update signature does not match the downloaded file."},
            {"one byte more", longer, signature,
             "The update signature does not match the downloaded file."},
            {"empty download", "", signature,
             "The update signature does not match the downloaded file."},
            {"trusted comment edited", std::string(installer_script), base64(comment_changed),
             "The trusted comment of the update signature does not match its signature."},
            {"another key", std::string(installer_script),
             sign(installer_script, "version:0.1.8", legacy, "other"),
             "The update was signed with a different key."},
            {"untrusted comment edited", std::string(installer_script), base64(untrusted_changed),
             std::nullopt},
            {"not base64", std::string(installer_script), "%%%",
             "The update signature is not valid base64."},
            {"not a signature file", std::string(installer_script), base64("hello\nworld\n"),
             "The update signature is not a minisign signature."},
            {"signature file without its global signature", std::string(installer_script),
             base64(signature_file.substr(
                 0, signature_file.rfind('\n', signature_file.size() - 2) + 1)),
             "The update signature is not a minisign signature."},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const auto result = verify_update(bytes_of(row.data), row.signature, key_, "0.1.8");
            if (row.error) {
                ASSERT_FALSE(result.has_value());
                EXPECT_EQ(result.error(), *row.error);
            } else {
                EXPECT_TRUE(result.has_value()) << result.error();
            }
        }
    }
}

TEST_F(UpdateSignatureTest, AnUnknownAlgorithmIsRefused) {
    sign(installer_script, "version:0.1.8");
    std::string file = read_text(dir_ / "to-sign.minisig");
    // Re-encode the signature line with its algorithm bytes changed to "EX".
    const std::size_t start = file.find('\n') + 1;
    // The signature line is the file's second line, running from start up to the next newline.
    const std::size_t end = file.find('\n', start);
    std::vector<std::uint8_t> line(74);
    std::size_t length = 0;
    // Decodes the line into raw bytes and sets length to the decoded size; a non-zero return, from
    // bad base64 or a buffer too small, stops the test.
    ASSERT_EQ(sodium_base642bin(line.data(), line.size(), file.data() + start, end - start, nullptr,
                                &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    // Changes the second algorithm byte, the same way the key test changes the key's algorithm.
    line[1] = 'X';
    file.replace(start, end - start,
                 base64(std::string_view(reinterpret_cast<const char*>(line.data()), length)));
    // The key and the message are unchanged, so only the algorithm check can cause the refusal.
    const auto result = verify_update(bytes_of(installer_script), base64(file), key_, "0.1.8");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "The update signature uses an unknown algorithm.");
}

}  // namespace
}  // namespace veltrano::update
