#pragma once

// The kernel's video loopback device that OBS's virtual camera writes to on
// Linux (the v4l2loopback module). Installed is not loaded: the module is
// loaded on demand, and OBS loads it with a password prompt of its own when
// its camera starts without it. So the preview looks first: loaded, or
// loadable by our own setup (polkit's pkexec asks the user, then modprobe
// loads the module), or what only the user or an administrator can mend.
// Nothing runs through a shell; each command is a fixed list of arguments.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "device_frames.hpp"
#include "platform/kernel_modules.hpp"

namespace veltrano {

// Where the system keeps what the setup asks of it; tests give stand-ins.
struct VideoLoopbackSystem {
    // The kernel's list of loaded modules.
    std::filesystem::path modules = "/proc/modules";
    // Programs, by absolute path: whether the module is installed, the
    // password prompt, and the loader it runs with administrator rights.
    std::filesystem::path modinfo = "/usr/sbin/modinfo";
    std::filesystem::path pkexec = "/usr/bin/pkexec";
    std::filesystem::path modprobe = "/usr/sbin/modprobe";
    // modinfo only reads files; it never needs longer.
    std::chrono::milliseconds modinfo_limit = std::chrono::seconds(10);
    // The running kernel's release, which names its headers' package.
    std::string kernel_release = platform::kernel_release();
};

enum class VideoLoopbackState {
    loaded,
    loadable,       // installed, and pkexec can ask for the password
    not_installed,  // modinfo does not know the module (or cannot run)
    no_pkexec,      // installed, but nothing can ask for the password
};

// Looks, without asking the user anything.
VideoLoopbackState video_loopback_state(const VideoLoopbackSystem& system = {});

// The sentence for a state that the setup cannot mend (not installed, no
// pkexec): what to install, or what an administrator runs.
std::string video_loopback_unavailable(VideoLoopbackState state,
                                       const VideoLoopbackSystem& system = {});

// The loader's command after pkexec: the options OBS gives the module for
// its own virtual camera (a device that offers capture only while a writer
// streams, under OBS's label).
std::vector<std::string> video_loopback_command(const VideoLoopbackSystem& system = {});

enum class VideoLoopbackResult {
    loaded,       // loaded now, or found loaded without asking
    cancelled,    // the user dismissed the password prompt
    failed,       // refused, or the loader failed, or no module afterwards
    not_started,  // pkexec could not be started
    unavailable,  // not installed, or no pkexec: nothing was asked
};

// Loads the module unless it is loaded already, and waits for the command.
// Blocking: it waits for as long as the user takes to answer. The command
// runs with this program's environment (the password agent needs the
// graphical session's).
VideoLoopbackResult load_video_loopback(const VideoLoopbackSystem& system = {});

}  // namespace veltrano
