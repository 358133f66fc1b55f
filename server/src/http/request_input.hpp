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

#include <fmt/format.h>

#include "expected.hpp"
#include "json/reader.hpp"

namespace veltrano {

// A request the server answers without reading further: a plain-text
// answer, after which the connection closes unless the body was read whole.
struct ReadRefusal {
    unsigned status = 400;
    std::string text;
    bool operator==(const ReadRefusal&) const = default;
};

// `s` without the spaces and tabs around it (HTTP's optional white space).
std::string_view trim_ows(std::string_view s);

// application/json, or any application/...+json, parameters allowed.
bool is_json_content_type(std::optional<std::string_view> content_type);

// Percent escapes decoded; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text, bool plus_as_space);

// Each byte that starts no well-formed UTF-8 sequence becomes U+FFFD.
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
Result<HistoryQuery> read_history_query(std::string_view query);
Result<EventsQuery> read_events_query(std::string_view query);

// A JSON body (an action, a broadcast command) read by `parse`: 400 when it
// is not well-formed JSON, 422 when it is but does not have the shape.
template <class T>
Result<T, ReadRefusal> read_json_body(std::string_view body,
                                      Result<T, json::JsonError> (*parse)(std::string_view)) {
    auto read = parse(body);
    if (read)
        return std::move(*read);
    const auto& error = read.error();
    if (error.is_syntax()) {
        return Error{ReadRefusal{
            400, fmt::format("Failed to parse the request body as JSON: {}", error.to_string())}};
    }
    return Error{
        ReadRefusal{422, fmt::format("Failed to deserialize the JSON body into the target type: {}",
                                     error.to_string())}};
}

// The content-type refusal of a route that reads a JSON body.
inline constexpr std::string_view json_content_type_text =
    "Expected request with `Content-Type: application/json`";

// A path capture decoded to UTF-8 text; the error is the 400 body.
Result<std::string> read_path_text(std::string_view raw);

}  // namespace veltrano
