#pragma once

// The live preview: the one preview session, which starts OBS's virtual camera
// on an OBS session of its own and serves its frames to the page under an
// opaque id; the watchdog that stops an idle session; the stops that the
// shutdown and the setup need; and the one-time setup of the virtual camera.
//
// Everything here blocks its calling thread (the commands run as blocking
// tasks); OBS requests run as coroutines on the OBS executor and are waited
// for, so nothing here may be called from that executor's threads.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "device_frames.hpp"
#include "expected.hpp"
#include "managed_obs_manifest.hpp"
#include "managed_obs_profile.hpp"
#include "managed_states.hpp"
#include "native_commands.hpp"
#include "obs/obs_devices.hpp"
#include "preview_frames.hpp"

namespace veltrano {

// Where the preview runs and how long it waits; tests shorten the times and
// give their own clock and section.
struct PreviewRuntime {
    // OBS sessions and the watchdog's timer run here.
    net::any_io_executor obs;
    // Starts blocking work (the watchdog's checks) detached.
    std::function<void(std::function<void()>)> spawn;
    ObsLimits limits;
    std::chrono::steady_clock::duration watchdog_tick = std::chrono::seconds(1);
    std::chrono::steady_clock::duration idle_limit = std::chrono::seconds(4);
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    std::string section = std::string(preview::virtual_camera_section);
    // The video devices that OBS's virtual camera writes on Linux. When set,
    // sessions read their frames there; otherwise from `section`.
    std::shared_ptr<platform::VideoDevices> video_devices;
};

// The one open preview session.
struct PreviewSession {
    VirtualCameraSession camera;
    std::string id;
    // When the session was created, then when the page last asked for a frame.
    std::chrono::steady_clock::time_point last_frame;
    // The copy of the camera's frame, kept for the session.
    preview::FrameBuffer frames;
    // The camera's video device, found on the first frame request and kept
    // open for the session.
    std::optional<preview::CameraDevice> device;
};

// The shared state of the live preview: at most one session behind one lock.
// The lock is held while OBS is asked, so a stop waits for a start, a frame
// read or a watchdog check in progress.
class PreviewState {
  public:
    explicit PreviewState(PreviewRuntime runtime) : runtime_(std::move(runtime)) {}

    const PreviewRuntime& runtime() const { return runtime_; }

    std::mutex mutex;
    std::optional<PreviewSession> session;  // guarded by `mutex`

  private:
    PreviewRuntime runtime_;
};

// Handles to the one state; watchdogs hold weak ones.
using Preview = std::shared_ptr<PreviewState>;

// Password and port of the managed OBS's obs-websocket server.
using ManagedObsLogin = ManagedConnection;

// How a registration of the virtual camera ended.
enum class RegistrationResult {
    registered,   // registered now, or found registered already
    cancelled,    // the user dismissed the request for elevation
    failed,       // refused or failed
    not_started,  // the registration could not be started at all
};

// Registers the virtual-camera component at the given path with the system,
// asking for elevation where needed. Blocking; may wait for the user.
using VirtualCameraRegistrar = std::function<RegistrationResult(const std::filesystem::path&)>;

// Whether OBS's virtual camera can start without asking the user anything.
struct VirtualCameraReadiness {
    enum class State {
        ready,
        needs_setup,    // the one-time setup makes it ready
        cannot_set_up,  // only the user or an administrator can: `reason` says how
    };
    State state = State::ready;
    std::string reason;
};

// What the commands take from the rest of the application.
struct PreviewServices {
    ManagedObsLock* launcher = nullptr;
    Closing* closing = nullptr;
    // The managed runtime folder (not checked to exist).
    std::function<Result<std::filesystem::path>()> runtime_dir;
    // The managed OBS's login, read from the runtime folder.
    std::function<Result<ManagedObsLogin>(const std::filesystem::path&)> read_connection;
    // Closes the managed OBS; false when the user kept its active outputs.
    std::function<Result<bool>()> stop_managed_obs;
    // The built-in runtime manifest, read for the component's digest.
    std::function<std::string()> manifest;
    VirtualCameraRegistrar registrar;
    // Asked before the camera starts and before the setup asks for anything;
    // none: always ready.
    std::function<VirtualCameraReadiness()> camera_readiness;
};

// On Linux OBS's virtual camera needs the video loopback module: its
// readiness is the module's state, and its setup loads the module.
struct VideoLoopbackSystem;
VirtualCameraReadiness video_loopback_readiness(const VideoLoopbackSystem& system);
VirtualCameraRegistrar video_loopback_registrar(const VideoLoopbackSystem& system);

// The page's commands. Each answers a value or the sentence to show.
Result<std::string> start_live_preview(const Preview& preview, const PreviewServices& services);
Result<void> stop_live_preview(PreviewState& preview, std::string_view id);
// The `PreviewFrame` bytes (empty when no frame is available now).
Result<std::string> live_preview_frame(PreviewState& preview, std::string_view id);
Result<void> install_live_preview(PreviewState& preview, const PreviewServices& services);

// Stops the camera of the open session, if any, and drops the session; on
// failure the session stays open.
Result<void> stop_active_preview(PreviewState& preview);
// Drops the open session without a word to OBS (its camera may keep running).
void reset_preview(PreviewState& preview);

// One check of the watchdog of session `id`: whether it must look again
// after the next tick. Stops the camera once the page has not asked for a
// frame for the idle limit.
enum class WatchdogStep { again, end };
WatchdogStep check_preview_watchdog(const std::weak_ptr<PreviewState>& weak, const std::string& id);
// Runs the watchdog of session `id`: a check every tick until it ends.
void preview_watchdog(std::weak_ptr<PreviewState> weak, std::string id);

// The blocking part of the setup: checks the component against the
// manifest's digest, then registers it.
Result<void> register_virtual_camera(const std::filesystem::path& module, std::string_view manifest,
                                     const VirtualCameraRegistrar& registrar);

// The production services: the managed runtime under the application data
// folder that `app_data_folder` resolves, its login, the built-in manifest
// and the application's safe shutdown of the managed OBS.
std::shared_ptr<const PreviewServices> preview_services(
    ManagedObsLock& launcher, Closing& closing,
    std::function<Result<std::filesystem::path>()> app_data_folder,
    std::function<Result<bool>()> stop_managed_obs);

// Gives the dispatcher the preview commands.
void register_preview_commands(Dispatcher& dispatcher, const Preview& preview,
                               const std::shared_ptr<const PreviewServices>& services);

}  // namespace veltrano
