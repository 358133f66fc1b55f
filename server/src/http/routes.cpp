/*
 * Maps a request path to a route and the one method that route takes, splits a request target into
 * path and query, and tells which methods the server knows. match_route tries the fixed table
 * first, then the history list and a single-segment history record, and sends every other
 * slash-led path to the asset lookup. Every capture is a view into the caller's path, so it lives
 * only as long as that text. split_target keeps only the path and query of an http or https target
 * whose authority passes is_valid_host_value.
 */
#include "http/routes.hpp"

#include <array>

#include <boost/beast/core/string.hpp>

#include "http/request_framing.hpp"

namespace veltrano {

namespace {

struct ExactRoute {
    std::string_view path;
    RouteId id;
    bhttp::verb method;
};

// In registration order.
constexpr std::array<ExactRoute, 11> exact_routes{{
    {"/api/health", RouteId::health, bhttp::verb::get},
    {"/api/state", RouteId::state, bhttp::verb::get},
    {"/api/events", RouteId::events, bhttp::verb::get},
    {"/api/action", RouteId::action, bhttp::verb::post},
    {"/api/admin/config", RouteId::admin_config, bhttp::verb::get},
    {"/api/obs/command", RouteId::obs_command, bhttp::verb::post},
    {"/api/obs/workspace", RouteId::obs_workspace, bhttp::verb::get},
    {"/api/obs/setup", RouteId::obs_setup, bhttp::verb::get},
    {"/", RouteId::index, bhttp::verb::get},
    {"/phone", RouteId::index, bhttp::verb::get},
    {"/overlay", RouteId::index, bhttp::verb::get},
}};

// Matched by hand after the table, because its record path carries an `{id}` capture that the
// exact table cannot hold.
constexpr std::string_view history_path = "/api/admin/history";

}  // namespace

std::optional<RouteMatch> match_route(std::string_view path) {
    if (!path.starts_with('/'))
        return std::nullopt;
    for (const auto& route : exact_routes) {
        if (route.path == path)
            return RouteMatch{route.id, route.method, {}};
    }
    if (path == history_path)
        return RouteMatch{RouteId::history, bhttp::verb::get, {}};
    // The path is 18 characters long, so "/api/admin/history/42" captures "42".
    // "/api/admin/history/" fails the length test and "/api/admin/historyX" fails the slash test;
    // both fall through to the asset route.
    if (path.starts_with(history_path) && path.size() > history_path.size() + 1 &&
        path[history_path.size()] == '/') {
        const std::string_view id = path.substr(history_path.size() + 1);
        // An id with another slash, as in "/api/admin/history/a/b", is not a record and reaches
        // the asset route whole.
        if (id.find('/') == std::string_view::npos) {
            return RouteMatch{RouteId::history_record, bhttp::verb::get, id};
        }
    }
    // Unknown "/api/..." paths land here too, with the leading slash dropped: "/app.js" captures
    // "app.js".
    return RouteMatch{RouteId::asset, bhttp::verb::get, path.substr(1)};
}

std::optional<TargetParts> split_target(std::string_view target) {
    if (!target.starts_with('/')) {
        // Absolute form: a scheme of ours, then an authority without user
        // information; the Host field gives way to it.
        const auto scheme_end = target.find("://");
        if (scheme_end == std::string_view::npos)
            return std::nullopt;
        const std::string_view scheme = target.substr(0, scheme_end);
        if (!boost::beast::iequals(scheme, "http") && !boost::beast::iequals(scheme, "https"))
            return std::nullopt;
        target.remove_prefix(scheme_end + 3);
        const std::string_view authority = target.substr(0, target.find_first_of("/?#"));
        if (authority.empty() || !is_valid_host_value(authority))
            return std::nullopt;
        target.remove_prefix(authority.size());
    }
    // The split is at the first "?", so any later "?" stays in the query. A bare trailing "?"
    // gives an empty query, the same as no "?" at all.
    const auto query_at = target.find('?');
    TargetParts parts{target.substr(0, query_at), {}};
    if (query_at != std::string_view::npos)
        parts.query = target.substr(query_at + 1);
    if (parts.path.empty())
        parts.path = "/";
    return parts;
}

bool is_known_method(bhttp::verb method) {
    switch (method) {
        case bhttp::verb::get:
        case bhttp::verb::head:
        case bhttp::verb::post:
        case bhttp::verb::put:
        case bhttp::verb::delete_:
        case bhttp::verb::patch:
        case bhttp::verb::options:
            return true;
        default:
            return false;
    }
}

}  // namespace veltrano
