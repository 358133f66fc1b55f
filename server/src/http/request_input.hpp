#pragma once

// Reading a request's inputs before any handler runs: the content type of a
// JSON body, form-encoded query strings and percent-encoded path segments.
// A refusal here is a plain-text body, answered before the token is looked at.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano {

// application/json, or any application/...+json, parameters allowed.
bool is_json_content_type(std::optional<std::string_view> content_type);

// Percent escapes decoded; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text, bool plus_as_space);

bool is_valid_utf8(std::string_view bytes);
// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes);

struct FormPair {
    std::string key;    // decoded
    std::string value;  // decoded, "+" as a space
    std::string_view raw_value;
};

// The pairs of a form-encoded query, in order; empty pieces skipped.
std::vector<FormPair> form_pairs(std::string_view query);

struct HistoryQuery {
    std::uint64_t page = 0;
    std::optional<std::string> q;
};

struct EventsQuery {
    std::optional<std::string> token;
};

// The error is the whole plain-text body of the 400 answer.
std::expected<HistoryQuery, std::string> read_history_query(std::string_view query);
std::expected<EventsQuery, std::string> read_events_query(std::string_view query);

// A path capture decoded to UTF-8 text; the error is the 400 body.
std::expected<std::string, std::string> read_path_text(std::string_view raw);

}  // namespace veltrano
