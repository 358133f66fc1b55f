/*
 * Checks the permission data end to end: build_permission_catalogue yields the per-plugin
 * manifests, build_page_grants turns their default sets into command grants for the page, and a
 * PermissionAuthority built from both gives each Invocation a Verdict. The first tests pin the
 * catalogue's shape and its irregular entries, and the grants derived from it. Parameterised
 * tables then drive the authority and the helper predicates (opener URL scope, local-page origin,
 * glob matching) case by case. The last test checks the wording of the refusal messages.
 */
#include "permissions.hpp"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

// One expected row per catalogue key, in key order: commands as counted by commands_of, permission
// entries, and members of the default set.
struct ManifestCounts {
    const char* key;
    std::size_t commands;
    std::size_t permissions;
    std::size_t default_members;
};

// Commands are counted from the allow-/deny- rule: every command has a deny- permission.
std::size_t commands_of(const PluginManifest& manifest) {
    std::size_t n = 0;
    for (const auto& [id, permission] : manifest.permissions) {
        // deny-ask and deny-confirm are skipped because they are extra deny entries for a command
        // already counted. Dialog's row, for example, expects 3 commands out of 10 permissions.
        if (id.starts_with("deny-") && id != "deny-ask" && id != "deny-confirm")
            ++n;
    }
    return n;
}

TEST(PermissionCatalogue, HoldsThirteenEntriesWithTheirCounts) {
    const PermissionCatalogue catalogue = build_permission_catalogue();
    const ManifestCounts expected[] = {
        {"core", 0, 0, 9},           {"core:app", 16, 32, 8},
        {"core:event", 4, 8, 4},     {"core:image", 5, 10, 5},
        {"core:menu", 22, 44, 22},   {"core:path", 8, 16, 8},
        {"core:resources", 1, 2, 1}, {"core:tray", 12, 24, 12},
        {"core:webview", 18, 36, 4}, {"core:window", 79, 158, 28},
        {"dialog", 3, 10, 3},        {"opener", 3, 7, 3},
        {"updater", 4, 8, 4},
    };
    // Asserted so that the walk below, which moves one iterator per expected row, cannot run past
    // the catalogue's end.
    ASSERT_EQ(catalogue.size(), std::size(expected));
    std::size_t permissions = 0, commands = 0;
    auto it = catalogue.begin();
    for (const ManifestCounts& row : expected) {
        SCOPED_TRACE(row.key);
        ASSERT_EQ(it->first, row.key);  // byte order of the keys
        const PluginManifest& manifest = it->second;
        EXPECT_EQ(commands_of(manifest), row.commands);
        EXPECT_EQ(manifest.permissions.size(), row.permissions);
        // Asserted rather than expected because the next lines dereference default_set.
        ASSERT_TRUE(manifest.default_set.has_value());
        EXPECT_EQ(manifest.default_set->identifier, "default");
        EXPECT_EQ(manifest.default_set->description, "");
        EXPECT_EQ(manifest.default_set->members.size(), row.default_members);
        EXPECT_TRUE(manifest.sets.empty());
        permissions += manifest.permissions.size();
        commands += commands_of(manifest);
        ++it;
    }
    // These equal the column totals, 32+8+10+44+16+2+24+36+158+10+7+8 = 355 and
    // 16+4+5+22+8+1+12+18+79+3+3+4 = 175. A row edited on its own therefore fails here too.
    EXPECT_EQ(permissions, 355u);
    EXPECT_EQ(commands, 175u);
}

TEST(PermissionCatalogue, KeepsItsDepartures) {
    const PermissionCatalogue catalogue = build_permission_catalogue();
    // The dialog aliases all allow the single "message" command, and deny-confirm denies that same
    // command.
    const auto& dialog = catalogue.at("dialog").permissions;
    for (const char* alias : {"allow-ask", "allow-confirm", "allow-message"})
        EXPECT_EQ(dialog.at(alias).commands_allowed, std::vector<std::string>{"message"}) << alias;
    EXPECT_EQ(dialog.at("deny-confirm").commands_denied, std::vector<std::string>{"message"});
    // This opener entry carries only a URL scope and no commands, and it has no deny- twin.
    const auto& default_urls = catalogue.at("opener").permissions.at("allow-default-urls");
    EXPECT_TRUE(default_urls.commands_allowed.empty());
    EXPECT_EQ(default_urls.scope_allowed,
              (std::vector<ScopeValue>{{"mailto:*"}, {"tel:*"}, {"http://*"}, {"https://*"}}));
    EXPECT_EQ(catalogue.at("opener").permissions.count("deny-default-urls"), 0u);
    // front() is the first member in the set's stored order, so these lines pin that order as well
    // as the membership.
    EXPECT_EQ(catalogue.at("core:path").default_set->members.front(), "allow-resolve-directory");
    EXPECT_EQ(catalogue.at("core").default_set->members.front(), "core:path:default");
    EXPECT_EQ(catalogue.at("core:resources").permissions.begin()->first, "allow-close");
}

TEST(PageGrants, GrantTheDefaultSetsToMainOnly) {
    const auto grants = build_page_grants(build_permission_catalogue());
    ASSERT_TRUE(grants.has_value()) << grants.error();
    // 94 is the sum of the per-plugin counts below. Each command key gets exactly one grant: the
    // window "main", no webviews, local origin only and no scope.
    EXPECT_EQ(grants->allowed.size(), 94u);
    std::map<std::string, int> per_plugin;
    for (const auto& [key, list] : grants->allowed) {
        ASSERT_EQ(list.size(), 1u) << key;
        const CommandGrant& grant = list.front();
        ASSERT_EQ(grant.windows.size(), 1u);
        EXPECT_EQ(grant.windows.front().text(), "main");
        EXPECT_TRUE(grant.webviews.empty());
        EXPECT_TRUE(grant.origin.local);
        EXPECT_FALSE(grant.scope.has_value());
        // Keys look like "plugin:<name>|<command>", so the name starts after the 7-character
        // "plugin:" prefix. For "plugin:window|title", find('|') is 13 and substr(7, 6) gives
        // "window". Dialog and updater get no grants at all.
        per_plugin[key.substr(7, key.find('|') - 7)]++;
    }
    EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 8},
                                                      {"event", 4},
                                                      {"image", 5},
                                                      {"menu", 22},
                                                      {"opener", 2},
                                                      {"path", 8},
                                                      {"resources", 1},
                                                      {"tray", 12},
                                                      {"webview", 4},
                                                      {"window", 28}}));
    EXPECT_TRUE(grants->denied.empty());
    EXPECT_TRUE(grants->command_scopes.empty());
    ASSERT_EQ(grants->global_scopes.size(), 1u);
    // The opener's URL list shows up as the single global scope, and command_scopes stays empty.
    EXPECT_EQ(grants->global_scopes.at("opener").allowed,
              (std::vector<ScopeValue>{{"mailto:*"}, {"tel:*"}, {"http://*"}, {"https://*"}}));
    EXPECT_FALSE(grants->app_commands_checked);
}

struct CheckCase {
    const char* key;
    const char* window;
    bool local;
    Verdict expected;
};

class PermissionCheck : public testing::TestWithParam<CheckCase> {
  protected:
    // Built once and shared by every case. The catalogue is built twice because the authority and
    // build_page_grants each take one. The dereference assumes the grants built, which PageGrants
    // asserts.
    static const PermissionAuthority& authority() {
        static const PermissionAuthority a(build_permission_catalogue(),
                                           *build_page_grants(build_permission_catalogue()));
        return a;
    }
};

TEST_P(PermissionCheck, DecidesAsTheTableSays) {
    const CheckCase& c = GetParam();
    // The window label fills both label slots of the invocation, and the page URL is the local
    // one.
    const Invocation call{c.key, c.window, c.window, c.local, "veltrano://localhost/"};
    EXPECT_EQ(authority().check(call).verdict, c.expected) << c.key << " from " << c.window;
}

// Refusals here come from a command outside the default sets (set_title), a plugin with no grants
// (updater, dialog), the wrong window, a remote page, or a key that differs only in case or a
// trailing space.
INSTANTIATE_TEST_SUITE_P(
    Cases, PermissionCheck,
    testing::Values(CheckCase{"plugin:window|title", "main", true, Verdict::plugin_command},
                    CheckCase{"plugin:window|title", "other", true, Verdict::refused},
                    CheckCase{"plugin:window|title", "main", false, Verdict::refused},
                    CheckCase{"plugin:window|set_title", "main", true, Verdict::refused},
                    CheckCase{"plugin:window|start_dragging", "main", true, Verdict::refused},
                    CheckCase{"plugin:updater|check", "main", true, Verdict::refused},
                    CheckCase{"plugin:dialog|message", "main", true, Verdict::refused},
                    CheckCase{"plugin:dialog|confirm", "main", true, Verdict::refused},
                    CheckCase{"plugin:opener|open_url", "main", true, Verdict::plugin_command},
                    CheckCase{"plugin:opener|open_path", "main", true, Verdict::refused},
                    CheckCase{"plugin:Window|title", "main", true, Verdict::refused},
                    CheckCase{"plugin:window|title ", "main", true, Verdict::refused},
                    CheckCase{"plugin:app|shell_version", "main", true, Verdict::plugin_command},
                    // application commands: no lookup for local pages, refused for remote ones
                    CheckCase{"bootstrap", "main", true, Verdict::app_command},
                    CheckCase{"bootstrap", "other", true, Verdict::app_command},
                    CheckCase{"no_such_command", "main", true, Verdict::app_command},
                    CheckCase{"bootstrap", "main", false, Verdict::refused},
                    CheckCase{"no_such_command", "main", false, Verdict::refused}));

struct UrlCase {
    const char* url;
    bool allowed;
};

class OpenerScope : public testing::TestWithParam<UrlCase> {};

TEST_P(OpenerScope, OpensOnlyTheFourSchemes) {
    const auto grants = build_page_grants(build_permission_catalogue());
    // The grants are rebuilt for each case, and the opener's global scope is handed to
    // opener_url_allowed.
    EXPECT_EQ(opener_url_allowed(grants->global_scopes.at("opener"), GetParam().url),
              GetParam().allowed)
        << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenerScope,
    testing::Values(UrlCase{"https://example.org/a?b#c", true}, UrlCase{"http://x", true},
                    UrlCase{"mailto:someone@example.org", true}, UrlCase{"tel:+4912345", true},
                    UrlCase{"file:///etc/passwd", false}, UrlCase{"ftp://x/", false},
                    UrlCase{"javascript:alert(1)", false}, UrlCase{"HTTPS://x", false},
                    UrlCase{"https:x", false}, UrlCase{"", false}));

struct LocalCase {
    const char* url;
    bool local;
};

class LocalPage : public testing::TestWithParam<LocalCase> {};

TEST_P(LocalPage, IsTheAppsOwnOrigin) {
    EXPECT_EQ(is_local_page(GetParam().url, "veltrano://localhost", {"veltrano", "ipc"}),
              GetParam().local)
        << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalPage,
                         testing::Values(LocalCase{"veltrano://localhost/", true},
                                         LocalCase{"veltrano://localhost/phone?x#y", true},
                                         LocalCase{"veltrano://localhost:81/", false},
                                         LocalCase{"veltrano://evil/", false},
                                         LocalCase{"http://veltrano.localhost/", true},
                                         LocalCase{"https://ipc.localhost/x", true},
                                         LocalCase{"http://veltrano.localhost.evil.org/", false},
                                         LocalCase{"http://127.0.0.1:3210/", false},
                                         LocalCase{"http://user@veltrano.localhost@evil/", false},
                                         LocalCase{"file:///index.html", false},
                                         LocalCase{"about:blank", false}, LocalCase{"", false}));

struct GlobCase {
    const char* pattern;
    const char* text;
    bool matches;
};

class Glob : public testing::TestWithParam<GlobCase> {};

TEST_P(Glob, MatchesWholeTextCaseSensitively) {
    auto pattern = GlobPattern::compile(GetParam().pattern);
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(pattern->matches(GetParam().text), GetParam().matches)
        << GetParam().pattern << " ~ " << GetParam().text;
}

// The pattern must cover the whole text. '*' matches any run, including an empty one, so "*"
// matches "" while "a*b*c" needs the final c.
INSTANTIATE_TEST_SUITE_P(
    Cases, Glob,
    testing::Values(GlobCase{"main", "main", true}, GlobCase{"main", "Main", false},
                    GlobCase{"main", "main2", false}, GlobCase{"main", "", false},
                    GlobCase{"https://*", "https://a/b/c", true},
                    GlobCase{"https://*", "http://a", false}, GlobCase{"a*b*c", "aXbYbZc", true},
                    GlobCase{"a*b*c", "aXbYbZ", false}, GlobCase{"*", "", true}));

TEST(PermissionMessages, NameTheKey) {
    EXPECT_EQ(command_not_allowed("plugin:window|title"),
              "Command plugin:window|title not allowed by ACL");
    // The key is inserted verbatim, so its trailing space yields two spaces before "not".
    EXPECT_EQ(command_not_found("bootstrap "), "Command bootstrap  not found");
}

}  // namespace
}  // namespace veltrano
