/*
 * Turns raw request inputs into checked values: the JSON content-type test, percent decoding,
 * lossy UTF-8 repair, splitting form-encoded queries and reading the history and events queries,
 * and decoding path text. form_pairs does the splitting and decoding, and each query reader picks
 * its own keys, ignores the rest and refuses a repeated key. Query errors all carry the same
 * "Failed to deserialize query string" prefix.
 */
#include "http/request_input.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "expected.hpp"
#include "text.hpp"

namespace veltrano {

namespace {

// Non-empty and made only of letters, digits and the listed symbols; a '/' or a space fails.
bool is_token(std::string_view s) {
    if (s.empty())
        return false;
    return std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isalnum(c) ||
               std::string_view("!#$&-^_.+").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

// Returns -1 for anything that is not a hex digit, which the decoder reads as "copy the '%'
// literally".
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string query_error(std::string_view reason) {
    return fmt::format("Failed to deserialize query string: {}", reason);
}

// An unsigned 64-bit number as the query reader takes it: decimal digits,
// optionally after one "+".
Result<std::uint64_t> parse_u64(std::string_view text) {
    if (text.empty())
        return Error{"cannot parse integer from empty string"};
    std::string_view digits = text;
    // Only one plus is stripped: "++1" leaves "+1", which fails the digit check below.
    if (digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                       [](unsigned char c) { return c >= '0' && c <= '9'; })) {
        return Error{"invalid digit found in string"};
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The input is all digits by now, so overflow is the only failure left, for example
    // "18446744073709551616".
    if (ec == std::errc::result_out_of_range) {
        return Error{"number too large to fit in target type"};
    }
    return value;
}

}  // namespace

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool is_json_content_type(std::optional<std::string_view> content_type) {
    if (!content_type)
        return false;
    // The essence is whatever comes before the first ';', trimmed. "Application/Vnd.API+JSON;
    // charset=utf-8" lowers to application and vnd.api+json, which is accepted.
    const std::string_view essence = trim_ows(content_type->substr(0, content_type->find(';')));
    const auto slash = essence.find('/');
    if (slash == std::string_view::npos)
        return false;
    const std::string type = text::ascii_lower(essence.substr(0, slash));
    const std::string subtype = text::ascii_lower(essence.substr(slash + 1));
    if (!is_token(type) || !is_token(subtype))
        return false;
    return type == "application" && (subtype == "json" || subtype.ends_with("+json"));
}

std::string percent_decode(std::string_view text, bool plus_as_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A '%' needs two more characters; "%4" at the end, or "%zz", is copied unchanged.
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // "%2B" gives 2*16+11 = 43, a '+'; continue skips the plus check, so a decoded
                // plus never becomes a space.
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += (plus_as_space && c == '+') ? ' ' : c;
    }
    return out;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto scalar = text::decode_scalar(bytes);
        // Each byte that starts no well-formed sequence becomes one U+FFFD.
        const std::size_t n = scalar ? scalar->length : 1;
        if (scalar)
            out.append(bytes.substr(0, n));
        else
            out += "\xEF\xBF\xBD";
        bytes.remove_prefix(n);
    }
    return out;
}

std::vector<FormPair> form_pairs(std::string_view query) {
    std::vector<FormPair> pairs;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // Empty pieces from "&&" or a trailing '&' are skipped, and a piece without '=' gets an
        // empty value.
        if (piece.empty())
            continue;
        const auto eq = piece.find('=');
        const std::string_view raw_key = piece.substr(0, eq);
        const std::string_view raw_value =
            eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
        // The raw value is kept undecoded for readers whose decoding of '+' differs from the
        // form's.
        pairs.push_back(FormPair{utf8_lossy(percent_decode(raw_key, true)),
                                 utf8_lossy(percent_decode(raw_value, true)), raw_value});
    }
    return pairs;
}

// Keys other than page and q are ignored; a page that is absent keeps HistoryQuery's default.
Result<HistoryQuery> read_history_query(std::string_view query) {
    HistoryQuery out;
    bool seen_page = false;
    for (const auto& pair : form_pairs(query)) {
        if (pair.key == "page") {
            if (seen_page)
                return Error{query_error("duplicate field `page`")};
            seen_page = true;
            // A literal "+" before the digits is the sign the number reader
            // accepts, not a form-encoded space: page=+1 is page 1.
            auto page = parse_u64(utf8_lossy(percent_decode(pair.raw_value, false)));
            if (!page)
                return Error{query_error(page.error())};
            out.page = *page;
        } else if (pair.key == "q") {
            // An optional q that already holds a value marks a repeat, even when the first value
            // was empty.
            if (out.q)
                return Error{query_error("duplicate field `q`")};
            out.q = pair.value;
        }
    }
    return out;
}

Result<EventsQuery> read_events_query(std::string_view query) {
    EventsQuery out;
    for (const auto& pair : form_pairs(query)) {
        if (pair.key != "token")
            continue;
        // Only token is read, and a second token is refused rather than overriding the first.
        if (out.token)
            return Error{query_error("duplicate field `token`")};
        out.token = pair.value;
    }
    return out;
}

Result<std::string> read_path_text(std::string_view raw) {
    // '+' stays literal in a path. Unlike query values, decoded bytes that are not UTF-8 are
    // refused instead of repaired, so "%FF" fails.
    std::string decoded = percent_decode(raw, false);
    if (!text::is_valid_utf8(decoded)) {
        return Error{"Invalid URL: the path is not valid UTF-8 text."};
    }
    return decoded;
}

}  // namespace veltrano
