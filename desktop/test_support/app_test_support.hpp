#pragma once

// The application itself opened in a test: a scratch data folder, a port of
// the test's choosing, and nothing that leaves the machine.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "app.hpp"
#include "expected.hpp"
#include "window_test_support.hpp"

namespace veltrano::testing_support {

// The options of an application under test. The page checks for updates
// when it opens: every update host is mapped to a closed loopback port. Links
// are refused rather than handed to the system.
inline AppOptions test_app_options(const std::filesystem::path& data_dir, std::uint16_t port) {
    AppOptions options;
    options.data_dir = data_dir;
    options.port = port;
    options.update_transport.connect_to = {"::127.0.0.1:1"};
    options.open_uri = [](const std::string& uri) -> Result<void> {
        return Error{"Links do not leave the test: " + uri};
    };
    return options;
}

// Builds the application with its built-in configuration and opens its window.
inline Result<std::unique_ptr<App>> create_test_app(AppOptions options) {
    auto context = build_application_context(builtin_page_file_table());
    if (!context)
        return Error{context.error()};
    return App::create(std::move(*context), std::move(options));
}

// Waits for the view's current load: for it to begin (loading starts
// asynchronously), then to end.
inline void wait_loaded(WebKitWebView* view) {
    pump_until([&] { return webkit_web_view_is_loading(view); }, std::chrono::seconds(2));
    pump_until([&] { return !webkit_web_view_is_loading(view); }, std::chrono::seconds(30));
}

// Whether the page shows its home screen, ready to start a match (the page
// has bootstrapped and reached the scoring server).
inline bool home_screen_shown(WebKitWebView* view) {
    const auto r = run_js(view, R"JS(
        return document.querySelector(".home-screen button.primary:not([disabled])") !== null;
    )JS");
    return r.json == "true";
}

}  // namespace veltrano::testing_support
