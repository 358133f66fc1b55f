#pragma once

// Checks a downloaded update against its minisign signature before anything
// of it is kept or run: the key id, the signature over the file (prehashed
// "ED" or legacy "Ed"), the global signature over the trusted comment, and
// the version the release was signed for.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "expected.hpp"

namespace veltrano::update {

inline constexpr std::string_view unsigned_version_message =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";

// A minisign public key: its 8-byte id and its Ed25519 key.
struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Reads the configured public key: the base64 text of a minisign public-key
// file (a comment line, then the base64 key line).
Result<PublicKey> parse_public_key(std::string_view base64_key_file);

// What a valid signature vouches for.
struct VerifiedSignature {
    std::string trusted_comment;
    // The value of the one tab-separated "version:" field of the trusted
    // comment; none when there is no such field or more than one.
    std::optional<std::string> signed_version;
};

// Verifies `data` against `base64_signature_file`, the base64 text of a
// minisign signature file. Answers what the signature vouches for, or why it
// does not hold.
Result<VerifiedSignature> verify_signature(std::span<const std::uint8_t> data,
                                           std::string_view base64_signature_file,
                                           const PublicKey& key);

// Verifies `data` and, when `require_signed_version` is set, that it was
// signed for exactly `announced_version`, the version the feed announced.
Result<void> verify_update(std::span<const std::uint8_t> data,
                           std::string_view base64_signature_file, const PublicKey& key,
                           std::string_view announced_version, bool require_signed_version = true);

}  // namespace veltrano::update
