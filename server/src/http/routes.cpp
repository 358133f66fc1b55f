#include "http/routes.hpp"

#include <array>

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
    if (path.starts_with(history_path) && path.size() > history_path.size() + 1 &&
        path[history_path.size()] == '/') {
        const std::string_view id = path.substr(history_path.size() + 1);
        if (id.find('/') == std::string_view::npos) {
            return RouteMatch{RouteId::history_record, bhttp::verb::get, id};
        }
    }
    return RouteMatch{RouteId::asset, bhttp::verb::get, path.substr(1)};
}

}  // namespace veltrano
