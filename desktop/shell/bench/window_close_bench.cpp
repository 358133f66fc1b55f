// How long closing the window takes, printed rather than asserted: from the
// window manager's close request to the end of the main loop, with the
// managed OBS running idle (broadcast controls opened, nothing on air), and
// beside it with no OBS running. Each run opens a fresh window on the same
// data folder, so the managed OBS is installed once; the figure is the median
// of the runs.
//
// It starts Debian's OBS under an Xvfb of its own. OBS looks for updates
// online as it starts, so run it in a network namespace with only loopback,
// as the OBS stages of scripts/test run the live tests:
//   unshare -rn bash -c 'ip link set lo up &&
//       build/release/desktop/veltrano_window_close_bench [runs]'

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app_test_support.hpp"
#include "broadcast_window_support.hpp"
#include "desktop_test_support.hpp"
#include "managed_obs_live_support.hpp"
#include "managed_obs_manifest.hpp"
#include "platform/webview_handles.hpp"
#include "xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace veltrano;
using Clock = std::chrono::steady_clock;

const fs::path shipped_resources = fs::path(VELTRANO_OBS_ARCHIVE).parent_path().parent_path();

// Opens the window, with the broadcast controls when `with_obs`, closes it
// and answers the seconds the close took; none when a step failed.
std::optional<double> close_once(const fs::path& data, bool with_obs) {
    AppOptions options = testing_support::test_app_options(data, testing_support::free_port());
    options.resource_dir = shipped_resources;
    auto app = testing_support::create_test_app(std::move(options));
    if (!app) {
        std::fprintf(stderr, "the window did not open: %s\n", app.error().c_str());
        return std::nullopt;
    }
    WebKitWebView* view = gtk::native_view((*app)->window());
    testing_support::wait_loaded(view);
    testing_support::pump_until([&] { return testing_support::home_screen_shown(view); },
                                std::chrono::seconds(30));
    if (!testing_support::home_screen_shown(view)) {
        std::fprintf(stderr, "the home screen did not show\n");
        return std::nullopt;
    }
    if (with_obs) {
        const auto shown = testing_support::open_broadcast_controls(view);
        if (!shown.reached_obs()) {
            std::fprintf(stderr, "the broadcast controls did not reach OBS: %s %s\n",
                         shown.status.c_str(), shown.error.c_str());
            return std::nullopt;
        }
    }
    const auto started = Clock::now();
    const int code = testing_support::close_window(**app);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (code != 0) {
        std::fprintf(stderr, "the close ended with %d instead of exiting\n", code);
        return std::nullopt;
    }
    return seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string listed(const std::vector<double>& values) {
    std::string text;
    for (const double v : values)
        text += fmt::format("{}{:.3f}", text.empty() ? "" : " ", v);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    testing_support::Xvfb xvfb;
    if (!xvfb.running()) {
        std::fprintf(stderr, "no virtual X server: %s\n", xvfb.error().c_str());
        return 1;
    }
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // OBS draws with Mesa's software renderer on this display.
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    if (auto display = gtk::init_gtk(); !display) {
        std::fprintf(stderr, "GTK could not start: %s\n", display.error().c_str());
        return 1;
    }
    testing_support::TempFolder folder;
    const fs::path data = folder.path() / "app";
    const auto runtime = managed_runtime_dir(data);
    if (!runtime) {
        std::fprintf(stderr, "%s\n", runtime.error().c_str());
        return 1;
    }
    // Whatever a failed run left running goes at the end.
    testing_support::ManagedObsProcesses processes(managed_obs_executable(*runtime));

    std::vector<double> with_obs, without_obs;
    for (int run = 0; run < runs; ++run) {
        const auto idle = close_once(data, true);
        const auto bare = close_once(data, false);
        if (!idle || !bare)
            return 1;
        with_obs.push_back(*idle);
        without_obs.push_back(*bare);
    }
    std::printf("window close, median of %d runs (seconds)\n", runs);
    std::printf("  with the managed OBS idle: %.3f  (%s)\n", median(with_obs),
                listed(with_obs).c_str());
    std::printf("  without OBS:               %.3f  (%s)\n", median(without_obs),
                listed(without_obs).c_str());
    return 0;
}
