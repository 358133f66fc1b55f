#include "managed_obs_launch.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <stop_token>
#include <thread>

#include "expected.hpp"
#include "platform/loopback.hpp"
#include "platform/process.hpp"
#include "platform/x11_keyboard_hold.hpp"
#include "platform/x11_windows.hpp"

namespace veltrano {

namespace {

constexpr const char* incomplete_message =
    "The managed OBS runtime is incomplete. Repair its installation.";
constexpr const char* occupied_message =
    "The managed OBS port is occupied by another program. Close that program and retry.";
constexpr const char* not_ready_message =
    "Bundled OBS did not become ready. Check its window for a startup message and retry.";

bool names_variable(std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

bool is_executable_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Puts OBS's main window out of the way when it is shown: the window
// manager is asked to minimise it (with none running, it is unmapped), and
// where the window manager leaves it shown (weston's does not minimise X11
// windows) it is hidden; `minimising` remembers which of the two works here.
// A window the window manager took away for a moment counts as minimised:
// OBS asks for its window as it starts, and a window manager may show it
// again at once, to be put aside at its next showing; hidden instead, it
// would be gone from the user's minimised windows after the launch.
// True when the window was shown.
bool put_aside_if_shown(std::uint32_t pid, std::optional<bool>& minimising) {
    constexpr auto verdict = std::chrono::milliseconds(200);
    // First the request itself (it looks whether the window is shown): every
    // moment the window is shown, it covers the application's.
    if (minimising != false) {
        const auto went =
            platform::minimise_window_and_wait(pid, managed_obs_window_title, verdict);
        if (!went)
            return false;
        if (*went) {
            minimising = true;
            return true;
        }
        minimising = false;
    } else if (platform::window_shown(pid, managed_obs_window_title) != true) {
        return false;
    }
    platform::hide_window(pid, managed_obs_window_title);
    return true;
}

// While a launch lasts, keeps the keyboard from the windows of the OBS it
// started and watches the screen for OBS's main window, putting it aside
// each time it shows; woken by the display as windows are made and shown, so
// that the operator's keys still go to the application's window.
class ObsWindowKeeper {
  public:
    ObsWindowKeeper(std::uint32_t pid, ObsWindowPutAside put_aside)
        : pid_(pid),
          put_aside_(std::move(put_aside)),
          hold_thread_([this](const std::stop_token& stop) { hold(stop); }),
          thread_([this](const std::stop_token& stop) { run(stop); }) {}

    // Waits until the window has stayed aside for `quiet` (or, where it
    // never showed, for `quiet` from now), for at most `limit`.
    void wait_until_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
        const auto start = std::chrono::steady_clock::now();
        for (auto now = start; now < start + limit; now = std::chrono::steady_clock::now()) {
            const auto last = last_.load();
            const auto since = last == never ? start : std::chrono::steady_clock::time_point(last);
            if (now - since >= quiet)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

  private:
    // OBS's windows are marked the moment each is made, before OBS shows it,
    // on a thread and a connection of their own, whatever the watch below
    // is busy with: a window the window manager showed unmarked would take
    // the keyboard until it is put aside, and one it shows again at OBS's
    // request, until it is put aside once more. The launch's showings alone:
    // the windows take the keyboard again once it ends.
    void hold(const std::stop_token& stop) const {
        platform::KeyboardHold hold(pid_, managed_obs_window_title);
        while (!stop.stop_requested())
            hold.wait(std::chrono::milliseconds(50));
    }

    void run(const std::stop_token& stop) {
        // A poll as well: a window that shows untitled and gets its title
        // a moment later changes nothing on the root window.
        constexpr auto pause = std::chrono::milliseconds(50);
        platform::WindowChanges changes;
        std::optional<bool> minimising;
        while (!stop.stop_requested()) {
            // The windows that just showed are looked at first and alone,
            // which takes moments where a search of the whole screen can
            // take tens of milliseconds while OBS keeps the display busy;
            // the keys typed meanwhile would go to OBS.
            if (changes.put_aside_shown(pid_, managed_obs_window_title, minimising != false) ||
                put_aside_if_shown(pid_, minimising)) {
                last_ = std::chrono::steady_clock::now().time_since_epoch();
                if (put_aside_)
                    put_aside_();
            }
            changes.wait(pause);
        }
    }

    std::uint32_t pid_;
    ObsWindowPutAside put_aside_;
    // When the window was last put aside.
    static constexpr std::chrono::steady_clock::duration never{};
    std::atomic<std::chrono::steady_clock::duration> last_ = never;
    // Last: they start once the members they read are there, and stop (and
    // are joined) before they go; the hold outlasts the watch.
    std::jthread hold_thread_;
    std::jthread thread_;
};

}  // namespace

std::filesystem::path managed_obs_executable(const std::filesystem::path& runtime_folder) {
    return runtime_folder / "bin/64bit/obs64";
}

Result<std::vector<std::uint32_t>> find_managed_obs_processes(
    const std::filesystem::path& executable) {
    return platform::find_processes_of(managed_obs_process_name, executable);
}

const std::vector<std::string>& managed_obs_arguments() {
    static const std::vector<std::string> arguments = {"--portable", "--multi",
                                                       "--minimize-to-tray", "--disable-updater",
                                                       "--disable-missing-files-check"};
    return arguments;
}

std::vector<std::string> managed_obs_environment(const std::vector<std::string>& environment,
                                                 const std::filesystem::path& runtime_folder) {
    std::vector<std::string> result;
    for (const auto& entry : environment) {
        if (names_variable(entry, "OBS_PLUGINS_PATH") ||
            names_variable(entry, "OBS_PLUGINS_DATA_PATH") ||
            names_variable(entry, "XDG_CONFIG_HOME") || names_variable(entry, "QT_QPA_PLATFORM"))
            continue;
        result.push_back(entry);
    }
    // This OBS ignores --portable and reads its settings from here.
    result.push_back("XDG_CONFIG_HOME=" + (runtime_folder / "config").string());
    // Always on X11 (XWayland in a Wayland session): the safe close finds
    // OBS's windows through X11, and Debian's OBS has no Wayland platform
    // plugin unless qt6-wayland happens to be installed.
    result.push_back("QT_QPA_PLATFORM=xcb");
    return result;
}

Result<void> launch_managed_obs(const std::filesystem::path& runtime_folder, std::uint16_t port,
                                const ReadinessTimings& timings,
                                const ObsWindowPutAside& put_aside) {
    const auto executable = managed_obs_executable(runtime_folder);
    if (!is_executable_file(executable))
        return Error{incomplete_message};
    auto running = find_managed_obs_processes(executable);
    if (!running)
        return Error{running.error()};

    // Watched only while waiting; a child left running is reaped when it ends.
    std::optional<platform::ChildProcess> started;
    std::optional<ObsWindowKeeper> keeper;
    // An application that ended while it held the windows of this OBS (a
    // crash, a kill, during its launch or over a failed stream start's box)
    // could not give them back, nor close the box.
    for (const std::uint32_t pid : *running)
        platform::give_back_keyboard(pid, obs_stream_failure_title);
    if (running->empty()) {
        if (!platform::loopback_port_free(port))
            return Error{occupied_message};
        platform::SpawnRequest request;
        request.executable = executable;
        request.arguments = managed_obs_arguments();
        request.working_directory = executable.parent_path();
        request.environment =
            managed_obs_environment(platform::current_environment(), runtime_folder);
        // What OBS saves (its profile with the stream key, its scenes, its
        // logs and recordings) is private from the moment it is written.
        request.file_mode_mask = 077;
        auto child = platform::spawn_detached(request);
        if (!child)
            return Error{"Cannot start bundled OBS: " + child.error()};
        started.emplace(std::move(*child));
        keeper.emplace(started->pid(), put_aside);
    }

    const auto deadline = std::chrono::steady_clock::now() + timings.deadline;
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline)
            return Error{not_ready_message};
        if (started) {
            auto ended = started->try_wait();
            if (!ended)
                return Error{ended.error()};
            if (*ended) {
                return Error{"Bundled OBS exited before broadcast controls were ready (" +
                             platform::exit_status_text(**ended) +
                             "). Repair the Veltrano installation and OBS's shared "
                             "libraries, then retry."};
            }
        }
        if (platform::loopback_port_accepts(port, timings.connect_timeout)) {
            // OBS shows its window again as it finishes starting, after its
            // server listens: the launch ends once the window has stayed
            // aside for a while (or never showed), within the grace.
            if (keeper)
                keeper->wait_until_quiet(timings.window_quiet, timings.window_grace);
            return {};
        }
        std::this_thread::sleep_for(timings.pause);
    }
}

void give_back_managed_obs_windows(const std::filesystem::path& runtime_folder) {
    const auto running = find_managed_obs_processes(managed_obs_executable(runtime_folder));
    if (!running)
        return;
    for (const std::uint32_t pid : *running)
        platform::give_back_keyboard(pid, obs_stream_failure_title);
}

ObsBoxHold::ObsBoxHold(std::uint32_t pid) {
    // In place before this returns: a box made from then on is held. The
    // hold is made, used and ended on the thread.
    std::promise<void> in_place;
    auto placed = in_place.get_future();
    thread_ =
        std::jthread([pid, in_place = std::move(in_place)](const std::stop_token& stop) mutable {
            platform::KeyboardHold hold(pid, managed_obs_window_title,
                                        platform::KeyboardHold::Scope::made_while_away);
            in_place.set_value();
            while (!stop.stop_requested())
                hold.wait(std::chrono::milliseconds(50));
        });
    placed.wait();
}

bool minimise_managed_obs_window(std::uint32_t pid, std::chrono::milliseconds limit) {
    constexpr auto pause = std::chrono::milliseconds(50);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<bool> minimising;
    while (!put_aside_if_shown(pid, minimising)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause);
    }
    return true;
}

namespace {

bool failure_box_open(std::uint32_t pid) {
    const auto titles = platform::open_dialog_titles(pid);
    return std::ranges::find(titles, obs_stream_failure_title) != titles.end();
}

}  // namespace

bool dismiss_stream_failure_box(std::uint32_t pid, std::chrono::milliseconds limit,
                                const std::function<bool()>& give_up) {
    using clock = std::chrono::steady_clock;
    constexpr auto pause = std::chrono::milliseconds(50);
    constexpr auto gone_within = std::chrono::milliseconds(1000);
    // A box asked to close the moment it shows may let the request pass
    // (Qt's boxes do, before their own loop runs): asked again until it goes.
    constexpr auto ask_again_after = std::chrono::milliseconds(250);
    const auto deadline = clock::now() + limit;
    const auto ask = [pid] {
        return !platform::request_dialogs_close(pid, managed_obs_window_title,
                                                obs_stream_failure_title)
                    .empty();
    };
    while (!ask()) {
        if (clock::now() >= deadline || (give_up && give_up()))
            return false;
        std::this_thread::sleep_for(pause);
    }
    const auto until = std::max(deadline, clock::now() + gone_within);
    auto asked = clock::now();
    for (;;) {
        std::this_thread::sleep_for(pause);
        if (!failure_box_open(pid))
            return true;
        if (clock::now() >= until || (give_up && give_up()))
            return false;
        if (clock::now() - asked >= ask_again_after) {
            ask();
            asked = clock::now();
        }
    }
}

}  // namespace veltrano
