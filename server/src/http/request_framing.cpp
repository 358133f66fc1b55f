#include "http/request_framing.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <vector>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <fmt/format.h>

namespace veltrano {

namespace bhttp = boost::beast::http;

namespace {

constexpr std::string_view unknown_length_text =
    "Bad request: the last transfer coding must be chunked, applied once";
constexpr std::string_view coding_not_implemented_text =
    "Transfer codings other than chunked are not implemented";
constexpr std::string_view chunk_line_too_large_text =
    "Failed to buffer the request body: chunk line or trailer section too large";

bool is_tchar(unsigned char c) {
    return std::isalnum(c) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_unreserved_or_sub_delim(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool is_hex_digit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

bool is_valid_host_value(std::string_view value) {
    std::string_view rest = value;
    if (rest.starts_with('[')) {
        // An IP literal: an IPv6 address or a future form, in brackets.
        const auto close = rest.find(']');
        if (close == std::string_view::npos || close == 1)
            return false;
        const std::string_view literal = rest.substr(1, close - 1);
        if (!std::all_of(literal.begin(), literal.end(),
                         [](char c) { return c == ':' || is_unreserved_or_sub_delim(c); }))
            return false;
        rest.remove_prefix(close + 1);
    } else {
        // A registered name (an IPv4 address is one too), percent-encoded
        // bytes allowed; empty when the target has no authority.
        const std::string_view name = rest.substr(0, rest.find(':'));
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (name[i] == '%') {
                if (i + 2 >= name.size() || !is_hex_digit(name[i + 1]) ||
                    !is_hex_digit(name[i + 2]))
                    return false;
                i += 2;
            } else if (!is_unreserved_or_sub_delim(name[i])) {
                return false;
            }
        }
        rest.remove_prefix(name.size());
    }
    if (rest.empty())
        return true;
    return rest.front() == ':' && std::all_of(rest.begin() + 1, rest.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) != 0;
           });
}

namespace {

// The parser's put, with anything it throws (a field too large for its
// storage, memory) turned into an error: none may leave the reader.
template <class Parser>
std::size_t put(Parser& parser, std::string_view bytes, boost::beast::error_code& ec) {
    try {
        return parser.put(boost::asio::const_buffer(bytes.data(), bytes.size()), ec);
    } catch (const std::exception&) {
        ec = bhttp::error::bad_value;
        return 0;
    }
}

}  // namespace

std::optional<ReadRefusal> check_transfer_codings(std::string_view joined_values) {
    std::vector<std::string_view> codings;
    while (!joined_values.empty()) {
        const auto comma = joined_values.find(',');
        const std::string_view element = trim_ows(joined_values.substr(0, comma));
        joined_values =
            comma == std::string_view::npos ? std::string_view{} : joined_values.substr(comma + 1);
        if (element.empty())
            continue;  // a list may hold empty elements
        const std::string_view name = trim_ows(element.substr(0, element.find(';')));
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
                return is_tchar(static_cast<unsigned char>(c));
            })) {
            return ReadRefusal{400, std::string(bad_request_text)};
        }
        codings.push_back(name);
    }
    const auto is_chunked = [](std::string_view name) {
        return boost::beast::iequals(name, "chunked");
    };
    // Without chunked last, and only there, the body's end cannot be found.
    if (codings.empty() || !is_chunked(codings.back()) ||
        std::count_if(codings.begin(), codings.end(), is_chunked) != 1) {
        return ReadRefusal{400, std::string(unknown_length_text)};
    }
    if (codings.size() > 1)
        return ReadRefusal{501, std::string(coding_not_implemented_text)};
    return std::nullopt;
}

RequestHeadReader::RequestHeadReader() {
    parser_.header_limit(static_cast<std::uint32_t>(request_header_limit));
    // The body limit belongs to the body reader; routes check the content
    // type first, so a 415 comes before any 413.
    parser_.body_limit(boost::none);
    parser_.eager(false);
}

void RequestHeadReader::refuse(unsigned status, std::string text) {
    state_ = ReadState::refused;
    refusal_ = ReadRefusal{status, std::move(text)};
}

std::size_t RequestHeadReader::feed(std::string_view bytes) {
    if (state_ != ReadState::reading || bytes.empty())
        return 0;
    boost::beast::error_code ec;
    const std::size_t used = put(parser_, bytes, ec);
    used_ += used;
    if (ec == bhttp::error::need_more) {
        // The start line is taken as soon as it is complete, the fields
        // only together; both count against the one limit.
        if (used_ + (bytes.size() - used) >= request_header_limit)
            refuse(431, std::string(header_too_large_text));
        return used;
    }
    if (ec == bhttp::error::header_limit) {
        refuse(431, std::string(header_too_large_text));
        return used;
    }
    if (ec) {
        refuse(400, std::string(bad_request_text));
        return used;
    }
    if (!parser_.is_header_done())
        return used;
    const auto& fields = parser_.get();
    // An HTTP/1.1 request names its host exactly once, and any request at
    // most once, with a value that is a host and an optional port.
    const auto hosts = fields.count(bhttp::field::host);
    const auto host = fields[bhttp::field::host];
    if (hosts > 1 || (hosts == 0 && fields.version() >= 11) ||
        (hosts == 1 && !is_valid_host_value({host.data(), host.size()}))) {
        refuse(400, std::string(bad_request_text));
        return used;
    }
    auto [first, last] = fields.equal_range(bhttp::field::transfer_encoding);
    if (first != last) {
        std::string joined;
        for (auto it = first; it != last; ++it) {
            joined.append(it->value().data(), it->value().size());
            joined += ',';
        }
        if (auto refused = check_transfer_codings(joined)) {
            refuse(refused->status, std::move(refused->text));
            return used;
        }
    }
    state_ = ReadState::done;
    return used;
}

void RequestHeadReader::finish() {
    if (state_ != ReadState::reading)
        return;
    if (parser_.got_some())
        refuse(400, std::string(bad_request_text));
    else
        state_ = ReadState::closed;
}

bool RequestHeadReader::has_body() const {
    return parser_.chunked() || (parser_.content_length() && *parser_.content_length() > 0);
}

std::optional<std::uint64_t> RequestHeadReader::content_length() const {
    const auto length = parser_.content_length();
    if (!length)
        return std::nullopt;
    return *length;
}

RequestBodyReader::RequestBodyReader(RequestHeadReader&& head) : parser_(std::move(head.parser_)) {
    parser_.body_limit(request_body_limit);
    parser_.eager(true);
    const auto length = parser_.content_length();
    if (length && *length > request_body_limit)
        refuse(413, std::string(body_too_large_text));
    else if (parser_.is_done())
        state_ = ReadState::done;
}

void RequestBodyReader::refuse(unsigned status, std::string text) {
    state_ = ReadState::refused;
    refusal_ = ReadRefusal{status, std::move(text)};
}

std::size_t RequestBodyReader::feed(std::string_view bytes) {
    if (state_ != ReadState::reading || bytes.empty())
        return 0;
    boost::beast::error_code ec;
    const std::size_t used = put(parser_, bytes, ec);
    if (ec == bhttp::error::need_more || (!ec && !parser_.is_done())) {
        // A chunk-size line and the trailer section are only parsed whole;
        // they wait in the caller's buffer, which must stay bounded.
        if (bytes.size() - used >= request_header_limit)
            refuse(400, std::string(chunk_line_too_large_text));
        return used;
    }
    if (ec == bhttp::error::body_limit) {
        refuse(413, std::string(body_too_large_text));
    } else if (ec) {
        refuse(400, fmt::format("Failed to buffer the request body: {}", ec.message()));
    } else {
        state_ = ReadState::done;
    }
    return used;
}

void RequestBodyReader::finish() {
    if (state_ != ReadState::reading)
        return;
    refuse(400, fmt::format("Failed to buffer the request body: {}",
                            boost::beast::error_code(bhttp::error::partial_message).message()));
}

}  // namespace veltrano
