#pragma once

// Reading one request off the wire, without any I/O of its own: the caller
// offers the bytes received so far and gets told how many were used. The
// HTTP session drives these readers from its socket; the fuzz target drives
// them from arbitrary bytes.
//
// Every limit holds whatever the client sends: the header within the header
// limit, a body within the body limit, and the bytes a reader may leave
// unused (a header, a chunk-size line with its extensions, the trailer
// section) within the header limit too. Nothing here throws.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/request_input.hpp"

namespace veltrano {

// The body limit of every request (32 KiB), and the limit of a request's
// header, which also bounds its trailer section and each chunk-size line.
inline constexpr std::size_t request_body_limit = 32768;
inline constexpr std::size_t request_header_limit = std::size_t{16} * 1024;

// Where a reader stands after the bytes it was offered.
enum class ReadState {
    reading,  // needs more bytes
    done,     // the head (or the body) is complete
    refused,  // see refusal(); the connection closes after the answer
    closed,   // the peer left before sending anything: nothing to answer
};

// How the transfer codings of a request frame its body: the codings in the
// order they were applied, across every Transfer-Encoding line. None when
// the request has no such header; a refusal when the body's end cannot be
// found (the last coding is not chunked, or chunked comes twice) or when a
// coding other than chunked was applied.
std::optional<ReadRefusal> check_transfer_codings(std::string_view joined_values);

// Whether a Host field's value is a URI host with an optional port (an
// empty value included, for a target without an authority).
bool is_valid_host_value(std::string_view value);

// Reads a request's head. Besides the parser's own checks it refuses (400) an
// HTTP/1.1 request without a Host field, and any request with more than one
// or with an invalid one.
class RequestHeadReader {
  public:
    using Parser = boost::beast::http::request_parser<boost::beast::http::empty_body>;

    RequestHeadReader();

    // Parses the start of `bytes` (everything received and not used yet) and
    // returns how many bytes the head took; the rest stays with the caller.
    std::size_t feed(std::string_view bytes);
    // The connection ended: a partial head is refused, no head at all is closed.
    void finish();

    ReadState state() const { return state_; }
    const ReadRefusal& refusal() const { return refusal_; }

    // After done: the head, and whether a body follows it.
    const Parser::value_type& head() const { return parser_.get(); }
    bool has_body() const;
    bool chunked() const { return parser_.chunked(); }
    std::optional<std::uint64_t> content_length() const;
    bool keep_alive() const { return parser_.keep_alive(); }

  private:
    friend class RequestBodyReader;
    void refuse(unsigned status, std::string text);

    Parser parser_;
    std::size_t used_ = 0;  // bytes of the head taken so far
    ReadState state_ = ReadState::reading;
    ReadRefusal refusal_;
};

// Reads the body that follows a head, within the body limit.
class RequestBodyReader {
  public:
    // Takes over the head's parser; the head must be done.
    explicit RequestBodyReader(RequestHeadReader&& head);

    // Parses the start of `bytes` and returns how many bytes the body took.
    // A body that is complete takes nothing more: what follows it is the
    // next request.
    std::size_t feed(std::string_view bytes);
    // The connection ended before the body was complete.
    void finish();

    ReadState state() const { return state_; }
    const ReadRefusal& refusal() const { return refusal_; }
    // After done.
    std::string take_body() { return std::move(parser_.get().body()); }

  private:
    void refuse(unsigned status, std::string text);

    boost::beast::http::request_parser<boost::beast::http::string_body> parser_;
    ReadState state_ = ReadState::reading;
    ReadRefusal refusal_;
};

// The texts of the refusals made while a request is read.
inline constexpr std::string_view bad_request_text = "Bad request";
inline constexpr std::string_view body_too_large_text =
    "Failed to buffer the request body: length limit exceeded";
inline constexpr std::string_view header_too_large_text = "Request header fields too large";

}  // namespace veltrano
