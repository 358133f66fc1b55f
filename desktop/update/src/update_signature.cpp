/*
 * Checks minisign signatures with libsodium, where the public key and the signature each arrive as
 * base64 of a whole minisign file. Each entry point decodes that outer base64 and splits the text
 * into lines. It then decodes the inner base64 key or signature line and checks its length and
 * two-byte algorithm tag before reading the 8-byte key id and the key material at fixed offsets.
 * verify_signature checks the signature over the file and then the global signature over the
 * trusted comment. verify_update calls it and then compares the version named in that comment with
 * the announced one.
 */
#include "update_signature.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "expected.hpp"

namespace veltrano::update {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::string_view version_field = "version:";

// Each binary line begins with a two-character algorithm tag, then the 8-byte key id, then the key
// or signature. With libsodium's 32-byte public keys and 64-byte signatures, a key line is 2 + 8 +
// 32 = 42 bytes and a signature line is 2 + 8 + 64 = 74.
constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::size_t kKeyLineBytes = kAlgorithmBytes + 8 + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureLineBytes = kAlgorithmBytes + 8 + crypto_sign_BYTES;

// Strict standard base64 (padding required, nothing ignored); none when `text` is not.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    // Every 4 base64 characters give at most 3 bytes, so 8 characters need at most 6. The 3 extra
    // bytes are slack for a final group, and resize trims the buffer to the decoded length
    // afterwards.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // With an end pointer given, decoding stops at the first unusable character instead of
    // failing. The end check turns any trailing text, such as a line break, into a failure.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// The lines of a minisign file: split at "\n", a trailing "\r" dropped from
// each, one final line break allowed.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        // find returns npos when no line break remains, and the min maps that to the whole rest,
        // so the last line needs no terminator.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        // Skipping end + 1 also drops the line break, and the min keeps the skip within the text
        // for a last line that has none. So "a\r\nb\n" gives ["a", "b"] with no empty last line,
        // while "a\n\nb" keeps its empty middle line.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines;
}

// Reads the first two bytes with no size check of its own: both callers first require the full
// line length.
bool algorithm_is(std::span<const std::uint8_t> line, std::string_view algorithm) {
    return line[0] == static_cast<std::uint8_t>(algorithm[0]) &&
           line[1] == static_cast<std::uint8_t>(algorithm[1]);
}

// Example: "timestamp:1\tfile:x\tversion:0.1.8" yields "0.1.8", while "version:1\tversion:2" and
// "version:" both yield none. A field counts only when it starts with "version:", so "myversion:1"
// does not.
std::optional<std::string> signed_version_of(std::string_view trusted_comment) {
    std::optional<std::string> version;
    int fields = 0;
    while (true) {
        // Without a tab, substr takes the whole remainder, so the last field is examined before
        // the break below.
        const std::size_t tab = trusted_comment.find('\t');
        const std::string_view field = trusted_comment.substr(0, tab);
        if (field.starts_with(version_field)) {
            ++fields;
            version = std::string(field.substr(version_field.size()));
        }
        if (tab == std::string_view::npos)
            break;
        trusted_comment.remove_prefix(tab + 1);
    }
    // Two version fields could be read either way: the signature states none.
    if (fields != 1 || version->empty())
        return std::nullopt;
    return version;
}

bool sodium_ready() {
    // The function-local static runs sodium_init once, on the first call, and the language makes
    // that initialisation thread-safe. A failure stays recorded for every later call.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

// Expects exactly two lines after the outer decode: one starting with "untrusted comment:" and one
// base64 key line of 42 bytes tagged "Ed". The key id is copied from bytes 2 to 9 and the Ed25519
// key from bytes 10 to 41.
Result<PublicKey> parse_public_key(std::string_view base64_key_file) {
    const auto file = decode_base64(base64_key_file);
    if (!file)
        return Error{"The update public key is not valid base64."};
    const auto lines =
        lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    // Any other line count or a missing comment prefix yields none here, so one error covers every
    // shape problem.
    const auto key_line = lines.size() == 2 && lines[0].starts_with(untrusted_prefix)
                              ? decode_base64(lines[1])
                              : std::nullopt;
    if (!key_line || key_line->size() != kKeyLineBytes || !algorithm_is(*key_line, "Ed")) {
        return Error{"The update public key is not a minisign public key."};
    }
    PublicKey key;
    std::copy_n(key_line->begin() + kAlgorithmBytes, key.key_id.size(), key.key_id.begin());
    std::copy_n(key_line->begin() + kAlgorithmBytes + key.key_id.size(), key.key.size(),
                key.key.begin());
    return key;
}

Result<VerifiedSignature> verify_signature(std::span<const std::uint8_t> data,
                                           std::string_view base64_signature_file,
                                           const PublicKey& key) {
    // libsodium has to be initialised before crypto_generichash and crypto_sign_verify_detached
    // run below.
    if (!sodium_ready())
        return Error{"The signature library could not be started."};
    const auto file = decode_base64(base64_signature_file);
    if (!file)
        return Error{"The update signature is not valid base64."};
    const auto lines =
        lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    // A signature file needs exactly four lines: the untrusted comment, the signature line, the
    // trusted comment and the 64-byte global signature.
    const bool shaped = lines.size() == 4 && lines[0].starts_with(untrusted_prefix) &&
                        lines[2].starts_with(trusted_prefix);
    const auto signature_line = shaped ? decode_base64(lines[1]) : std::nullopt;
    const auto global_signature = shaped ? decode_base64(lines[3]) : std::nullopt;
    if (!signature_line || signature_line->size() != kSignatureLineBytes || !global_signature ||
        global_signature->size() != crypto_sign_BYTES) {
        return Error{"The update signature is not a minisign signature."};
    }
    // "ED" marks a prehashed signature and "Ed" the legacy one. Any other tag is refused before
    // the key id is compared.
    const bool prehashed = algorithm_is(*signature_line, "ED");
    if (!prehashed && !algorithm_is(*signature_line, "Ed")) {
        return Error{"The update signature uses an unknown algorithm."};
    }
    // The key id sits at bytes 2 to 9 of the signature line. A mismatch stops here, before any
    // signature math, with its own message.
    if (!std::equal(key.key_id.begin(), key.key_id.end(),
                    signature_line->begin() + kAlgorithmBytes)) {
        return Error{"The update was signed with a different key."};
    }
    // Points at the 64 signature bytes at offset 10. signature_line owns them and lives to the end
    // of this function, so the pointer holds for both verifications.
    const std::uint8_t* signature = signature_line->data() + kAlgorithmBytes + key.key_id.size();

    // "ED" signs the BLAKE2b-512 digest of the file; legacy "Ed" the file itself.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    std::span<const std::uint8_t> message = data;
    if (prehashed) {
        // crypto_generichash is BLAKE2b, and asking for crypto_generichash_BYTES_MAX (64) bytes
        // gives the 512-bit digest that the "ED" form signs.
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        message = digest;
    }
    if (crypto_sign_verify_detached(signature, message.data(), message.size(), key.key.data()) !=
        0) {
        return Error{"The update signature does not match the downloaded file."};
    }

    // The global signature covers the file's signature and the trusted comment,
    // so neither can be swapped for another's.
    const std::string_view trusted = lines[2].substr(trusted_prefix.size());
    // The message is the 64 raw signature bytes followed by the trusted comment text with its
    // "trusted comment: " prefix removed.
    std::vector<std::uint8_t> signed_comment(signature, signature + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(global_signature->data(), signed_comment.data(),
                                    signed_comment.size(), key.key.data()) != 0) {
        return Error{"The trusted comment of the update signature does not match its signature."};
    }
    // signed_version stays empty when the comment has no single non-empty "version:" field;
    // verify_update decides whether that matters.
    return VerifiedSignature{.trusted_comment = std::string(trusted),
                             .signed_version = signed_version_of(trusted)};
}

Result<void> verify_update(std::span<const std::uint8_t> data,
                           std::string_view base64_signature_file, const PublicKey& key,
                           std::string_view announced_version, bool require_signed_version) {
    // Every signature failure passes through unchanged, before any version rule applies.
    const auto verified = verify_signature(data, base64_signature_file, key);
    if (!verified)
        return Error{verified.error()};
    // With the requirement off, any valid signature is enough, whatever its comment says.
    if (!require_signed_version)
        return {};
    if (!verified->signed_version)
        return Error{unsigned_version_message};
    // This is an exact text comparison: "0.1.8" and "0.1.8+1" differ here, though compare_versions
    // would rank them equal.
    if (*verified->signed_version != announced_version) {
        return Error{fmt::format(
            "The update was signed for version {} but the update endpoint announced version {}. "
            "The endpoint "
            "response may have been tampered with to force installing a different release.",
            *verified->signed_version, announced_version)};
    }
    return {};
}

}  // namespace veltrano::update
