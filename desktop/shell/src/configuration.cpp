/*
 * Builds the application's fixed configuration and checks its constants: the main window, the
 * content security policy, the development URL, the updater plugin settings, the package identity
 * and the permission grants. build_application_context fills a BuiltinConfiguration and wraps it,
 * with the given page file table, into an ApplicationContext. Once the version parses and the
 * grants build, it replaces the context's placeholder identity and permission authority. Any
 * failed check returns an error text instead of a context.
 */
#include "configuration.hpp"

#include <fmt/format.h>

#include "expected.hpp"
#include "json/writer.hpp"
#include "shell_scripts.hpp"

namespace veltrano {

namespace {

// The update server's feed and the key that signs its releases. The host is
// a build setting; only the public key lives in the repository.
#ifndef VELTRANO_UPDATE_HOST
#define VELTRANO_UPDATE_HOST "updates.veltrano.app"
#endif
constexpr std::string_view update_feed = "https://" VELTRANO_UPDATE_HOST "/beta/latest.json";
constexpr std::string_view update_pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgM0Q0NzQwMkM3QUJCOEEzQwpSV1E4aXJ0NkxF"
    "QkhQYzdpSFNRQzhlR2JhQUFWZWdiRW5YZ0I2dGhaVmd1cGhsdW55MEd3MktPUgo=";

// The development server address must be an absolute http URL with a host.
bool parses_as_url(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0)
        return false;
    const std::string_view rest = url.substr(scheme_end + 3);
    return !rest.empty() && rest[0] != '/';
}

}  // namespace

std::string window_content_security_policy(std::uint16_t server_port) {
    return fmt::format(
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data:; connect-src ipc: http://ipc.localhost http://127.0.0.1:{}",
        server_port);
}

// Every shell script digest goes into the global list. Each page's digests are copied into a
// vector keyed by that page's path, and a later entry with the same page replaces an earlier one.
PageFileTable builtin_page_file_table() {
    PageFileTable table;
    table.files = page_files();
    for (const ShellScript& script : shell_scripts())
        table.global_script_digests.emplace_back(script.digest);
    for (const PageScriptDigests& page : page_script_digests())
        table.page_digests[std::string(page.page)] =
            std::vector<std::string>(page.digests.begin(), page.digests.end());
    return table;
}

Result<ApplicationContext> build_application_context(PageFileTable files) {
    BuiltinConfiguration configuration;
    configuration.product_name = product_name;
    configuration.version = product_version;
    configuration.identifier = application_identifier;

    WindowSettings main;
    main.title = "Veltrano";
    main.size = {1200, 740};
    main.min_size = WindowSize{960, 620};
    configuration.windows.push_back(std::move(main));

    configuration.content_security_policy = window_content_security_policy();

    configuration.dev_url = "http://127.0.0.1:1420/";
    if (!parses_as_url(configuration.dev_url))
        return Error{"relative URL without a base: " + configuration.dev_url};
    configuration.frontend_dist = "../dist";
    configuration.bundle_icons = {"icons/icon.ico", "icons/32x32.png", "icons/128x128.png",
                                  "icons/128x128@2x.png"};

    UpdaterSettings updater;
    updater.endpoints = {std::string(update_feed)};
    updater.pubkey = update_pubkey;
    configuration.plugins.emplace("updater", json::to_json(updater));

    // The permission authority starts empty and the package identity starts at its defaults so the
    // context can be constructed. Both are replaced below, and only after their inputs check out.
    ApplicationContext context{
        std::move(configuration), {}, PermissionAuthority({}, {}), std::move(files)};

    auto version = parse_semantic_version(product_version);
    if (!version)
        return Error{fmt::format("invalid version {}", product_version)};
    context.package = PackageIdentity{std::string(product_name), *version, "", "", "veltrano"};

    auto catalogue = build_permission_catalogue();
    auto grants = build_page_grants(catalogue);
    if (!grants)
        return Error{grants.error()};
    context.permissions = PermissionAuthority(std::move(catalogue), std::move(*grants));
    return context;
}

// Falls back to the first window when none is labelled "main". Calling front() on an empty list is
// undefined, so the configuration must hold at least one window; the build above adds one whose
// default label is "main".
const WindowSettings& main_window(const BuiltinConfiguration& configuration) {
    for (const WindowSettings& window : configuration.windows) {
        if (window.label == "main")
            return window;
    }
    return configuration.windows.front();
}

}  // namespace veltrano
