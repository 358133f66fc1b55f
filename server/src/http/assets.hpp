#pragma once

// The front end's built files, compiled into the program as a read-only table
// sorted by path, and the lookup that serves them.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "http/responses.hpp"

namespace veltrano {

struct EmbeddedFile {
    std::string_view path;  // relative to the build's root, forward slashes, no leading slash
    std::optional<std::int64_t> created;        // seconds since 1970, UTC
    std::optional<std::int64_t> last_modified;  // seconds since 1970, UTC
    std::array<std::uint8_t, 32> hash{};        // SHA-256 of the bytes
    std::span<const std::uint8_t> data;
    // The same bytes compressed, sent to clients that accept the coding;
    // empty when the table holds no such copy.
    std::span<const std::uint8_t> brotli;
    std::span<const std::uint8_t> gzip;
};

// The content codings a file can be sent in.
enum class ContentCoding { identity, gzip, br };

// The coding to answer with, given the request's Accept-Encoding value (all
// its fields joined by commas; none when the request had no such field) and
// which compressed copies exist. The highest weight wins, brotli before
// gzip before none on a tie; q=0 refuses a coding, "*" stands for every
// coding not named, and with nothing acceptable the file goes uncompressed.
ContentCoding choose_coding(std::optional<std::string_view> accept_encoding, bool brotli_held,
                            bool gzip_held);

// The table built into the program, sorted by path in byte order. Empty until
// the front end's build output is embedded.
std::span<const EmbeddedFile> embedded_files();

// The media type for a path by the extension of its last component;
// application/octet-stream when there is none or it is unknown.
std::string_view media_type_for(std::string_view path);

// Answers one request for `path` from `table`: 200 with the file, in the
// coding `accept_encoding` prefers among those held, or the plain-text 404.
Response serve_embedded_asset(std::span<const EmbeddedFile> table, std::string_view path,
                              std::optional<std::string_view> accept_encoding = std::nullopt);
inline Response serve_embedded_asset(
    std::string_view path, std::optional<std::string_view> accept_encoding = std::nullopt) {
    return serve_embedded_asset(embedded_files(), path, accept_encoding);
}

inline constexpr std::string_view asset_not_found_text =
    "Not found. Build the front end (npm run build in frontend/) before starting the server.";

}  // namespace veltrano
