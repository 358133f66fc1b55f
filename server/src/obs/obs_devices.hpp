#pragma once

// Device lists behind the broadcast setup form, safe changes of the camera
// input's settings, and the two services of the managed OBS: closing OBS's
// active outputs and stopping its virtual camera.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "obs/obs_camera.hpp"
#include "obs/obs_session.hpp"

namespace veltrano {

// One selectable device: the name OBS shows and the value it stores.
struct DeviceChoice {
    std::string name;
    std::string id;

    bool operator==(const DeviceChoice&) const = default;
};

// {"name":…,"id":…}
void write(std::string& out, const DeviceChoice& device);

struct MicrophoneState {
    std::vector<DeviceChoice> microphones;
    std::string selected_microphone;
    std::optional<std::string> microphone_input;  // OBS's special input "mic1"

    bool operator==(const MicrophoneState&) const = default;
};

// The usable items of a property list, in OBS's order: microphones (any
// texts) and cameras (a non-empty value, the OBS virtual camera left out).
std::vector<DeviceChoice> parse_property_items(const bjson::array& items);
std::vector<DeviceChoice> parse_camera_items(const bjson::array& items);
// The distinct frame sizes of the camera's resolution list, in OBS's order.
std::vector<CameraResolution> parse_resolution_items(const bjson::array& items);

net::awaitable<Result<std::vector<DeviceChoice>>> camera_devices(ObsConnection& session);
net::awaitable<Result<std::vector<CameraResolution>>> camera_resolutions(ObsConnection& session);
net::awaitable<Result<MicrophoneState>> microphone_state(ObsConnection& session);
// The camera input's settings, when they select a connected device.
net::awaitable<Result<bjson::value>> require_camera_device(ObsConnection& session);
// Merges `settings` into the camera input's own.
net::awaitable<Result<void>> apply_camera_settings(ObsConnection& session, bjson::object settings);

// The stop requests of OBS's active outputs, in a fixed order.
net::awaitable<Result<std::vector<std::string>>> obs_outputs_to_stop(ObsConnection& session);

// On a private session: true when nothing is active (after stopping what was,
// if `allow_stop`), false when outputs are active and stopping was not allowed.
net::awaitable<Result<bool>> obs_close_outputs_and_wait(std::string password, std::uint16_t port,
                                                        bool allow_stop, ObsLimits limits = {});

// The virtual camera's session with what is needed to reconnect it.
struct VirtualCameraSession {
    OptionalObsConnection connection;
    std::string password;
    std::uint16_t port = 0;
};

// Texts of the virtual-camera start that callers tell apart.
inline constexpr std::string_view virtual_camera_setup_required =
    "SETUP_REQUIRED: Enable the live-preview component first.";
inline constexpr std::string_view virtual_camera_late = "Live preview did not start in time.";

// Opens a session of its own, checks that OBS has a virtual camera and that
// nobody runs it, starts it and waits until OBS reports it active. On any
// failure after the start was requested the camera is stopped again (the
// outcome of that stop is not reported); the session is dropped.
net::awaitable<Result<VirtualCameraSession>> obs_start_virtual_camera(std::string password,
                                                                      std::uint16_t port,
                                                                      ObsLimits limits = {});

// Stops the virtual camera and waits until OBS reports it off; the session
// stays in its slot whatever the outcome.
net::awaitable<Result<void>> obs_stop_virtual_camera(OptionalObsConnection& slot,
                                                     ObsLimits limits = {});
// The same, reconnecting once when the first try fails.
net::awaitable<Result<void>> obs_stop_virtual_camera_with_retry(VirtualCameraSession& session,
                                                                ObsLimits limits = {});

}  // namespace veltrano
