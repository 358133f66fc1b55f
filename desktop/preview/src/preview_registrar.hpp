#pragma once

// The kernel's video loopback device that OBS's virtual camera writes to on
// Linux (the v4l2loopback module). Loading it needs administrator rights:
// polkit's pkexec asks the user, then modprobe loads the module. Nothing runs
// through a shell; the command is a fixed list of arguments.

#include <filesystem>
#include <string>
#include <vector>

#include "device_frames.hpp"

namespace veltrano {

struct VideoLoopbackLoad {
    // Present while the module is loaded.
    std::filesystem::path loaded_marker = "/sys/module/v4l2loopback";
    // The elevated command: the program (an absolute path), then its arguments.
    // The options OBS gives the module for its own virtual camera: the
    // device offers capture only while a writer streams, under the label
    // that the preview's reader looks for.
    std::vector<std::string> command = {"/usr/bin/pkexec", "/usr/sbin/modprobe", "v4l2loopback",
                                        "exclusive_caps=1",
                                        "card_label=" + std::string(preview::virtual_camera_label)};
};

enum class VideoLoopbackResult {
    loaded,       // loaded now, or found loaded without asking
    failed,       // the command ended otherwise (the user refused, or modprobe failed)
    not_started,  // the command could not be started
};

// Loads the module unless it is loaded already, and waits for the command.
// Blocking: it waits for as long as the user takes to answer. The command
// runs with this program's environment (the password agent needs the
// graphical session's).
VideoLoopbackResult load_video_loopback(const VideoLoopbackLoad& load = {});

}  // namespace veltrano
