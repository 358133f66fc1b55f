// The application's window in a program of its own, driven as a user drives
// it, for the tests that end the program from outside (SIGKILL). It opens the
// window on $DISPLAY with the data folder, port and resource folder it is
// given, waits for the home screen and prints "ready", clicks "Open broadcast
// controls" and prints "controls <status>\t<error>" once they settle, then
// runs the main loop until it is killed. A start that fails prints "failed "
// and the reason and ends with 1.
//
// Usage: veltrano_window_driver DATA_DIR PORT RESOURCE_DIR

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app_test_support.hpp"
#include "broadcast_window_support.hpp"
#include "platform/webview_handles.hpp"

namespace {

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace veltrano;
    if (argc != 4) {
        say("failed usage: veltrano_window_driver DATA_DIR PORT RESOURCE_DIR");
        return 1;
    }
    if (auto display = gtk::init_gtk(); !display) {
        say("failed " + display.error());
        return 1;
    }
    AppOptions options =
        testing_support::test_app_options(argv[1], static_cast<std::uint16_t>(std::atoi(argv[2])));
    options.resource_dir = std::filesystem::path(argv[3]);
    auto app = testing_support::create_test_app(std::move(options));
    if (!app) {
        say("failed " + app.error());
        return 1;
    }
    WebKitWebView* view = gtk::native_view((*app)->window());
    testing_support::wait_loaded(view);
    testing_support::pump_until([&] { return testing_support::home_screen_shown(view); },
                                std::chrono::seconds(30));
    if (!testing_support::home_screen_shown(view)) {
        say("failed the home screen did not show");
        return 1;
    }
    say("ready");
    const auto shown = testing_support::open_broadcast_controls(view);
    say("controls " + shown.status + "\t" + shown.error);
    return (*app)->run();
}
