#include "obs_shutdown.hpp"

#include <chrono>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "expected.hpp"
#include "managed_obs_launch.hpp"
#include "managed_obs_profile.hpp"
#include "obs/obs_devices.hpp"
#include "platform/process.hpp"
#include "platform/x11_windows.hpp"

namespace veltrano {

namespace {

constexpr const char* cannot_access_message = "Cannot access the bundled OBS process.";
constexpr const char* no_longer_matches_message =
    "The OBS process no longer matches the managed runtime.";
constexpr const char* cannot_close_window_message = "Cannot close the bundled OBS window.";
constexpr const char* not_finished_message =
    "OBS has not finished closing. Check its window and try again.";
// How long the dialogs dismissed before the main window get to go away.
constexpr auto dialogs_gone_within = std::chrono::milliseconds(1000);
constexpr auto dialogs_poll = std::chrono::milliseconds(50);

// A blocking step that ended by an exception of its own becomes a text
// instead of ending the shutdown without one.
template <class F>
auto guarded(F&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const std::exception& e) {
        return Error{fmt::format("A background task of the shutdown failed: {}", e.what())};
    } catch (...) {
        return Error{"A background task of the shutdown failed."};
    }
}

bool is_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::string close_failure_text(const std::string& error) {
    return fmt::format(
        "Could not safely close broadcast controls.\n\n{}\n\nDismiss any message in OBS's "
        "window, or close OBS yourself, then try again.",
        error);
}

std::string stop_failure_line(const std::string& error) {
    return fmt::format("Veltrano ended without closing broadcast controls safely: {}", error);
}

std::string dialog_open_text(const std::string& title) {
    return fmt::format(
        "OBS has not finished closing: its window \u201c{}\u201d is still open. Close it, then try "
        "again.",
        title);
}

Result<bool> close_managed_obs_processes(const std::vector<std::uint32_t>& processes,
                                         const std::filesystem::path& executable,
                                         std::chrono::milliseconds wait_per_process) {
    std::error_code ec;
    const auto expected = std::filesystem::canonical(executable, ec);
    for (std::uint32_t pid : processes) {
        // The pidfd names this very process from here on, whatever later
        // happens to its id.
        auto opened = platform::ProcessHandle::open_if_exists(pid);
        if (!opened)
            return Error{cannot_access_message};
        // No process with this id any more: it ended and was collected since
        // the list was taken, which is what closing it would have done.
        if (!*opened)
            continue;
        const platform::ProcessHandle& process = **opened;
        auto ended = process.wait_for_end(std::chrono::milliseconds(0));
        if (ended && *ended)
            continue;
        // Same name is not enough: it must run the managed executable.
        const auto image = platform::process_executable(pid);
        if (ec || !image || *image != expected)
            return Error{no_longer_matches_message};
        // A modal box OBS shows (a stream that failed to connect, say) keeps
        // its main window from closing: dismiss its dialogs first, as the
        // user would, and give them a moment to go.
        if (!platform::request_dialogs_close(pid, managed_obs_window_title).empty()) {
            const auto until = std::chrono::steady_clock::now() + dialogs_gone_within;
            while (!platform::open_dialog_titles(pid).empty() &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(dialogs_poll);
        }
        if (!platform::request_window_close(pid, managed_obs_window_title))
            return Error{cannot_close_window_message};
        auto closed = process.wait_for_end(wait_per_process);
        if (!closed || !*closed) {
            // Name what holds it, when it is a dialog the user can close.
            const auto dialogs = platform::open_dialog_titles(pid);
            if (!dialogs.empty())
                return Error{dialog_open_text(dialogs.front())};
            return Error{not_finished_message};
        }
    }
    return true;
}

Result<bool> close_obs_outputs(net::io_context& io, const ManagedConnection& connection,
                               bool allow_stop, ObsLimits limits) {
    // Bounded by the operation's own deadlines (connect, then outputs).
    return net::co_spawn(
               io,
               obs_close_outputs_and_wait(connection.password, connection.port, allow_stop, limits),
               net::use_future)
        .get();
}

Result<bool> stop_managed_obs(ManagedObsLock& launcher, const ShutdownServices& services) {
    auto held = launcher.lock();
    auto runtime = services.runtime_dir();
    if (!runtime)
        return Error{runtime.error()};
    const auto executable = managed_obs_executable(*runtime);
    if (runtime->empty() || !is_file(executable)) {
        services.reset_preview();
        return true;
    }
    auto processes = guarded([&] { return services.find_processes(executable); });
    if (!processes)
        return Error{processes.error()};
    if (processes->empty()) {
        services.reset_preview();
        // An OBS that quit on its own saved its files as it went.
        (void)narrow_managed_profile(*runtime);
        return true;
    }
    if (auto stopped = services.stop_active_preview(); !stopped)
        return Error{stopped.error()};
    auto connection = services.read_connection(*runtime);
    if (!connection)
        return Error{connection.error()};
    auto idle = guarded([&] { return services.close_outputs(*connection, false); });
    if (!idle)
        return Error{idle.error()};
    if (!*idle) {
        auto yes = guarded([&]() -> Result<bool> { return services.confirm_stop_outputs(); });
        if (!yes)
            return Error{yes.error()};
        if (!*yes)
            return false;
        if (auto stopped = guarded([&] { return services.close_outputs(*connection, true); });
            !stopped)
            return Error{stopped.error()};
    }
    if (services.end_sessions)
        services.end_sessions();
    auto closed = guarded([&] { return services.close_processes(*processes, executable); });
    if (!closed)
        return Error{closed.error()};
    // OBS saved its settings and scene collection as it quit, with modes of
    // its own.
    (void)narrow_managed_profile(*runtime);
    return true;
}

void close_app_task(Closing& closing, ManagedObsLock& launcher, const ShutdownServices& services,
                    const std::function<void()>& exit_application,
                    const std::function<void(const std::string&)>& show_failure,
                    const std::function<void(const std::string&)>& abandon) {
    auto held = closing.try_begin();
    if (!held)
        return;
    // A stop asked before the question answers it; one asked while it is
    // open ends its box, which the application reads as the same Yes.
    ShutdownServices these = services;
    these.confirm_stop_outputs = [&closing, &services] {
        return closing.stop_asked() || services.confirm_stop_outputs();
    };
    auto stopped = guarded([&] { return stop_managed_obs(launcher, these); });
    if (!stopped) {
        try {
            if (closing.stop_asked())
                abandon(stopped.error());
            else
                show_failure(stopped.error());
        } catch (...) {  // NOLINT(bugprone-empty-catch): best effort
            // A box that could not be shown is passed over.
        }
        return;
    }
    if (*stopped) {
        closing.begin_exit();
        exit_application();
    }
}

}  // namespace veltrano
