#pragma once

// The route table: which handler a path reaches and which method it takes.
// Paths match exactly; `{id}` is one non-empty segment and `{*path}` the rest
// of any path after its first slash, so every GET outside the API's own
// paths reaches the asset lookup.

#include <optional>
#include <string_view>

#include "http/net.hpp"

namespace veltrano {

enum class RouteId {
    health,          // GET /api/health
    state,           // GET /api/state
    events,          // GET /api/events
    action,          // POST /api/action
    admin_config,    // GET /api/admin/config
    history,         // GET /api/admin/history
    history_record,  // GET /api/admin/history/{id}
    obs_command,     // POST /api/obs/command
    obs_workspace,   // GET /api/obs/workspace
    obs_setup,       // GET /api/obs/setup
    index,           // GET /, /phone, /overlay
    asset,           // GET /{*path}
};

struct RouteMatch {
    RouteId id = RouteId::asset;
    bhttp::verb method = bhttp::verb::get;  // the one method the route takes
    std::string_view capture;               // {id} or {*path}, still percent-encoded
};

// The route of a request path (without its query); none for a path that
// does not start with "/".
std::optional<RouteMatch> match_route(std::string_view path);

// The path and query of a request target.
struct TargetParts {
    std::string_view path;
    std::string_view query;  // empty without a "?"
};

// Splits a target in origin form ("/a?b") or in absolute form
// ("http://host:port/a?b", the form a proxy sends, whose empty path is "/");
// none for any other form or an invalid authority.
std::optional<TargetParts> split_target(std::string_view target);

// Whether the server knows `method`: a request with any other (CONNECT,
// TRACE, a lower-case "get") is answered 501.
bool is_known_method(bhttp::verb method);

}  // namespace veltrano
