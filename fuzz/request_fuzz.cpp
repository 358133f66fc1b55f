// Feeds arbitrary bytes through the request reading the server does on one
// connection: the head within its limits and the framing of its body, then
// for the two routes that take a body the content type, the body within its
// limit and the JSON readers of an action and a broadcast command. The
// first byte splits the rest into the pieces a socket might deliver.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/request_framing.hpp"
#include "http/request_input.hpp"
#include "http/routes.hpp"
#include "obs/obs_command.hpp"
#include "store/commands.hpp"

namespace {

using namespace veltrano;

// Reads one request: `pending` holds what arrived and was not used yet,
// `input` what is still to arrive. False when the connection would close.
bool read_one(std::string& pending, std::string_view& input, std::size_t step) {
    // As the session does: offer what is pending, then what arrives next.
    const auto read = [&](auto& reader) {
        for (;;) {
            pending.erase(0, reader.feed(pending));
            if (reader.state() != ReadState::reading)
                return;
            const auto piece = input.substr(0, step);
            input.remove_prefix(piece.size());
            pending += piece;
            if (piece.empty())
                reader.finish();
        }
    };
    RequestHeadReader head;
    read(head);
    if (head.state() != ReadState::done)
        return false;
    const auto& req = head.head();
    const std::string_view target(req.target().data(), req.target().size());
    const auto parts = split_target(target);
    const auto route = parts ? match_route(parts->path) : std::nullopt;
    const bool reads_body = route && is_known_method(req.method()) &&
                            req.method() == route->method &&
                            (route->id == RouteId::action || route->id == RouteId::obs_command);
    if (!reads_body)
        return !head.has_body();  // a body left unread closes the connection
    const auto content_type = req.find(boost::beast::http::field::content_type);
    if (content_type == req.end() ||
        !is_json_content_type(
            std::string_view(content_type->value().data(), content_type->value().size()))) {
        return false;
    }
    const bool is_action = route->id == RouteId::action;
    RequestBodyReader body(std::move(head));
    read(body);
    if (body.state() != ReadState::done)
        return false;
    const std::string text = body.take_body();
    if (text.size() > request_body_limit)
        __builtin_trap();  // the limit must hold whatever the framing
    if (is_action)
        (void)read_json_body<ActionRequest>(text, read_action_request);
    else
        (void)read_json_body<ObsCommand>(text, &json::from_json<ObsCommand>);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t step = 1 + data[0] % 64;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    // A connection carries requests one after another until one closes it.
    std::string pending;
    while ((!input.empty() || !pending.empty()) && read_one(pending, input, step)) {
    }
    return 0;
}
