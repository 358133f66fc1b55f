#pragma once

// Closing the managed OBS safely: find its processes, stop the live preview,
// ask before stopping active outputs, and close each process through its
// own window, the way a user would; never by force. Used when the main
// window closes and before an update is installed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "expected.hpp"
#include "managed_obs_profile.hpp"
#include "managed_states.hpp"
#include "obs/obs_session.hpp"

namespace veltrano {

inline constexpr const char* stop_outputs_question =
    "A stream, recording, or camera output is active.\n\nStop it and close Veltrano?";

// The text of the failure box for the shutdown's error text.
std::string close_failure_text(const std::string& error);
// The line on standard error of a stop signal's close that failed.
std::string stop_failure_line(const std::string& error);
// The shutdown's error text for an OBS that a dialog of its own keeps open.
std::string dialog_open_text(const std::string& title);

// Asks each listed process that is still running to close (by a close
// message to its main window, a top-level window whose title begins
// "OBS ") and waits up to `wait_per_process` for it to end, one after the
// other. A process that no longer runs the managed executable is never
// touched. True when all have ended; the first failure ends it with its text.
Result<bool> close_managed_obs_processes(
    const std::vector<std::uint32_t>& processes, const std::filesystem::path& executable,
    std::chrono::milliseconds wait_per_process = std::chrono::seconds(15));

// What the shutdown needs from around it; the application supplies the real
// ones, tests their own.
struct ShutdownServices {
    // The managed runtime folder (from the built-in manifest and the
    // application's local data folder); empty when there is none.
    std::function<Result<std::filesystem::path>()> runtime_dir;
    std::function<Result<std::vector<std::uint32_t>>(const std::filesystem::path& executable)>
        find_processes;
    // Drops the live-preview session; stops OBS's virtual camera first.
    std::function<void()> reset_preview;
    std::function<Result<void>()> stop_active_preview;
    // The obs-websocket password and port of the managed OBS.
    std::function<Result<ManagedConnection>(const std::filesystem::path& runtime)> read_connection;
    // Checks OBS's outputs on a session of its own, stopping them when
    // allowed; true when none is active (any more).
    std::function<Result<bool>(const ManagedConnection&, bool allow_stop)> close_outputs;
    // The Yes/No question; true only for Yes.
    std::function<bool()> confirm_stop_outputs;
    // Ends the program's own obs-websocket sessions with a close handshake,
    // so that OBS, asked to quit next, has none to wait for.
    std::function<void()> end_sessions;
    std::function<Result<bool>(const std::vector<std::uint32_t>&, const std::filesystem::path&)>
        close_processes;
};

// Checks (and with `allow_stop`, stops) OBS's outputs on a session of its
// own, running on `io`, and waits for the answer.
Result<bool> close_obs_outputs(net::io_context& io, const ManagedConnection& connection,
                               bool allow_stop, ObsLimits limits = {});

// Closes the managed OBS while holding the launcher lock. True: no managed
// OBS runs any more. False: outputs were active and the user kept them
// (nothing stopped or closed; the live preview is stopped). An error text:
// OBS was not closed safely and may still run. Blocks, up to the user's
// answer and the processes' ends.
Result<bool> stop_managed_obs(ManagedObsLock& launcher, const ShutdownServices& services);

// The close task of the main window: takes the closing flag (and does
// nothing when another holder has it), stops the managed OBS, then calls
// `exit_application` on success (the flag marks the exit for good first) or
// `show_failure` with the error text, and gives the flag back on every way
// out. Once a stop signal was asked for (a logout, a service manager, Ctrl+C
// in a terminal) there is nobody to ask and nobody to read a box: an active
// output is stopped as a Yes would stop it, so that a recording is finished
// rather than cut off when the process is ended anyway, and a failure goes
// to `abandon`, which ends the application without the box.
void close_app_task(Closing& closing, ManagedObsLock& launcher, const ShutdownServices& services,
                    const std::function<void()>& exit_application,
                    const std::function<void(const std::string&)>& show_failure,
                    const std::function<void(const std::string&)>& abandon);

}  // namespace veltrano
