#pragma once

// Starting the managed OBS and waiting until its obs-websocket server takes
// connections; and finding the running processes of the managed executable,
// which the shutdown uses as well. Everything here blocks: it runs on the
// blocking pool inside the launcher lock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "expected.hpp"

namespace veltrano {

// The process name of the managed OBS; a process must also run the managed
// executable itself to count as ours.
inline constexpr std::string_view managed_obs_process_name = "obs64";

// How the managed OBS's main window title begins ("OBS 29.0.2 (linux) -
// Profile: …"); its other windows are named otherwise.
inline constexpr std::string_view managed_obs_window_title = "OBS ";

// The runtime folder joined with "bin/64bit/obs64".
std::filesystem::path managed_obs_executable(const std::filesystem::path& runtime_folder);

// The ids of the running processes of the managed executable; empty when the
// managed OBS is not running. Fails with the system's text.
Result<std::vector<std::uint32_t>> find_managed_obs_processes(
    const std::filesystem::path& executable);

// The arguments the managed OBS is started with.
const std::vector<std::string>& managed_obs_arguments();

// The environment of the managed OBS: `environment` ("NAME=value" entries)
// without OBS_PLUGINS_PATH and OBS_PLUGINS_DATA_PATH, with XDG_CONFIG_HOME
// pointing at the runtime folder's "config" (where this OBS reads its
// settings) and QT_QPA_PLATFORM=xcb (X11, also in a Wayland session).
std::vector<std::string> managed_obs_environment(const std::vector<std::string>& environment,
                                                 const std::filesystem::path& runtime_folder);

// How long the readiness wait lasts; only tests shorten it.
struct ReadinessTimings {
    std::chrono::milliseconds deadline{30000};
    std::chrono::milliseconds connect_timeout{250};
    std::chrono::milliseconds pause{250};
    // How long a launch that started OBS still watches for its main window
    // once OBS is ready (OBS shows it again as it finishes starting): until
    // the window has stayed aside for `window_quiet`, within `window_grace`.
    std::chrono::milliseconds window_quiet{2000};
    std::chrono::milliseconds window_grace{8000};
};

// Runs each time a launch has put the main window of the OBS it started out
// of the way, on a thread of the launch's own: the application's window
// takes the keyboard back.
using ObsWindowPutAside = std::function<void()>;

// The launch after the connection settings were read: checks that the
// managed executable is there, starts it unless it already runs (after
// making sure nothing else holds `port`), and waits until `port` on
// 127.0.0.1 accepts a TCP connection. A started OBS is left running on every
// outcome. Started for a tray that the desktop may not have, OBS shows its
// whole window over the application's and asks for the keyboard: from the
// start until it is ready and its window has stayed aside for a while (see
// ReadinessTimings), OBS's windows are kept from the keyboard (see
// platform::KeyboardHold), its main window is put aside the moment it shows,
// each time it shows, and `put_aside` runs after each. Fails with the user's
// sentence.
Result<void> launch_managed_obs(const std::filesystem::path& runtime_folder, std::uint16_t port,
                                const ReadinessTimings& timings = {},
                                const ObsWindowPutAside& put_aside = {});

// Gives the windows of the running managed OBS back what an application
// that ended while it held them from the keyboard (see
// platform::KeyboardHold) had taken: OBS's windows then take the keyboard
// again when the user shows them. A box about a failed stream start that it
// held is closed, as it would have closed it. A launch that finds OBS
// running does so itself.
void give_back_managed_obs_windows(const std::filesystem::path& runtime_folder);

// While none of the managed OBS `pid`'s windows is the active one (the
// operator works in the application's window, whether OBS is minimised or
// shown behind it), keeps each window OBS makes from the keyboard (see
// platform::KeyboardHold): OBS shows a box over every window when a stream
// start fails, which the application dismisses, and the operator's typing
// stays in the application's window meanwhile. Once the operator activates
// OBS, its windows take the keyboard as before. On a thread and X connection of its own, from
// construction until destruction, which gives back what is held.
class ObsBoxHold {
  public:
    explicit ObsBoxHold(std::uint32_t pid);

  private:
    std::jthread thread_;
};

// Puts the main window of the managed OBS `pid` aside once it shows, looking
// for it for at most `limit`: the window manager is asked to minimise it,
// and one that leaves it shown (one that does not minimise X11 windows)
// gets it hidden. True when it was minimised or hidden.
bool minimise_managed_obs_window(std::uint32_t pid, std::chrono::milliseconds limit);

// The title of the box in which OBS tells of a stream that could not reach
// its destination (OBS's own words in the language the managed profile
// sets).
inline constexpr std::string_view obs_stream_failure_title = "Failed to connect";

// OBS tells of a stream start that failed in a modal box of its own, over
// every window and holding the keyboard, although the application says so
// in its own window. Waits up to `limit` for that box of the managed OBS
// `pid` to show (OBS reports the failure a moment before it shows the box;
// a hidden OBS tells its tray instead) and dismisses it as its close button
// does, asking again while it stays, until it is gone (at least a second
// after the first request). True when a box went; OBS's other dialogs are
// left alone. `give_up` ends the wait early.
bool dismiss_stream_failure_box(std::uint32_t pid, std::chrono::milliseconds limit,
                                const std::function<bool()>& give_up = {});

}  // namespace veltrano
