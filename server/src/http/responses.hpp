#pragma once

// The answers the server sends and the two layers every answer passes
// through on its way out: the cross-origin policy and the security headers.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "http/http_error.hpp"
#include "http/net.hpp"

namespace veltrano {

// The bytes of an answer's body: its own, or shared with whoever else
// carries the same bytes (a published state goes to the event streams and to
// the client that sent the action), so that they are never copied.
class AnswerText {
  public:
    AnswerText() = default;
    AnswerText& operator=(std::string text) {
        owned_ = std::move(text);
        owner_.reset();
        shared_ = {};
        return *this;
    }
    void assign(const char* data, std::size_t size) { *this = std::string(data, size); }
    // `text` stays valid while `owner` lives.
    void share(std::shared_ptr<const void> owner, std::string_view text) {
        owned_.clear();
        owner_ = std::move(owner);
        shared_ = text;
    }
    // `text` lives as long as the program.
    void share_static(std::string_view text) {
        // An owner that owns nothing but is not empty, so view() picks `text`.
        share(std::shared_ptr<const void>(std::shared_ptr<const void>(), text.data()), text);
    }
    std::string_view view() const { return owner_ ? shared_ : std::string_view(owned_); }
    std::size_t size() const { return view().size(); }

    friend bool operator==(const AnswerText& a, std::string_view b) { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const AnswerText& text) {
        return out << text.view();
    }

  private:
    std::string owned_;
    std::shared_ptr<const void> owner_;
    std::string_view shared_;
};

// The HTTP body of an AnswerText, sent in one buffer. Answers are only written.
struct AnswerBody {
    using value_type = AnswerText;

    static std::uint64_t size(const value_type& body) { return body.size(); }

    class writer {
      public:
        using const_buffers_type = net::const_buffer;

        template <bool isRequest, class Fields>
        writer(const bhttp::header<isRequest, Fields>&, const value_type& body) : body_(body) {}
        void init(beast::error_code& ec) { ec = {}; }
        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
            ec = {};
            const auto text = body_.view();
            return {{net::const_buffer(text.data(), text.size()), false}};
        }

      private:
        const value_type& body_;
    };
};

using Response = bhttp::response<AnswerBody>;

// The policy of every answer: scripts from the page's own origin, and the
// inline scripts of the embedded pages by their digests (the page's first
// recovery must not be a file that can fail with the others). Made once.
std::string_view content_security_policy();

// A compact JSON body with content type application/json.
Response json_response(unsigned status, std::string body);
// A JSON body shared with `owner`, which keeps `body` valid.
Response json_response(unsigned status, std::shared_ptr<const void> owner, std::string_view body);
// Plain text with content type "text/plain; charset=utf-8".
Response text_response(unsigned status, std::string body);
// {"error": message} with the error's status.
Response error_response(const HttpError& error);

// The four headers, the same on every answer, replacing any earlier values of
// those names. Used on every answer, streamed or not.
void set_security_headers(bhttp::response_header<>& header);

// Whether `origin` is one of the five origins the page may call us from.
bool is_allowed_origin(std::string_view origin);

// The cross-origin headers of an ordinary answer to a request from `origin`.
void set_cors_headers(bhttp::response_header<>& header, std::optional<std::string_view> origin);

// A pre-flight request (OPTIONS) is answered here, without reaching a route.
Response preflight_response(std::optional<std::string_view> origin);

}  // namespace veltrano
