#pragma once

// The desktop's reads of the shared OBS session (the broadcast workspace and
// the setup behind its forms) and the server-side operations on the slot:
// connecting the broadcast session and reading the recordings folder. Each
// takes a slot whose lock its caller holds for the whole run.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "obs/obs_command.hpp"
#include "obs/obs_devices.hpp"
#include "obs/obs_session.hpp"

namespace veltrano {

struct AudioInputState {
    std::string name;
    bool muted = false;
    double volume = 0.0;  // written null when not finite

    bool operator==(const AudioInputState&) const = default;
};

struct ObsWorkspace {
    ObsStatus status;
    std::vector<std::string> scenes;
    std::vector<AudioInputState> audio;
    std::optional<std::string> preview;
    std::optional<std::string> preview_error;
    // Why this OBS shows no scoreboard overlay, when it cannot.
    std::optional<std::string> overlay_error;
};

struct StreamDestination {
    StreamProvider provider = StreamProvider::custom;
    std::string server;
    bool configured = false;

    bool operator==(const StreamDestination&) const = default;
};

struct ObsSetup {
    std::vector<DeviceChoice> microphones;
    std::string selected_microphone;
    std::optional<std::string> microphone_input;
    std::string recording_directory;
    std::vector<DeviceChoice> cameras;
    std::string selected_camera;
    bool camera_prepared = false;
    std::vector<std::string> camera_resolutions;
    std::string camera_resolution;
    CameraFraming camera_framing = CameraFraming::fit;
    StreamDestination destination;
};

void write(std::string& out, const AudioInputState& audio);
void write(std::string& out, const ObsWorkspace& workspace);
void write(std::string& out, StreamProvider provider);
void write(std::string& out, const StreamDestination& destination);
void write(std::string& out, const ObsSetup& setup);

inline constexpr std::string_view preview_unavailable_message =
    "OBS preview unavailable. Broadcast controls are still connected.";

// A still picture OBS may hand back: a JPEG data URL of at most 1999999 bytes.
bool is_accepted_preview(std::string_view image);

// Status, scenes, audio inputs and a still picture. Any failure (and the
// deadline) closes the session, leaving the slot empty.
net::awaitable<Result<ObsWorkspace>> read_obs_workspace(OptionalObsConnection& slot,
                                                        ObsContext context);
// Devices, folder and destination. A failure puts the session back; only the
// deadline drops it.
net::awaitable<Result<ObsSetup>> read_obs_setup(OptionalObsConnection& slot, ObsContext context);

// Connects a new session into the slot and, when OBS is neither streaming
// nor recording, prepares the camera and installs the scoreboard overlay.
net::awaitable<Result<ObsStatus>> connect_broadcast_session(OptionalObsConnection& slot,
                                                            std::uint16_t port,
                                                            std::string password,
                                                            std::string overlay_url,
                                                            ObsContext context);
// OBS's recordings folder, read on the session in place (it stays in the slot).
net::awaitable<Result<std::string>> read_recording_directory(OptionalObsConnection& slot,
                                                             ObsContext context);

}  // namespace veltrano
