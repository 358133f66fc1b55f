/*
 * Serves the page's live-preview commands: start, stop, frame reads, an idle watchdog, and
 * one-time setup of the virtual camera. Starting takes the launcher lock and then the preview
 * mutex, checks readiness and that no other program's camera writes, draws a session id, notes the
 * candidate devices, starts OBS's camera, and records the session that frame reads and stops look
 * up by that id. Each frame read refreshes the session's time, and a timer chain stops a session
 * that nobody has read within the idle limit. Every session change happens under the preview
 * mutex, and every OBS request blocks on the OBS executor through `run_obs`.
 */
#include "preview.hpp"

#include <array>
#include <exception>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "expected.hpp"
#include "json/writer.hpp"
#include "managed_obs_install.hpp"
#include "platform/shared_memory.hpp"
#include "platform/uuid.hpp"
#include "preview_registrar.hpp"

namespace veltrano {

namespace {

constexpr std::string_view closing_refusal_message = "Veltrano is closing or updating.";
constexpr std::string_view already_open_message =
    "Live preview is already open. Wait a moment and retry.";
constexpr std::string_view other_camera_message =
    "Another OBS virtual camera is in use. Still preview is available.";
constexpr std::string_view stopped_message = "Live preview has stopped.";
constexpr std::string_view unreadable_frame_message = "Could not read live preview.";
constexpr std::string_view outputs_active_message =
    "Stop streaming and recording before setting up live preview.";
constexpr std::string_view component_missing_message =
    "The bundled preview installer is missing. Repair Veltrano and retry.";
constexpr std::string_view component_unreadable_message = "Cannot read the preview component.";
constexpr std::string_view checksum_failed_message =
    "The preview component checksum failed. Repair Veltrano and retry.";
constexpr std::string_view setup_not_opened_message = "Could not open the preview setup.";
constexpr std::string_view setup_cancelled_message =
    "Live-preview setup was cancelled: administrator permission was not given. Still preview is "
    "available.";
constexpr std::string_view setup_failed_message =
    "Live-preview setup failed: the video loopback module did not load. Retry, or ask an "
    "administrator to load it. Still preview is available.";
constexpr std::string_view setup_unfinished_message = "Live-preview setup did not finish.";
constexpr std::string_view restart_needed =
    "Restart broadcast controls to finish enabling live preview.";

// Runs OBS work on its executor and waits for it; never called from that
// executor's own threads.
template <class T>
Result<T> run_obs(const net::any_io_executor& executor, net::awaitable<Result<T>> work) {
    // `get` blocks until the coroutine finishes and rethrows whatever it threw; any such exception
    // becomes an `Error` carrying its message.
    try {
        return net::co_spawn(executor, std::move(work), net::use_future).get();
    } catch (const std::exception& error) {
        return Error{error.what()};
    }
}

// Stops the open session's camera under the lock the caller holds; drops
// the session when the stop succeeded.
Result<void> stop_session(PreviewState& preview) {
    const PreviewRuntime& runtime = preview.runtime();
    auto done = run_obs(
        runtime.obs, obs_stop_virtual_camera_with_retry(preview.session->camera, runtime.limits));
    if (!done)
        return Error{std::move(done.error())};
    // The session is dropped only after OBS confirmed the stop. A failed stop keeps it, so the
    // stop command or the watchdog can try again.
    preview.session.reset();
    return {};
}

// The component digest the manifest expects, or null when it names none.
std::optional<std::string> expected_component_digest(std::string_view manifest) {
    // A manifest that does not parse, is not an object, or lacks a string `previewComponentSha256`
    // gives null, which `register_virtual_camera` treats as a failed checksum.
    boost::system::error_code ec;
    const bjson::value document = bjson::parse(manifest, ec);
    if (ec || !document.is_object())
        return std::nullopt;
    const auto* digest = document.as_object().if_contains("previewComponentSha256");
    if (digest == nullptr || !digest->is_string())
        return std::nullopt;
    return std::string(digest->get_string());
}

// Nothing when the camera can start without a prompt; else the start's
// answer: the setup offer, or what only the user or an administrator can do.
Result<void> camera_ready(const PreviewServices& services) {
    // Without a readiness check the camera is treated as ready.
    if (!services.camera_readiness)
        return {};
    auto readiness = services.camera_readiness();
    switch (readiness.state) {
        case VirtualCameraReadiness::State::ready:
            return {};
        case VirtualCameraReadiness::State::needs_setup:
            return Error{virtual_camera_setup_required};
        case VirtualCameraReadiness::State::cannot_set_up:
            break;
    }
    return Error{std::move(readiness.reason)};
}

// The managed OBS's runtime folder and the login read from it.
struct ManagedObsAccess {
    std::filesystem::path folder;
    ManagedObsLogin login;
};

Result<ManagedObsAccess> managed_obs_access(const PreviewServices& services) {
    // The runtime folder is resolved first, because the login is read from it; the first failure's
    // error is returned unchanged.
    auto folder = services.runtime_dir();
    if (!folder)
        return Error{std::move(folder.error())};
    auto login = services.read_connection(*folder);
    if (!login)
        return Error{std::move(login.error())};
    return ManagedObsAccess{std::move(*folder), std::move(*login)};
}

}  // namespace

Result<std::string> start_live_preview(const Preview& preview, const PreviewServices& services) {
    // Held until the answer is ready, through every request to OBS.
    const ManagedObsLock::Guard launcher = services.launcher->lock();
    // Refused while the app is closing or updating, before any request is made to OBS.
    if (services.closing->is_set())
        return Error{closing_refusal_message};
    auto obs = managed_obs_access(services);
    if (!obs)
        return Error{std::move(obs.error())};

    const PreviewRuntime& runtime = preview->runtime();
    // The preview mutex is always taken after the launcher lock here, and is held until the
    // session is recorded, so two starts cannot both pass the already-open check.
    std::unique_lock lock(preview->mutex);
    if (preview->session)
        return Error{already_open_message};
    // Started without what it needs, OBS's camera asks the user on its own.
    if (auto ready = camera_ready(services); !ready)
        return Error{std::move(ready.error())};
    // With no session open, a camera that already writes its frames belongs
    // to some other program.
    const bool camera_running =
        runtime.video_devices ? preview::virtual_camera_writing(runtime.video_devices)
                              : platform::SharedMemory::open_read_only(runtime.section).has_value();
    if (camera_running)
        return Error{other_camera_message};
    // Made before the camera starts, so that no running camera is left
    // behind when the system cannot give random bytes.
    auto id = platform::random_uuid();
    if (!id)
        return Error{fmt::format("Could not start live preview: {}", id.error().message())};

    // The devices OBS will try, noted while none of them has switched to
    // capture for its writer.
    std::optional<preview::CameraDevice> device;
    // With no video devices, no device is noted and frames are read from the shared-memory section
    // instead.
    if (runtime.video_devices)
        device.emplace(runtime.video_devices,
                       preview::virtual_camera_candidates(runtime.video_devices));

    auto camera = run_obs(runtime.obs, obs_start_virtual_camera(obs->login.password,
                                                                obs->login.port, runtime.limits));
    if (!camera)
        return Error{std::move(camera.error())};
    // The session's last-frame time starts at now, so the watchdog measures idleness from the
    // start.
    preview->session.emplace(PreviewSession{std::move(*camera), *id, runtime.now(),
                                            preview::FrameBuffer(), std::move(device)});
    // The watchdog follows this id only, and ends once the session is gone or carries another id.
    preview_watchdog(preview, *id);
    // The page passes this id back with every frame read and stop.
    return std::move(*id);
}

Result<void> stop_live_preview(PreviewState& preview, std::string_view id) {
    // Stopping is idempotent: a repeated stop after success answers success.
    std::lock_guard lock(preview.mutex);
    // An old id, or one never issued, is no error.
    if (!preview.session || preview.session->id != id)
        return {};
    return stop_session(preview);
}

Result<std::string> live_preview_frame(PreviewState& preview, std::string_view id) {
    std::lock_guard lock(preview.mutex);
    // A frame read for a session that was stopped, replaced or timed out answers the stopped
    // message, so the page learns its session ended.
    if (!preview.session || preview.session->id != id)
        return Error{stopped_message};
    PreviewSession& session = *preview.session;
    // Stamped before the read, so even a failed or empty read counts as activity and keeps the
    // watchdog from stopping the session.
    session.last_frame = preview.runtime().now();
    try {
        if (session.device)
            return preview::read_device_frame(*session.device);
        return preview::read_preview_frame(
            {.section = preview.runtime().section, .buffer = &session.frames});
    } catch (...) {
        return Error{unreadable_frame_message};
    }
}

Result<void> stop_active_preview(PreviewState& preview) {
    std::lock_guard lock(preview.mutex);
    // With no session open there is nothing to stop, which counts as success.
    if (!preview.session)
        return {};
    return stop_session(preview);
}

void reset_preview(PreviewState& preview) {
    std::lock_guard lock(preview.mutex);
    // Drops the session without asking OBS to stop its camera.
    preview.session.reset();
}

WatchdogStep check_preview_watchdog(const std::weak_ptr<PreviewState>& weak,
                                    const std::string& id) {
    const Preview preview = weak.lock();
    // The state is gone, so the timer chain ends.
    if (!preview)
        return WatchdogStep::end;
    std::lock_guard lock(preview->mutex);
    // Stopped, or replaced by a newer session that has its own watchdog.
    if (!preview->session || preview->session->id != id)
        return WatchdogStep::end;
    const auto now = preview->runtime().now();
    const auto last = preview->session->last_frame;
    // A last-frame time later than now is treated as fresh. For example, with an idle limit of 10
    // s and the last read 4 s ago, the watchdog waits for the next tick.
    if (last > now || now - last < preview->runtime().idle_limit)
        return WatchdogStep::again;
    // A failed stop leaves the session; the next tick tries again.
    return stop_session(*preview) ? WatchdogStep::end : WatchdogStep::again;
}

void preview_watchdog(std::weak_ptr<PreviewState> weak, std::string id) {
    net::any_io_executor executor;
    std::function<void(std::function<void()>)> spawn;
    std::chrono::steady_clock::duration tick{};
    {
        // The strong handle lives only inside this block, long enough to copy the executor,
        // spawner and tick; the waiting timer never keeps the state alive.
        const Preview preview = weak.lock();
        if (!preview)
            return;
        executor = preview->runtime().obs;
        spawn = preview->runtime().spawn;
        tick = preview->runtime().watchdog_tick;
    }
    // Sleeps without the state: only the weak handle waits with the timer.
    auto timer = std::make_shared<net::steady_timer>(executor, tick);
    // The handler owns the timer's shared pointer, so the timer lives until it fires or is
    // cancelled.
    timer->async_wait([timer, weak = std::move(weak), id = std::move(id),
                       spawn](const boost::system::error_code& ec) mutable {
        // A cancelled or failed wait ends the chain without checking the session.
        if (ec)
            return;
        // The check may wait for the lock and for OBS: not on the timer's thread.
        spawn([weak = std::move(weak), id = std::move(id)]() mutable {
            // Each `again` arms a fresh one-tick timer, so each session has one chain that runs
            // until a check answers `end`.
            if (check_preview_watchdog(weak, id) == WatchdogStep::again)
                preview_watchdog(std::move(weak), std::move(id));
        });
    });
}

Result<void> register_virtual_camera(const std::filesystem::path& module, std::string_view manifest,
                                     const VirtualCameraRegistrar& registrar) {
    // The file's digest is computed even when the manifest names none: an unreadable file answers
    // the unreadable message first, and only then does a missing or different digest answer the
    // checksum message.
    const auto expected = expected_component_digest(manifest);
    auto digest = file_sha256(module);
    if (!digest)
        return Error{component_unreadable_message};
    if (!expected || *expected != *digest)
        return Error{checksum_failed_message};
    // The registrar's four outcomes each map to their own message; any other value counts as
    // failed.
    switch (registrar(module)) {
        case RegistrationResult::registered:
            return {};
        case RegistrationResult::cancelled:
            return Error{setup_cancelled_message};
        case RegistrationResult::failed:
            return Error{setup_failed_message};
        case RegistrationResult::not_started:
            return Error{setup_not_opened_message};
    }
    return Error{setup_failed_message};
}

Result<void> install_live_preview(PreviewState& preview, const PreviewServices& services) {
    // The app cannot begin closing or updating while setup runs; when closing is already under
    // way, its error is answered.
    auto closing = services.closing->try_begin();
    if (!closing)
        return Error{std::move(closing.error())};
    // What the setup cannot mend is said before anything is stopped or asked.
    if (services.camera_readiness) {
        // A system that setup cannot mend answers its reason before any session is stopped or
        // anything is asked of OBS.
        auto readiness = services.camera_readiness();
        if (readiness.state == VirtualCameraReadiness::State::cannot_set_up)
            return Error{std::move(readiness.reason)};
    }
    // An open session's camera is stopped first, and a failed stop ends the install with that
    // stop's error.
    if (auto stopped_preview = stop_active_preview(preview); !stopped_preview)
        return stopped_preview;
    auto obs = managed_obs_access(services);
    if (!obs)
        return Error{std::move(obs.error())};

    const PreviewRuntime& runtime = preview.runtime();
    // Outputs are not stopped on the user's behalf; a false answer means streaming or recording is
    // still active.
    auto idle =
        run_obs(runtime.obs, obs_close_outputs_and_wait(obs->login.password, obs->login.port,
                                                        /*allow_stop=*/false, runtime.limits));
    if (!idle)
        return Error{std::move(idle.error())};
    if (!*idle)
        return Error{outputs_active_message};

    const std::filesystem::path module = obs->folder / preview_component_path;
    std::error_code ec;
    // Checked before any prompt, so a missing component never asks the user for permission.
    if (!std::filesystem::is_regular_file(module, ec))
        return Error{component_missing_message};
    Result<void> registered;
    try {
        // Any exception from hashing, reading the manifest or the registrar counts as an
        // unfinished setup.
        registered = register_virtual_camera(module, services.manifest(), services.registrar);
    } catch (...) {
        return Error{setup_unfinished_message};
    }
    if (!registered)
        return registered;

    // The managed OBS is stopped after registration. When that stop answers false, the user is
    // told to restart the broadcast controls.
    auto closed = services.stop_managed_obs();
    if (!closed)
        return Error{std::move(closed.error())};
    if (!*closed)
        return Error{restart_needed};
    return {};
}

VirtualCameraReadiness video_loopback_readiness(const VideoLoopbackSystem& system) {
    using State = VirtualCameraReadiness::State;
    // A loaded module is ready, and a loadable one needs setup. Not installed or lacking pkexec
    // cannot be mended by setup, and the reason comes from `video_loopback_unavailable`.
    switch (const auto state = video_loopback_state(system)) {
        case VideoLoopbackState::loaded:
            return {State::ready, {}};
        case VideoLoopbackState::loadable:
            return {State::needs_setup, {}};
        case VideoLoopbackState::not_installed:
        case VideoLoopbackState::no_pkexec:
            return {State::cannot_set_up, video_loopback_unavailable(state, system)};
    }
    // Only reached for a value outside the enumeration.
    return {State::ready, {}};
}

VirtualCameraRegistrar video_loopback_registrar(const VideoLoopbackSystem& system) {
    // The module path is ignored here: registering means loading the kernel module, while the
    // checksum of the file was already checked by the caller.
    return [system](const std::filesystem::path&) {
        switch (load_video_loopback(system)) {
            case VideoLoopbackResult::loaded:
                return RegistrationResult::registered;
            case VideoLoopbackResult::cancelled:
                return RegistrationResult::cancelled;
            case VideoLoopbackResult::failed:
            // An unavailable loader counts as a failed load, so the user gets the
            // retry-or-administrator message.
            case VideoLoopbackResult::unavailable:
                return RegistrationResult::failed;
            case VideoLoopbackResult::not_started:
                break;
        }
        // Also covers any value outside the enumeration.
        return RegistrationResult::not_started;
    };
}

std::shared_ptr<const PreviewServices> preview_services(
    ManagedObsLock& launcher, Closing& closing,
    std::function<Result<std::filesystem::path>()> app_data_folder,
    std::function<Result<bool>()> stop_managed_obs) {
    auto services = std::make_shared<PreviewServices>();
    // Only addresses are kept: the lock and the closing flag must outlive these services.
    services->launcher = &launcher;
    services->closing = &closing;
    // The runtime folder is derived on each call from the app-data folder, and a failure there
    // passes through unchanged.
    services->runtime_dir = [app_data_folder =
                                 std::move(app_data_folder)]() -> Result<std::filesystem::path> {
        auto data = app_data_folder();
        if (!data)
            return Error{std::move(data.error())};
        return managed_runtime_dir(*data);
    };
    services->read_connection = [](const std::filesystem::path& runtime) {
        return read_managed_connection(runtime);
    };
    services->stop_managed_obs = std::move(stop_managed_obs);
    services->manifest = [] { return std::string(runtime_manifest_text()); };
    // On Linux the virtual camera writes to the video loopback device:
    // registering it means loading that module.
    const VideoLoopbackSystem system;
    services->registrar = video_loopback_registrar(system);
    services->camera_readiness = [system] { return video_loopback_readiness(system); };
    return services;
}

namespace {

// The single text argument that stop and frame read by name.
constexpr std::array<ArgumentSpec, 1> id_argument{{{"id", ArgumentKind::text}}};

constexpr CommandSpec preview_command(std::string_view name,
                                      std::span<const ArgumentSpec> arguments = {}) {
    // Commands built here answer JSON, run as tasks, and have no window rule.
    return {.name = name,
            .arguments = arguments,
            .window_rule = WindowRule::none,
            .runs = Runs::task,
            .binary_answer = false};
}

// Answers the frame's raw bytes.
constexpr CommandSpec live_preview_frame_command{.name = "live_preview_frame",
                                                 .arguments = id_argument,
                                                 .window_rule = WindowRule::none,
                                                 .runs = Runs::task,
                                                 .binary_answer = true};

}  // namespace

void register_preview_commands(Dispatcher& dispatcher, const Preview& preview,
                               const std::shared_ptr<const PreviewServices>& services) {
    dispatcher.register_command(preview_command("start_live_preview"),
                                [preview, services](const Arguments&, const CallingWindow&) {
                                    auto id = start_live_preview(preview, *services);
                                    return id ? NativeAnswer::json(json::to_json(*id))
                                              : NativeAnswer::error(id.error());
                                });
    dispatcher.register_command(preview_command("stop_live_preview", id_argument),
                                [preview](const Arguments& arguments, const CallingWindow&) {
                                    auto done = stop_live_preview(*preview, arguments.text("id"));
                                    return done ? NativeAnswer::json("null")
                                                : NativeAnswer::error(done.error());
                                });
    // Its success answer is the `PreviewFrame` bytes as they are, which is empty when no new frame
    // exists.
    dispatcher.register_command(live_preview_frame_command, [preview](const Arguments& arguments,
                                                                      const CallingWindow&) {
        auto frame = live_preview_frame(*preview, arguments.text("id"));
        return frame ? NativeAnswer::bytes(std::move(*frame)) : NativeAnswer::error(frame.error());
    });
    // Install reads the same services as start, including the registrar and the stop of the
    // managed OBS.
    dispatcher.register_command(preview_command("install_live_preview"),
                                [preview, services](const Arguments&, const CallingWindow&) {
                                    auto done = install_live_preview(*preview, *services);
                                    return done ? NativeAnswer::json("null")
                                                : NativeAnswer::error(done.error());
                                });
}

}  // namespace veltrano
