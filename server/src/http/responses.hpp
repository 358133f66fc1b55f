#pragma once

// The answers the server sends and the two layers every answer passes
// through on its way out: the cross-origin policy and the security headers.

#include <optional>
#include <string>
#include <string_view>

#include "http/http_error.hpp"
#include "http/net.hpp"

namespace veltrano {

using Response = bhttp::response<bhttp::string_body>;

inline constexpr std::string_view content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data:; connect-src 'self'; frame-ancestors 'none'";

// A compact JSON body with content type application/json.
Response json_response(unsigned status, std::string body);
// Plain text with content type "text/plain; charset=utf-8".
Response text_response(unsigned status, std::string body);
// {"error": message} with the error's status.
Response error_response(HttpError error);

// The four fixed headers, replacing any earlier values of those names. Used
// on every answer, streamed or not.
void set_security_headers(bhttp::response_header<>& header);

// Whether `origin` is one of the five origins the page may call us from.
bool is_allowed_origin(std::string_view origin);

// The cross-origin headers of an ordinary answer to a request from `origin`.
void set_cors_headers(bhttp::response_header<>& header, std::optional<std::string_view> origin);

// A pre-flight request (OPTIONS) is answered here, without reaching a route.
Response preflight_response(std::optional<std::string_view> origin);

}  // namespace veltrano
