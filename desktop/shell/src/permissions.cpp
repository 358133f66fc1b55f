/*
 * Builds the permission catalogue for plugin commands, turns selected default sets into
 * per-command grants, and decides each invocation against them. build_permission_catalogue derives
 * an allow- and a deny- permission for each command in a fixed table, plus a "core" umbrella set.
 * build_page_grants expands "core:default" and "opener:default" into allowed grants for windows
 * matching "main" and into global URL scopes. PermissionAuthority::check then weighs an
 * Invocation's key, labels and local flag against those grants. is_local_page and
 * opener_url_allowed supply the origin and URL tests that callers combine with it.
 */
#include "permissions.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include <fmt/format.h>

#include "expected.hpp"

namespace veltrano {

namespace {

// The name of this shell's own version command of core:app.
constexpr std::string_view shell_version_command = "shell_version";

// key is the plugin key as the catalogue stores it, such as "core:window". commands use
// underscores, and default_members name permission identifiers in their dashed form.
struct PluginRow {
    std::string_view key;
    std::initializer_list<std::string_view> commands;
    std::initializer_list<std::string_view> default_members;
};

// Each plugin's commands and the members of its default set, in their order.
// Every command gets an allow- and a deny- permission; the departures from
// that rule (dialog, opener) are added below.
const std::array<PluginRow, 12>& plugin_rows() {
    // The array size must equal the number of rows. Each default member must name a permission
    // built for its row, or build_page_grants fails for the sets it expands. "allow-shell-version"
    // exists because "shell_version" is dashed like any other command.
    static const std::array<PluginRow, 12> rows{{
        {"core:app",
         {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit",
          "fetch_data_store_identifiers", "identifier", "name", "register_listener",
          "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
          "supports_multiple_windows", shell_version_command, "version"},
         {"allow-version", "allow-name", "allow-shell-version", "allow-identifier",
          "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
          "allow-supports-multiple-windows"}},
        {"core:event",
         {"emit", "emit_to", "listen", "unlisten"},
         {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
        {"core:image",
         {"from_bytes", "from_path", "new", "rgba", "size"},
         {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
        {"core:menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"},
         {"allow-new",
          "allow-append",
          "allow-prepend",
          "allow-insert",
          "allow-remove",
          "allow-remove-at",
          "allow-items",
          "allow-get",
          "allow-popup",
          "allow-create-default",
          "allow-set-as-app-menu",
          "allow-set-as-window-menu",
          "allow-text",
          "allow-set-text",
          "allow-is-enabled",
          "allow-set-enabled",
          "allow-set-accelerator",
          "allow-set-as-windows-menu-for-nsapp",
          "allow-set-as-help-menu-for-nsapp",
          "allow-is-checked",
          "allow-set-checked",
          "allow-set-icon"}},
        {"core:path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"},
         {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
          "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
        {"core:resources", {"close"}, {"allow-close"}},
        {"core:tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
         {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
          "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
          "allow-set-icon-as-template", "allow-set-icon-with-as-template",
          "allow-set-show-menu-on-left-click"}},
        {"core:webview",
         {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
          "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
          "set_webview_background_color", "set_webview_focus", "set_webview_position",
          "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
          "webview_position", "webview_show", "webview_size"},
         {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
          "allow-internal-toggle-devtools"}},
        {"core:window",
         {"activity_name",
          "available_monitors",
          "center",
          "close",
          "create",
          "current_monitor",
          "cursor_position",
          "destroy",
          "get_all_windows",
          "hide",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "maximize",
          "minimize",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "request_user_attention",
          "scale_factor",
          "scene_identifier",
          "set_always_on_bottom",
          "set_always_on_top",
          "set_background_color",
          "set_badge_count",
          "set_badge_label",
          "set_closable",
          "set_content_protected",
          "set_cursor_grab",
          "set_cursor_icon",
          "set_cursor_position",
          "set_cursor_visible",
          "set_decorations",
          "set_effects",
          "set_enabled",
          "set_focus",
          "set_focusable",
          "set_fullscreen",
          "set_fullscreen_on_monitor",
          "set_icon",
          "set_ignore_cursor_events",
          "set_max_size",
          "set_maximizable",
          "set_min_size",
          "set_minimizable",
          "set_overlay_icon",
          "set_position",
          "set_progress_bar",
          "set_resizable",
          "set_shadow",
          "set_simple_fullscreen",
          "set_size",
          "set_size_constraints",
          "set_skip_taskbar",
          "set_theme",
          "set_title",
          "set_title_bar_style",
          "set_visible_on_all_workspaces",
          "show",
          "start_dragging",
          "start_resize_dragging",
          "theme",
          "title",
          "toggle_maximize",
          "unmaximize",
          "unminimize"},
         {"allow-get-all-windows",    "allow-scale-factor",
          "allow-inner-position",     "allow-outer-position",
          "allow-inner-size",         "allow-outer-size",
          "allow-is-fullscreen",      "allow-is-minimized",
          "allow-is-maximized",       "allow-is-focused",
          "allow-is-decorated",       "allow-is-resizable",
          "allow-is-maximizable",     "allow-is-minimizable",
          "allow-is-closable",        "allow-is-visible",
          "allow-is-enabled",         "allow-title",
          "allow-current-monitor",    "allow-primary-monitor",
          "allow-monitor-from-point", "allow-available-monitors",
          "allow-cursor-position",    "allow-theme",
          "allow-is-always-on-top",   "allow-activity-name",
          "allow-scene-identifier",   "allow-internal-toggle-maximize"}},
        {"dialog", {"message", "open", "save"}, {"allow-message", "allow-save", "allow-open"}},
        {"opener",
         {"open_path", "open_url", "reveal_item_in_dir"},
         {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
        {"updater",
         {"check", "download", "download_and_install", "install"},
         {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
    }};
    return rows;
}

// "set_icon" becomes "set-icon", the form used inside permission identifiers.
std::string dashed(std::string_view command) {
    std::string out(command);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// emplace keeps the first permission stored under an identifier and drops a later duplicate. The
// key is copied out first because the permission itself is moved into the same call.
void add(PluginManifest& manifest, Permission permission) {
    std::string id = permission.identifier;
    manifest.permissions.emplace(std::move(id), std::move(permission));
}

// "core:path:default" → ("core:path", "default"): the identifier follows the
// last colon, since core plugin keys hold one themselves.
std::pair<std::string_view, std::string_view> split_reference(std::string_view reference) {
    // A reference without a colon yields an empty identifier, which expand then rejects as not
    // "default".
    const auto colon = reference.rfind(':');
    if (colon == std::string_view::npos)
        return {reference, {}};
    return {reference.substr(0, colon), reference.substr(colon + 1)};
}

// The plugin name as pages address it: "core:window" → "window".
std::string_view invoked_plugin_name(std::string_view key) {
    return key.starts_with("core:") ? key.substr(5) : key;
}

}  // namespace

PermissionCatalogue build_permission_catalogue() {
    PermissionCatalogue catalogue;
    // The "core" umbrella holds no permissions of its own, only a default set naming other
    // plugins' default sets; expand resolves those one level deep.
    PluginManifest umbrella;
    umbrella.default_set =
        PermissionSet{"default",
                      "",
                      {"core:path:default", "core:event:default", "core:window:default",
                       "core:webview:default", "core:app:default", "core:image:default",
                       "core:resources:default", "core:menu:default", "core:tray:default"}};
    catalogue.emplace("core", std::move(umbrella));

    for (const PluginRow& row : plugin_rows()) {
        PluginManifest manifest;
        for (const std::string_view command : row.commands) {
            // In the opener row, "open_url" gives "allow-open-url", which allows it, and
            // "deny-open-url", which denies it.
            add(manifest,
                Permission{"allow-" + dashed(command), {std::string(command)}, {}, {}, {}});
            add(manifest,
                Permission{"deny-" + dashed(command), {}, {std::string(command)}, {}, {}});
        }
        if (row.key == "dialog") {
            // "ask" and "confirm" allow or deny the message command under their own names.
            for (const std::string_view alias : {"ask", "confirm"}) {
                add(manifest, Permission{fmt::format("allow-{}", alias), {"message"}, {}, {}, {}});
                add(manifest, Permission{fmt::format("deny-{}", alias), {}, {"message"}, {}, {}});
            }
        }
        if (row.key == "opener") {
            // allow-default-urls names no command; it only contributes URL patterns that grant
            // building collects into the opener scope.
            add(manifest, Permission{"allow-default-urls",
                                     {},
                                     {},
                                     {{"mailto:*"}, {"tel:*"}, {"http://*"}, {"https://*"}},
                                     {}});
        }
        // Every row gets a default set, including rows that no grant expansion reaches.
        manifest.default_set = PermissionSet{
            "default", "",
            std::vector<std::string>(row.default_members.begin(), row.default_members.end())};
        catalogue.emplace(std::string(row.key), std::move(manifest));
    }
    return catalogue;
}

// Only the empty pattern is refused; any other text compiles, with '*' as its only special
// character.
Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
    if (pattern.empty())
        return Error{"A window pattern cannot be empty."};
    return GlobPattern(std::string(pattern));
}

bool GlobPattern::matches(std::string_view text) const {
    // Iterative wildcard match with one backtrack point: linear in practice
    // and never recursive.
    const std::string_view pattern = text_;
    // Only the latest '*' is kept as the backtrack point, and each mismatch lets it swallow one
    // more character. Matching "ma*n" against "main": m and a match, and '*' sets star to 2 and
    // resume to 2. Then 'n' fails against 'i', so the match retries from t=3, where 'n' matches
    // and both texts end.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars match empty text, so "main*" matches "main".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

Result<PageGrants> build_page_grants(const PermissionCatalogue& catalogue) {
    PageGrants grants;

    auto grant_set = [&](std::string_view plugin_key, const PermissionSet& set) -> Result<void> {
        // plugin_key must be present in the catalogue because the result is dereferenced
        // unchecked; both callers pass keys they have already found.
        const PluginManifest& manifest = catalogue.find(plugin_key)->second;
        for (const std::string& member : set.members) {
            const auto found = manifest.permissions.find(member);
            if (found == manifest.permissions.end())
                return Error{fmt::format("{} names no permission {}", plugin_key, member)};
            const Permission& permission = found->second;
            // Each command a member allows becomes a grant for windows matching "main", stored
            // under a key such as "plugin:window|set_icon". Assignment replaces any earlier list
            // for that key, so a command reached twice keeps one grant. The denied commands of
            // members add nothing here.
            for (const std::string& command : permission.commands_allowed) {
                auto pattern = GlobPattern::compile("main");
                if (!pattern)
                    return Error{pattern.error()};
                CommandGrant grant{std::nullopt, {std::move(*pattern)}, {}, GrantOrigin{}};
                const std::string key =
                    fmt::format("plugin:{}|{}", invoked_plugin_name(plugin_key), command);
                grants.allowed[key] = {std::move(grant)};
            }
            // Scopes are stored under the name pages use and accumulate across members. For
            // example, opener's allow-default-urls adds its four patterns to the scope "opener".
            if (!permission.scope_allowed.empty() || !permission.scope_denied.empty()) {
                auto& scope = grants.global_scopes[std::string(invoked_plugin_name(plugin_key))];
                scope.allowed.insert(scope.allowed.end(), permission.scope_allowed.begin(),
                                     permission.scope_allowed.end());
                scope.denied.insert(scope.denied.end(), permission.scope_denied.begin(),
                                    permission.scope_denied.end());
            }
        }
        return {};
    };

    auto expand = [&](std::string_view reference) -> Result<void> {
        const auto [plugin_key, identifier] = split_reference(reference);
        const auto plugin = catalogue.find(plugin_key);
        // Only "<plugin>:default" references of a plugin that has a default set are accepted;
        // anything else is an error.
        if (plugin == catalogue.end() || identifier != "default" || !plugin->second.default_set)
            return Error{fmt::format("unknown permission set {}", reference)};
        // The core set's members are expanded a single level. Each must itself be the default set
        // of a catalogued plugin, and it is granted directly without being expanded again.
        if (plugin_key == "core") {
            for (const std::string& member : plugin->second.default_set->members) {
                const auto [inner_key, inner_id] = split_reference(member);
                const auto inner = catalogue.find(inner_key);
                if (inner == catalogue.end() || inner_id != "default" || !inner->second.default_set)
                    return Error{fmt::format("unknown permission set {}", member)};
                if (auto done = grant_set(inner_key, *inner->second.default_set); !done)
                    return done;
            }
            return {};
        }
        return grant_set(plugin_key, *plugin->second.default_set);
    };

    // Only these two sets become grants. The dialog and updater permissions exist in the catalogue
    // but give pages nothing through this function.
    for (const std::string_view set : {"core:default", "opener:default"}) {
        if (auto done = expand(set); !done)
            return Error{done.error()};
    }
    return grants;
}

namespace {

bool grant_fits(const CommandGrant& grant, const Invocation& call) {
    // A local grant fits only calls from a local page. A non-local grant fits only a non-local
    // call whose page URL matches its remote pattern. A grant with no pattern never fits a remote
    // call.
    const bool origin_fits = grant.origin.local ? call.local_page
                                                : (!call.local_page && grant.origin.remote_url &&
                                                   grant.origin.remote_url->matches(call.page_url));
    if (!origin_fits)
        return false;
    const auto label_fits = [](const std::vector<GlobPattern>& patterns, std::string_view label) {
        return std::any_of(patterns.begin(), patterns.end(),
                           [&](const GlobPattern& p) { return p.matches(label); });
    };
    // The grant also needs the call's webview label or window label to match one of its patterns.
    // Built grants list only windows, so a window label of "main" is what fits them.
    return label_fits(grant.webviews, call.webview_label) ||
           label_fits(grant.windows, call.window_label);
}

std::vector<const CommandGrant*> fitting(
    const std::map<std::string, std::vector<CommandGrant>, std::less<>>& table,
    const Invocation& call) {
    std::vector<const CommandGrant*> out;
    // The lookup is by exact key. The pointers refer into `table` and stay valid only while it is
    // unchanged.
    if (const auto found = table.find(call.key); found != table.end()) {
        for (const CommandGrant& grant : found->second) {
            if (grant_fits(grant, call))
                out.push_back(&grant);
        }
    }
    return out;
}

}  // namespace

CheckResult PermissionAuthority::check(const Invocation& call) const {
    const bool plugin = call.key.starts_with("plugin:");
    // Non-plugin commands from a local page skip the grant tables unless app_commands_checked is
    // set. Otherwise any fitting denial refuses before allows are consulted. For example,
    // "plugin:window|close" from the main window is refused, because the window default set has no
    // allow-close.
    if (!plugin && call.local_page && !grants_.app_commands_checked)
        return {Verdict::app_command, {}};
    if (!fitting(grants_.denied, call).empty())
        return {Verdict::refused, {}};
    auto grants = fitting(grants_.allowed, call);
    if (grants.empty())
        return {Verdict::refused, {}};
    return {plugin ? Verdict::plugin_command : Verdict::app_command, std::move(grants)};
}

// Returns null when no permission added scope patterns for the plugin; after build_page_grants
// only "opener" has a scope.
const GrantScope* PermissionAuthority::global_scope(std::string_view plugin) const {
    const auto found = grants_.global_scopes.find(plugin);
    return found == grants_.global_scopes.end() ? nullptr : &found->second;
}

namespace {

struct UrlParts {
    std::string_view scheme;
    std::string_view host;
    std::string_view port;
};

// scheme://host[:port]… ; no authority gives an empty host.
UrlParts url_parts(std::string_view url) {
    UrlParts parts;
    const auto colon = url.find(':');
    if (colon == std::string_view::npos)
        return parts;
    parts.scheme = url.substr(0, colon);
    std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//"))
        return parts;
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (authority.find('@') != std::string_view::npos)
        authority = authority.substr(authority.rfind('@') + 1);
    const auto port = authority.rfind(':');
    if (port != std::string_view::npos && authority.find(']', port) == std::string_view::npos) {
        parts.port = authority.substr(port + 1);
        authority = authority.substr(0, port);
    }
    parts.host = authority;
    return parts;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // Setting bit 0x20 on both sides makes ASCII letters compare without case.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](unsigned char x, unsigned char y) { return (x | 0x20) == (y | 0x20); });
}

}  // namespace

bool is_local_page(std::string_view url, std::string_view app_origin,
                   const std::vector<std::string>& schemes) {
    const UrlParts page = url_parts(url);
    // A page without a scheme or a host, such as "about:blank", which has no "//", is never local.
    if (page.scheme.empty() || page.host.empty())
        return false;
    const UrlParts app = url_parts(app_origin);
    if (equal_ignoring_case(page.scheme, app.scheme) && equal_ignoring_case(page.host, app.host) &&
        page.port == app.port) {
        return true;
    }
    if (!equal_ignoring_case(page.scheme, "http") && !equal_ignoring_case(page.scheme, "https"))
        return false;
    return std::any_of(schemes.begin(), schemes.end(), [&](const std::string& scheme) {
        return equal_ignoring_case(page.host, scheme + ".localhost");
    });
}

bool opener_url_allowed(const GrantScope& scope, std::string_view url) {
    // Each entry is compiled on every call, and an entry with an empty URL fails to compile and
    // matches nothing.
    const auto matches = [&](const ScopeValue& entry) {
        auto pattern = GlobPattern::compile(entry.url);
        return pattern && pattern->matches(url);
    };
    if (std::any_of(scope.denied.begin(), scope.denied.end(), matches))
        return false;
    return std::any_of(scope.allowed.begin(), scope.allowed.end(), matches);
}

// This is the text answered when check refuses a command key.
std::string command_not_allowed(std::string_view key) {
    return fmt::format("Command {} not allowed by ACL", key);
}

std::string command_not_found(std::string_view key) {
    return fmt::format("Command {} not found", key);
}

}  // namespace veltrano
