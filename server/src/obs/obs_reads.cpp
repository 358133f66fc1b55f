/*
 * Reads the OBS state the desktop shows and writes it as JSON. The workspace holds the status,
 * scenes, special audio inputs and a picture of the program scene. The setup form holds the
 * camera, stream destination, microphones and recording folder. Each public reader runs its steps
 * under within_deadline, whose timeout handler closes the socket, and keeps or drops the session
 * according to the outcome. A failed request ends a step sequence with its error; the screenshot
 * is the exception, since a refusal there only loses the picture. connect_broadcast_session opens
 * the session and, unless OBS is already on air, prepares the camera and then installs the
 * overlay.
 */
#include "obs/obs_reads.hpp"

#include <algorithm>
#include <array>

#include "json/writer.hpp"
#include "obs/deadline.hpp"
#include "obs/obs_json.hpp"
#include "obs/obs_sources.hpp"

namespace veltrano {

namespace {

constexpr std::string_view no_session_message = "Open broadcast controls first.";
constexpr std::string_view jpeg_prefix = "data:image/jpeg;base64,";
// This limit covers the whole data URL, prefix included, because is_accepted_preview compares the
// size of the full text.
constexpr std::size_t max_preview_bytes = 1999999;
constexpr std::array<std::string_view, 6> special_audio_keys{"desktop1", "desktop2", "mic1",
                                                             "mic2",     "mic3",     "mic4"};

// A double member written as JSON: a float, or null when not finite.
struct JsonDouble {
    // Wrapping the volume sends it through write_json_number, so a multiplier of 1 goes out as 1.0
    // and a NaN goes out as null.
    double value;
};

void write(std::string& out, const JsonDouble& number) {
    write_json_number(out, number.value);
}

// Builds the workspace in this order: status, scenes, audio, preview. Each audio input costs two
// requests, mute then volume, and both answers must be well-formed or the whole read fails.
net::awaitable<Result<ObsWorkspace>> workspace_steps(ObsConnection& session) {
    ObsWorkspace workspace;
    auto status = co_await obs_status(session);
    if (!status)
        co_return Error{std::move(status.error())};
    workspace.status = std::move(*status);

    auto scenes = co_await obs_request_checked(session, "GetSceneList", bjson::object{});
    if (!scenes)
        co_return Error{std::move(scenes.error())};
    const auto* list = obs_array(*scenes, "scenes");
    if (list == nullptr)
        co_return Error{"OBS returned an invalid scene list."};
    // A scene without a text sceneName is skipped rather than treated as an error.
    for (const auto& scene : *list) {
        if (const auto* name = obs_text(scene, "sceneName"))
            workspace.scenes.emplace_back(*name);
    }

    auto special = co_await obs_request_checked(session, "GetSpecialInputs", bjson::object{});
    if (!special)
        co_return Error{std::move(special.error())};
    std::vector<std::string> inputs;
    for (const auto key : special_audio_keys) {
        const auto* name = obs_text(*special, key);
        if (name == nullptr)
            continue;
        // Several keys can name the same input. The linear search keeps the first occurrence, so
        // each input gets one audio row, in the order of special_audio_keys.
        if (std::find(inputs.begin(), inputs.end(), std::string_view(*name)) != inputs.end())
            continue;
        inputs.emplace_back(*name);
    }
    for (const auto& name : inputs) {
        bjson::object mute_request;
        mute_request["inputName"] = name;
        auto mute = co_await obs_request_checked(session, "GetInputMute", std::move(mute_request));
        if (!mute)
            co_return Error{std::move(mute.error())};
        bjson::object volume_request;
        volume_request["inputName"] = name;
        auto volume =
            co_await obs_request_checked(session, "GetInputVolume", std::move(volume_request));
        if (!volume)
            co_return Error{std::move(volume.error())};
        const auto* muted = obs_member(*mute, "inputMuted");
        if (muted == nullptr || !muted->is_bool())
            co_return Error{"OBS returned invalid audio state."};
        const auto* multiplier = obs_member(*volume, "inputVolumeMul");
        if (multiplier == nullptr || !multiplier->is_number())
            co_return Error{"OBS returned invalid volume."};
        // to_number<double> accepts any JSON number type, so an integer 1 in the answer becomes
        // 1.0.
        workspace.audio.push_back({name, muted->get_bool(), multiplier->to_number<double>()});
    }

    bjson::object shot;
    // The screenshot is taken of the program scene named in the status just read.
    shot["sourceName"] = workspace.status.scene;
    shot["imageFormat"] = "jpeg";
    shot["imageWidth"] = 640;
    shot["imageCompressionQuality"] = 65;
    // A refusal (no scene on program, say) only costs the picture.
    auto picture = co_await obs_request(session, "GetSourceScreenshot", std::move(shot));
    // Only a failure of the request itself ends the read here. obs_request hands back the whole
    // answer, with requestStatus and responseData, so a refusal can still be inspected below.
    if (!picture)
        co_return Error{std::move(picture.error())};
    const auto* status_of_shot = obs_member(*picture, "requestStatus");
    const auto* data = obs_member(*picture, "responseData");
    const auto* image = data == nullptr ? nullptr : obs_text(*data, "imageData");
    // The picture is kept only when OBS reports success and the image passes is_accepted_preview.
    // Otherwise preview_error gets the fixed message and preview keeps its default.
    if (status_of_shot != nullptr && obs_is_true(*status_of_shot, "result") && image != nullptr &&
        is_accepted_preview(*image)) {
        workspace.preview = std::string(*image);
    } else {
        workspace.preview_error = std::string(preview_unavailable_message);
    }
    workspace.overlay_error = session.overlay().unavailable;
    co_return workspace;
}

// Camera devices, settings, resolutions and framing are read only when an input matches both
// camera_input_name and camera_input_kind. Otherwise those fields keep their defaults.
net::awaitable<Result<ObsSetup>> setup_steps(ObsConnection& session) {
    ObsSetup setup;
    auto inputs = co_await obs_request_checked(session, "GetInputList", bjson::object{});
    if (!inputs)
        co_return Error{std::move(inputs.error())};
    // A missing or non-array inputs list counts as no camera prepared, not as an error.
    if (const auto* list = obs_array(*inputs, "inputs")) {
        for (const auto& input : *list) {
            const auto* name = obs_text(input, "inputName");
            const auto* kind = obs_text(input, "inputKind");
            if (name != nullptr && kind != nullptr && *name == camera_input_name &&
                *kind == camera_input_kind) {
                setup.camera_prepared = true;
                break;
            }
        }
    }
    if (setup.camera_prepared) {
        auto cameras = co_await camera_devices(session);
        if (!cameras)
            co_return Error{std::move(cameras.error())};
        setup.cameras = std::move(*cameras);
        bjson::object request;
        request["inputName"] = camera_input_name;
        auto answer = co_await obs_request_checked(session, "GetInputSettings", std::move(request));
        if (!answer)
            co_return Error{std::move(answer.error())};
        // A missing or non-object inputSettings is read as empty settings, so the selectors find
        // no device and no resolution.
        const bjson::value empty_settings = bjson::object{};
        const auto* found = obs_member(*answer, "inputSettings");
        const bjson::value& settings =
            found != nullptr && found->is_object() ? *found : empty_settings;
        // A camera switched off has its device cleared.
        setup.selected_camera = selected_camera_device(settings);
        // The resolution list is requested only while a device is selected. The selected
        // resolution is still read from the settings in either case.
        if (!setup.selected_camera.empty()) {
            auto resolutions = co_await camera_resolutions(session);
            if (!resolutions)
                co_return Error{std::move(resolutions.error())};
            for (auto& resolution : *resolutions)
                setup.camera_resolutions.push_back(std::move(resolution.text));
        }
        setup.camera_resolution = selected_camera_resolution(settings);
        auto framing = co_await find_camera_scene_item(session);
        if (!framing)
            co_return Error{std::move(framing.error())};
        setup.camera_framing = *framing;
    }

    auto service =
        co_await obs_request_checked(session, "GetStreamServiceSettings", bjson::object{});
    if (!service)
        co_return Error{std::move(service.error())};
    // The destination is filled only for a non-empty server that passes is_valid_stream_server;
    // otherwise it keeps its defaults. The stream key is never copied, only whether it is
    // non-empty.
    if (const auto* settings = obs_member(*service, "streamServiceSettings")) {
        const auto* server = obs_text(*settings, "server");
        if (server != nullptr && !server->empty() && is_valid_stream_server(*server)) {
            const auto* key = obs_text(*settings, "key");
            setup.destination.server = std::string(*server);
            setup.destination.configured = key != nullptr && !key->empty();
            // Only an exact match with youtube_ingest_endpoint counts as youtube; any other valid
            // server is custom.
            setup.destination.provider = *server == youtube_ingest_endpoint
                                             ? StreamProvider::youtube
                                             : StreamProvider::custom;
        }
    }

    auto microphones = co_await microphone_state(session);
    if (!microphones)
        co_return Error{std::move(microphones.error())};
    setup.microphones = std::move(microphones->microphones);
    setup.selected_microphone = std::move(microphones->selected_microphone);
    setup.microphone_input = std::move(microphones->microphone_input);

    auto folder = co_await obs_record_directory(session);
    if (!folder)
        co_return Error{std::move(folder.error())};
    setup.recording_directory = std::move(*folder);
    co_return setup;
}

}  // namespace

// Example: a data URL of 1,999,999 bytes that starts with the prefix is accepted, and one of
// 2,000,000 bytes is refused. Only the prefix and the length are checked.
bool is_accepted_preview(std::string_view image) {
    return image.size() >= jpeg_prefix.size() && image.size() <= max_preview_bytes &&
           image.starts_with(jpeg_prefix);
}

void write(std::string& out, const AudioInputState& audio) {
    json::ObjectWriter(out)
        .field("name", audio.name)
        .field("muted", audio.muted)
        .field("volume", JsonDouble{audio.volume})
        .end();
}

void write(std::string& out, const ObsWorkspace& workspace) {
    json::ObjectWriter(out)
        .field("status", workspace.status)
        .field("scenes", workspace.scenes)
        .field("audio", workspace.audio)
        .field("preview", workspace.preview)
        .field("preview_error", workspace.preview_error)
        .field("overlay_error", workspace.overlay_error)
        .end();
}

void write(std::string& out, StreamProvider provider) {
    // Any provider other than youtube is written as "custom".
    json::write_string(out, provider == StreamProvider::youtube ? "youtube" : "custom");
}

void write(std::string& out, const StreamDestination& destination) {
    json::ObjectWriter(out)
        .field("provider", destination.provider)
        .field("server", destination.server)
        .field("configured", destination.configured)
        .end();
}

void write(std::string& out, const ObsSetup& setup) {
    json::ObjectWriter(out)
        .field("microphones", setup.microphones)
        .field("selected_microphone", setup.selected_microphone)
        .field("microphone_input", setup.microphone_input)
        .field("recording_directory", setup.recording_directory)
        .field("cameras", setup.cameras)
        .field("selected_camera", setup.selected_camera)
        .field("camera_prepared", setup.camera_prepared)
        .field("camera_resolutions", setup.camera_resolutions)
        .field("camera_resolution", setup.camera_resolution)
        .field("camera_framing", setup.camera_framing)
        .field("destination", setup.destination)
        .end();
}

// The session is moved out of the slot while the steps run, so the slot is empty meanwhile. On a
// timeout the handler closes the socket and the session is dropped.
net::awaitable<Result<ObsWorkspace>> read_obs_workspace(OptionalObsConnection& slot,
                                                        ObsContext context) {
    if (!slot)
        co_return Error{no_session_message};
    ObsConnection session = std::move(*slot);
    slot.reset();
    auto outcome = co_await within_deadline(session.strand(), context.limits.deadline,
                                            workspace_steps(session),
                                            [&session] { session.socket().close(); });
    // An empty outcome means the deadline passed before the steps finished.
    if (!outcome)
        co_return Error{"OBS timed out. Reconnect before sending another command."};
    // A failed read leaves the session closed: the desktop reconnects.
    if (!*outcome)
        co_return std::move(*outcome);
    // The session returns to the slot only after a successful read.
    slot.emplace(std::move(session));
    co_return std::move(*outcome);
}

// Unlike read_obs_workspace, this reader puts the session back after a failed read as well; only a
// timeout drops it.
net::awaitable<Result<ObsSetup>> read_obs_setup(OptionalObsConnection& slot, ObsContext context) {
    if (!slot)
        co_return Error{no_session_message};
    ObsConnection session = std::move(*slot);
    slot.reset();
    auto outcome =
        co_await within_deadline(session.strand(), context.limits.deadline, setup_steps(session),
                                 [&session] { session.socket().close(); });
    if (!outcome)
        co_return Error{"OBS setup timed out. Reconnect and retry."};
    slot.emplace(std::move(session));
    co_return std::move(*outcome);
}

net::awaitable<Result<ObsStatus>> connect_broadcast_session(OptionalObsConnection& slot,
                                                            std::uint16_t port,
                                                            std::string password,
                                                            std::string overlay_url,
                                                            ObsContext context) {
    // The broadcast session follows OBS's outputs, so a start that fails or a
    // stop that takes a while shows as OBS reports it.
    auto status = co_await connect_obs_with_timeout(std::move(password), slot, port, context.limits,
                                                    ObsEvents::outputs);
    // On a failed connect the status error is returned as is, and no preparation runs.
    if (!status)
        co_return status;
    // An OBS on air is left exactly as it is; only the overlay picture it may
    // already show is drawn again.
    if (status->streaming || status->recording) {
        ObsConnection& session = *slot;
        (void)co_await within_deadline(
            session.strand(), context.limits.deadline,
            keep_overlay_picture_current(session, overlay_url, &context));
        co_return status;
    }
    // PrepareCamera runs before InstallOverlay, and a failure of the first skips the second. On
    // success the caller gets the result of the InstallOverlay command.
    auto prepared = co_await run_obs_command(slot, ObsCommand{ObsCommand::PrepareCamera{}},
                                             overlay_url, context);
    if (!prepared)
        co_return prepared;
    co_return co_await run_obs_command(slot, ObsCommand{ObsCommand::InstallOverlay{}}, overlay_url,
                                       context);
}

net::awaitable<Result<std::string>> read_recording_directory(OptionalObsConnection& slot,
                                                             ObsContext context) {
    if (!slot)
        co_return Error{no_session_message};
    ObsConnection& session = *slot;
    // Used in place: an abandoned request's late answer is skipped by the next one.
    auto outcome = co_await within_deadline(session.strand(), context.limits.deadline,
                                            obs_record_directory(session));
    // Unlike the other readers, a timeout here leaves the session in its slot.
    if (!outcome)
        co_return Error{"OBS timed out while reading the recordings folder."};
    co_return std::move(*outcome);
}

}  // namespace veltrano
