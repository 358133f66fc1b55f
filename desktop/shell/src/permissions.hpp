#pragma once

// What a page in the window may invoke: the catalogue of the shell plugins'
// permissions and default sets, the grants built from it for the window
// "main", and the checker that decides each invocation.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expected.hpp"

namespace veltrano {

// A map {"url": pattern}: the only scope value the catalogue holds.
struct ScopeValue {
    std::string url;
    bool operator==(const ScopeValue&) const = default;
};

struct Permission {
    std::string identifier;
    std::vector<std::string> commands_allowed;
    std::vector<std::string> commands_denied;
    std::vector<ScopeValue> scope_allowed;
    std::vector<ScopeValue> scope_denied;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;  // listed order, not sorted
};

struct PluginManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission, std::less<>> permissions;
    std::map<std::string, PermissionSet, std::less<>> sets;
};

using PermissionCatalogue = std::map<std::string, PluginManifest, std::less<>>;

// The entries: the umbrella "core", the core plugins, dialog,
// opener and updater.
PermissionCatalogue build_permission_catalogue();

// A window or webview label pattern: "*" is any run of characters, matching
// is case-sensitive and over the whole text.
class GlobPattern {
  public:
    static Result<GlobPattern> compile(std::string_view pattern);
    bool matches(std::string_view text) const;
    const std::string& text() const { return text_; }

  private:
    explicit GlobPattern(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

struct GrantOrigin {
    bool local = true;
    std::optional<GlobPattern> remote_url;  // only when not local
};

struct CommandGrant {
    std::optional<std::uint64_t> scope;
    std::vector<GlobPattern> windows;
    std::vector<GlobPattern> webviews;
    GrantOrigin origin;
};

struct GrantScope {
    std::vector<ScopeValue> allowed;
    std::vector<ScopeValue> denied;
};

struct PageGrants {
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
    std::map<std::uint64_t, GrantScope> command_scopes;
    std::map<std::string, GrantScope, std::less<>> global_scopes;
    bool app_commands_checked = false;
};

// Every command the sets core:default and opener:default allow, for the
// window "main" and local pages, with the opener's URL scope.
Result<PageGrants> build_page_grants(const PermissionCatalogue& catalogue);

// One invocation as the checker sees it.
struct Invocation {
    std::string_view key;  // "plugin:window|title" or "bootstrap"
    std::string_view window_label;
    std::string_view webview_label;
    bool local_page = false;
    std::string_view page_url;
};

enum class Verdict {
    plugin_command,  // a granted plugin command; `grants` holds the fitting ones
    app_command,     // an application command from a local page: for the dispatcher
    refused,         // "Command {} not allowed by ACL"
};

struct CheckResult {
    Verdict verdict = Verdict::refused;
    std::vector<const CommandGrant*> grants;
};

class PermissionAuthority {
  public:
    PermissionAuthority(PermissionCatalogue catalogue, PageGrants grants)
        : catalogue_(std::move(catalogue)), grants_(std::move(grants)) {}

    CheckResult check(const Invocation& call) const;
    // The scope applying to every command of `plugin`, if any.
    const GrantScope* global_scope(std::string_view plugin) const;

    const PermissionCatalogue& catalogue() const { return catalogue_; }
    const PageGrants& grants() const { return grants_; }

  private:
    PermissionCatalogue catalogue_;
    PageGrants grants_;
};

// True when `url` belongs to the application: the origin `app_origin`
// (scheme://host[:port]) or http(s)://<scheme>.localhost for one of the
// shell's `schemes`.
bool is_local_page(std::string_view url, std::string_view app_origin,
                   const std::vector<std::string>& schemes);

// Whether the opener may open `url` under `scope`: no denied entry matches and
// at least one allowed entry does.
bool opener_url_allowed(const GrantScope& scope, std::string_view url);

std::string command_not_allowed(std::string_view key);
std::string command_not_found(std::string_view key);

}  // namespace veltrano
