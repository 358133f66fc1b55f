// veltrano: the desktop application. Builds the configuration on a thread of
// its own, opens the window "main" on the page and gives the main thread to
// the window's event loop until the close task ends the process.

#include <cstdio>
#include <optional>

#include "app.hpp"
#include "expected.hpp"
#include "platform/stop_signal_watch.hpp"
#include "platform/threads.hpp"
#include "startup.hpp"

namespace {

// The configuration's tables are built on a thread with a roomy stack, as
// the rest of the start-up waits for it.
constexpr std::size_t builder_stack_bytes = 8u << 20;

}  // namespace

int main() {
    using namespace veltrano;

    // First, before any thread starts: from here on SIGINT, SIGTERM and
    // SIGHUP wait for the window's loop and then close the application as
    // its window's close does, instead of ending it with OBS left running.
    std::optional<gtk::StopSignalWatch> stop_signals(std::in_place);
    std::optional<Result<ApplicationContext>> built;
    const std::error_code started = platform::run_on_thread_with_stack(
        builder_stack_bytes, [&] { built = build_application_context(builtin_page_file_table()); });
    if (started) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                     started.message().c_str());
        return 101;
    }
    if (!built || !*built) {
        std::fprintf(stderr, "The generated application context failed during its creation: %s\n",
                     built ? built->error().c_str() : "no result");
        return 101;
    }

    if (auto display = gtk::init_gtk(); !display) {
        show_startup_error(startup_failure_text(display.error()), false);
        return 1;
    }
    auto app = App::create(std::move(**built));
    if (!app) {
        // Nothing of the system's own runs yet: a signal may end the
        // process while the box is shown.
        stop_signals.reset();
        show_startup_error(startup_failure_text(app.error()), true);
        return 1;
    }
    return (*app)->run(*stop_signals);
}
