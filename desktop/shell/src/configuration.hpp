#pragma once

// The application's built-in configuration: identity, the window "main", the
// page's content security policy, the updater's settings and the page files
// the window shows, built once at start-up from constant data.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "expected.hpp"
#include "http/page_files.hpp"
#include "permissions.hpp"
#include "semantic_version.hpp"
#include "updater.hpp"

namespace veltrano {

inline constexpr std::string_view product_name = "Veltrano";
inline constexpr std::string_view product_version = "0.1.7";
inline constexpr std::string_view application_identifier = "app.veltrano.desktop";
inline constexpr std::uint16_t scoring_port = 3210;

struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};

struct WindowSettings {
    std::string label = "main";
    std::string page = "index.html";  // shown at "/" of the application's origin
    std::string title;
    WindowSize size;
    std::optional<WindowSize> min_size;
    bool resizable = true;
    bool devtools = false;
    bool incognito = false;  // the page's storage persists between runs
};

using update::UpdaterSettings;

struct PackageIdentity {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct BuiltinConfiguration {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSettings> windows;
    std::string content_security_policy;
    std::string dev_url;        // where the front end's development server runs
    std::string frontend_dist;  // relative to the desktop package
    std::vector<std::string> bundle_icons;
    // plugin name → JSON text; one entry, "updater".
    std::map<std::string, std::string, std::less<>> plugins;
};

// What the window shows: the front end's files Brotli-compressed, the shell's
// script digests added to every HTML page's script-src, and each page's own.
struct PageFileTable {
    std::span<const PageFile> files;
    std::vector<std::string> global_script_digests;
    std::map<std::string, std::vector<std::string>, std::less<>> page_digests;
};

// The table compiled into this program.
PageFileTable builtin_page_file_table();

struct ApplicationContext {
    BuiltinConfiguration configuration;
    PackageIdentity package;
    PermissionAuthority permissions;
    PageFileTable page_files;
};

// The policy text of the window's pages, with the scoring server at
// `server_port` on the loopback address as the only network source.
std::string window_content_security_policy(std::uint16_t server_port = scoring_port);

// Builds the context from constant data. Fails with the first constant that
// does not hold, which ends start-up with exit code 101.
Result<ApplicationContext> build_application_context(PageFileTable files);

// The window "main" of the configuration.
const WindowSettings& main_window(const BuiltinConfiguration& configuration);

}  // namespace veltrano
