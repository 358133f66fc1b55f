#include "http/responses.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "http/page_files.hpp"
#include "json/writer.hpp"

namespace veltrano {

namespace {

// The front end's development server, and the desktop window's page under
// the webview shell's custom scheme and its http and https host forms.
constexpr std::array<std::string_view, 5> allowed_origins{
    "http://127.0.0.1:1420",     "http://localhost:1420",      "veltrano://localhost",
    "http://veltrano.localhost", "https://veltrano.localhost",
};

Response make_response(unsigned status, std::string_view content_type, std::string body) {
    Response res{static_cast<bhttp::status>(status), 11};
    res.set(bhttp::field::content_type, content_type);
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

}  // namespace

Response json_response(unsigned status, std::string body) {
    return make_response(status, "application/json", std::move(body));
}

Response json_response(unsigned status, std::shared_ptr<const void> owner, std::string_view body) {
    Response res{static_cast<bhttp::status>(status), 11};
    res.set(bhttp::field::content_type, "application/json");
    res.body().share(std::move(owner), body);
    res.prepare_payload();
    return res;
}

Response text_response(unsigned status, std::string body) {
    return make_response(status, "text/plain; charset=utf-8", std::move(body));
}

Response error_response(const HttpError& error) {
    std::string body;
    json::ObjectWriter(body).field("error", error.message).end();
    return json_response(error.status, std::move(body));
}

std::string_view content_security_policy() {
    static const std::string policy = [] {
        std::vector<std::string_view> digests;
        for (const PageScriptDigests& page : page_script_digests()) {
            for (const std::string_view digest : page.digests) {
                if (std::find(digests.begin(), digests.end(), digest) == digests.end())
                    digests.push_back(digest);
            }
        }
        std::string text = "default-src 'self'; script-src 'self'";
        for (const std::string_view digest : digests)
            text.append(" ").append(digest);
        return text +
               "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'; "
               "frame-ancestors 'none'";
    }();
    return policy;
}

void set_security_headers(bhttp::response_header<>& header) {
    // set() replaces every earlier value of the name, so a handler's own
    // cache-control (the event stream's no-cache) gives way to no-store.
    header.set(bhttp::field::cache_control, "no-store");
    header.set("referrer-policy", "no-referrer");
    header.set("x-content-type-options", "nosniff");
    header.set("content-security-policy", content_security_policy());
}

bool is_allowed_origin(std::string_view origin) {
    for (const auto allowed : allowed_origins) {
        if (origin == allowed)
            return true;
    }
    return false;
}

namespace {

// Keeps what a handler's answer already varies by (the served files vary by
// the codings a request accepts) ahead of the cross-origin layer's own.
void set_vary(bhttp::response_header<>& header) {
    constexpr std::string_view cors =
        "origin, access-control-request-method, access-control-request-headers";
    const auto earlier = header[bhttp::field::vary];
    if (earlier.empty()) {
        header.set(bhttp::field::vary, cors);
    } else {
        header.set(bhttp::field::vary, std::string(earlier) + ", " + std::string(cors));
    }
}

}  // namespace

void set_cors_headers(bhttp::response_header<>& header, std::optional<std::string_view> origin) {
    if (origin && is_allowed_origin(*origin)) {
        header.set(bhttp::field::access_control_allow_origin, *origin);
    }
    set_vary(header);
}

Response preflight_response(std::optional<std::string_view> origin) {
    Response res{bhttp::status::ok, 11};
    // A refused origin gets no allow-origin header, so the browser refuses
    // the real request; the rest of the policy is no secret.
    if (origin && is_allowed_origin(*origin)) {
        res.set(bhttp::field::access_control_allow_origin, *origin);
    }
    res.set(bhttp::field::access_control_allow_methods, "GET,POST");
    res.set(bhttp::field::access_control_allow_headers, "authorization,content-type");
    set_vary(res);
    res.prepare_payload();
    return res;
}

}  // namespace veltrano
