/*
 * Reads broadcast commands from JSON as a tagged variant, checks their payloads before OBS is
 * asked anything, and runs each kind as obs-websocket requests on one session. run_obs_command
 * validates, moves the session out of the slot, runs execute_obs_command under a deadline and puts
 * the session back only if the deadline was met. execute_obs_command dispatches through
 * CommandSteps with std::visit and, after a step succeeds, reads OBS's status to answer with.
 * Microphone, camera and resolution steps re-read OBS's current lists first, so a choice is
 * applied only while OBS still offers it.
 */
#include "obs/obs_command.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/url/parse.hpp>

#include "json/reader.hpp"
#include "json/tagged.hpp"
#include "obs/deadline.hpp"
#include "obs/obs_devices.hpp"
#include "obs/obs_json.hpp"
#include "platform/files.hpp"
#include "text.hpp"

namespace veltrano {

namespace {

// The size of every per-kind table here: entry i of each table belongs to the i-th alternative of
// ObsCommand::Kind, so the tables must follow the variant's declaration order.
constexpr std::size_t kind_count = std::variant_size_v<ObsCommand::Kind>;

// The wire names and the record names of the kinds, by kind index; an
// unknown name's message lists them in this order.
constexpr std::array<std::string_view, kind_count> command_names{
    "status",
    "start_stream",
    "stop_stream",
    "start_record",
    "stop_record",
    "refresh_devices",
    "set_microphone",
    "set_recording_directory",
    "install_overlay",
    "set_scene",
    "set_mute",
    "set_volume",
    "prepare_camera",
    "set_camera",
    "set_camera_resolution",
    "set_camera_framing",
    "set_destination",
};
// Index-aligned with command_names: entry 9 of both is the SetScene kind, "set_scene" and
// "SetScene".
constexpr std::array<std::string_view, kind_count> variant_names{
    "Status",
    "StartStream",
    "StopStream",
    "StartRecord",
    "StopRecord",
    "RefreshDevices",
    "SetMicrophone",
    "SetRecordingDirectory",
    "InstallOverlay",
    "SetScene",
    "SetMute",
    "SetVolume",
    "PrepareCamera",
    "SetCamera",
    "SetCameraResolution",
    "SetCameraFraming",
    "SetDestination",
};
// A new kind without its names leaves an empty one at the end of the table.
static_assert(std::ranges::none_of(command_names, &std::string_view::empty));
static_assert(std::ranges::none_of(variant_names, &std::string_view::empty));

// read() casts the matched index straight to CameraFraming, so this order must match the enum's
// values: "fit" is 0 and "fill" is 1.
constexpr std::array<std::string_view, 2> framing_names{"fit", "fill"};
// Likewise cast to StreamProvider, declared youtube then custom, so "youtube" reads as 0.
constexpr std::array<std::string_view, 2> provider_names{"youtube", "custom"};

// Limits in bytes of the received text, not characters, checked by validate_obs_command before the
// slot is touched.
constexpr std::size_t max_name_bytes = 1024;
constexpr std::size_t max_device_bytes = 4096;
constexpr std::size_t max_resolution_bytes = 32;
constexpr std::size_t max_server_bytes = 2048;
constexpr std::size_t max_key_bytes = 2048;

// One message for every rejection before the write probe: an undecodable or control-character
// path, a relative path, or a path that is not an existing directory.
constexpr std::string_view folder_message =
    "Choose an existing recordings folder on this computer or a connected drive.";
// Given when the profile-parameter route was taken but OBS's reported folder afterwards differs
// from the one sent.
constexpr std::string_view folder_not_taken_message =
    "OBS did not take the recordings folder. Set the folder in OBS's output settings.";
// Where OBS's profile keeps the folder of the simple and of the advanced output.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> record_path_parameters{{
    {"SimpleOutput", "FilePath"},
    {"AdvOut", "RecFilePath"},
}};
// Given only when the write probe inside the folder fails.
constexpr std::string_view write_message =
    "Cannot write to the recordings folder. Check permissions and free disk space, or choose "
    "another folder.";

// The payload members of each kind, in order. Unit kinds have none.
template <class P>
auto payload_fields([[maybe_unused]] P& p) {
    using C = ObsCommand;
    using json::optional;
    using json::required;
    // Kinds whose members are alike (a microphone and a camera are both a
    // device) have alike entries, each its own.
    // NOLINTNEXTLINE(bugprone-branch-clone)
    if constexpr (std::is_same_v<P, C::SetMicrophone>) {
        return std::tuple{required("device", p.device)};
    } else if constexpr (std::is_same_v<P, C::SetRecordingDirectory>) {
        return std::tuple{required("directory", p.directory)};
    } else if constexpr (std::is_same_v<P, C::SetScene>) {
        return std::tuple{required("scene", p.scene)};
    } else if constexpr (std::is_same_v<P, C::SetMute>) {
        return std::tuple{required("input", p.input), required("muted", p.muted)};
    } else if constexpr (std::is_same_v<P, C::SetVolume>) {
        return std::tuple{required("input", p.input), required("volume", p.volume)};
    } else if constexpr (std::is_same_v<P, C::SetCamera>) {
        return std::tuple{required("device", p.device)};
    } else if constexpr (std::is_same_v<P, C::SetCameraResolution>) {
        return std::tuple{required("resolution", p.resolution)};
    } else if constexpr (std::is_same_v<P, C::SetCameraFraming>) {
        return std::tuple{required("framing", p.framing)};
    } else if constexpr (std::is_same_v<P, C::SetDestination>) {
        // The key is optional so the page can leave it out and keep OBS's saved key (see
        // saved_stream_key); provider and server are required even for "youtube", whose server
        // text set_destination then ignores.
        return std::tuple{required("provider", p.provider), required("server", p.server),
                          optional("key", p.key)};
    } else {
        // A kind with members that is not listed fails to compile in the reader.
        return std::tuple{};
    }
}

// The "command" member picks the kind from command_names; the kind names come from variant_names,
// and strict_members makes a member not listed for that kind an error.
constexpr json::TaggedForm<kind_count> command_form{
    .record = "ObsCommand",
    .tag = "command",
    .tags = command_names,
    .kind_names = variant_names,
    .index_tags = true,
    .strict_members = true,
};

}  // namespace

// read_enum yields the index of the matched name; on error the framing is left as it was and the
// reader's error is passed up.
Result<void, json::JsonError> read(json::Reader& r, CameraFraming& framing) {
    auto index = json::read_enum(r, framing_names, "enum CameraFraming");
    if (!index)
        return Error{std::move(index.error())};
    framing = static_cast<CameraFraming>(*index);
    return {};
}

Result<void, json::JsonError> read(json::Reader& r, StreamProvider& provider) {
    auto index = json::read_enum(r, provider_names, "enum StreamProvider");
    if (!index)
        return Error{std::move(index.error())};
    provider = static_cast<StreamProvider>(*index);
    return {};
}

// The variant's index picks the wire name, e.g. a SetScene is alternative 9, so it names itself
// "set_scene".
std::string_view obs_command_name(const ObsCommand& command) {
    return command_names[command.kind.index()];
}

// read_tagged sets command.kind to the alternative the tag names, then the lambda hands that
// alternative's member bindings from payload_fields to the reader.
Result<void, json::JsonError> read(json::Reader& r, ObsCommand& command) {
    return json::read_tagged(r, command.kind, command_form,
                             [](auto& p) { return payload_fields(p); });
}

// Cheap checks come before the parse: an empty text, one over 2048 bytes or one with white space
// anywhere fails without parsing.
bool is_valid_stream_server(std::string_view server) {
    if (server.empty() || server.size() > max_server_bytes || text::holds_white_space(server))
        return false;
    // No query at all, not even an empty one; no user information.
    if (server.find('?') != std::string_view::npos)
        return false;
    auto uri = boost::urls::parse_absolute_uri(server);
    if (!uri)
        return false;
    if (uri->scheme() != "rtmp" && uri->scheme() != "rtmps")
        return false;
    if (!uri->has_authority() || uri->encoded_host().empty())
        return false;
    // An '@' in the authority means user information such as "user:pass@host", which would carry
    // credentials inside the server field.
    if (uri->encoded_authority().find('@') != boost::core::string_view::npos)
        return false;
    return true;
}

// Checks only kinds with free text or number payloads; unit kinds and the rest pass, and the first
// failing check's message is returned.
Result<void> validate_obs_command(const ObsCommand& command) {
    using C = ObsCommand;
    if (const auto* d = std::get_if<C::SetDestination>(&command.kind)) {
        // A "youtube" destination skips the server check because set_destination writes the fixed
        // ingest endpoint instead of the given server.
        if (d->provider == StreamProvider::custom && !is_valid_stream_server(d->server)) {
            return Error{
                "Enter an RTMP or RTMPS server URL without credentials or query parameters. Put "
                "the stream key in its own field."};
        }
        // An absent key passes here, and so does an empty one; saved_stream_key then treats both
        // as "keep the saved key".
        if (d->key && (d->key->size() > max_key_bytes || text::holds_white_space(*d->key))) {
            return Error{"Enter a valid stream key without spaces."};
        }
    } else if (const auto* c = std::get_if<C::SetCamera>(&command.kind)) {
        // An empty device is allowed: it switches the camera off.
        if (c->device.size() > max_device_bytes)
            return Error{"Invalid camera selection."};
    } else if (const auto* res = std::get_if<C::SetCameraResolution>(&command.kind)) {
        // Only the length is checked here; an empty text means the device's own frame size, and
        // any other text must match OBS's list in set_camera_resolution.
        if (res->resolution.size() > max_resolution_bytes)
            return Error{"Choose a camera resolution from the list."};
    } else if (const auto* s = std::get_if<C::SetScene>(&command.kind)) {
        if (s->scene.empty() || s->scene.size() > max_name_bytes)
            return Error{"Choose an OBS scene."};
    } else if (const auto* m = std::get_if<C::SetMute>(&command.kind)) {
        if (m->input.empty() || m->input.size() > max_name_bytes)
            return Error{"Choose an OBS audio input."};
    } else if (const auto* v = std::get_if<C::SetVolume>(&command.kind)) {
        if (v->input.empty() || v->input.size() > max_name_bytes)
            return Error{"Choose an OBS audio input."};
        // The volume is OBS's linear multiplier, 0 to 1 for the page's 0 to 100%; isfinite comes
        // first because NaN fails both comparisons and would otherwise pass.
        if (!std::isfinite(v->volume) || v->volume < 0.0 || v->volume > 1.0)
            return Error{"Volume must be between 0 and 100%."};
    }
    return {};
}

// Blocking file-system work, run through check_folder_on_pool; each rejection before the probe
// gives folder_message, a failed probe write_message.
Result<void> check_writable_recordings_folder(const std::string& path) {
    bool printable = true;
    // The callback returns false at the first control character; either a failed decode or a false
    // printable flag rejects the path.
    const bool decoded = text::for_each_scalar(path, [&](char32_t cp) {
        // Rejects C0 controls below 0x20, DEL at 0x7F and the C1 range 0x80 to 0x9F, so a path
        // holding a tab (0x09) fails.
        printable = cp >= 0x20 && !(cp >= 0x7F && cp <= 0x9F);
        return printable;
    });
    if (!decoded || !printable)
        return Error{folder_message};
    const std::filesystem::path folder(path);
    std::error_code ec;
    // An error code set while checking is treated as not a directory, and a relative path is
    // refused even if it resolves to one.
    if (!folder.is_absolute() || !std::filesystem::is_directory(folder, ec) || ec)
        return Error{folder_message};

    // A fresh UUID in each probe name keeps two checks of the same folder from using the same
    // file.
    const std::filesystem::path probe = folder / (".zivar-write-check-" + new_obs_uuid());
    if (!platform::write_probe(probe, "zivar"))
        return Error{write_message};
    return {};
}

// E.g. given nothing or "", with OBS's saved server equal to `server`, the saved key is returned;
// if the server changed, nullopt comes back so a saved key is never paired with a different
// server.
std::optional<std::string> saved_stream_key(const std::optional<std::string>& given,
                                            const bjson::value& saved_settings,
                                            std::string_view server) {
    if (given && !given->empty())
        return given;
    const auto* saved_server = obs_text(saved_settings, "server");
    // An exact text comparison: a server differing only by a trailing slash counts as changed.
    if (saved_server != nullptr && *saved_server == server) {
        if (const auto* key = obs_text(saved_settings, "key"))
            return std::string(*key);
    }
    return std::nullopt;
}

namespace {

using C = ObsCommand;

// Keeps only success or failure; the answer's data is dropped.
net::awaitable<Result<void>> request(ObsConnection& session, std::string_view type,
                                     bjson::object data) {
    auto answer = co_await obs_request_checked(session, type, std::move(data));
    if (!answer)
        co_return Error{std::move(answer.error())};
    co_return Result<void>{};
}

// Whether OBS lists `type` among the requests it takes.
net::awaitable<Result<bool>> obs_offers_request(ObsConnection& session, std::string_view type) {
    // One extra GetVersion request on every call; the answer's availableRequests names what this
    // OBS accepts.
    auto version = co_await obs_request_checked(session, "GetVersion", bjson::object{});
    if (!version)
        co_return Error{std::move(version.error())};
    const bjson::array* offered = obs_array(*version, "availableRequests");
    // A missing or non-array list counts as not offered, which sends the caller to the fallback
    // route.
    co_return offered != nullptr&& std::ranges::any_of(*offered, [type](const bjson::value& name) {
        return name.is_string() && name.get_string() == type;
    });
}

// Starts or stops an output, then follows OBS's events until it reports the
// output started or stopped (or the settle time runs out), so the status the
// command answers with is the one OBS ends in, a failed start included.
net::awaitable<Result<void>> change_output(ObsConnection& session, std::string_view type,
                                           ObsOutputTrack ObsOutputs::*output,
                                           const ObsContext& context) {
    // The settle value is read before the request goes out, so the wait compares against the state
    // from before this start or stop.
    const std::uint64_t before = (session.outputs().*output).settled;
    if (auto done = co_await request(session, type, {}); !done)
        co_return done;
    co_return co_await obs_wait_output_settled(session, output, before,
                                               context.limits.output_settle);
}

// A failed pool run gets its own message, distinct from the folder check's own verdict, which is
// passed up unchanged.
net::awaitable<Result<void>> check_folder_on_pool(const ObsContext& context, std::string folder) {
    // Named locals, not temporaries or parameters, go into the job (see run_on_pool).
    std::string path = std::move(folder);
    std::function<Result<void>()> job = [path] { return check_writable_recordings_folder(path); };
    auto checked = co_await run_on_pool<Result<void>>(context.blocking, std::move(job));
    if (!checked)
        co_return Error{"Could not check the recordings folder."};
    co_return std::move(*checked);
}

// Checks the folder OBS will record into before starting, so an unusable folder fails with a clear
// message instead of a failed recording.
net::awaitable<Result<void>> start_record(ObsConnection& session, const ObsContext& context) {
    auto folder = co_await obs_record_directory(session);
    if (!folder)
        co_return Error{std::move(folder.error())};
    if (auto checked = co_await check_folder_on_pool(context, *folder); !checked)
        co_return checked;
    co_return co_await change_output(session, "StartRecord", &ObsOutputs::record, context);
}

net::awaitable<Result<void>> set_recording_directory(ObsConnection& session,
                                                     const std::string& directory,
                                                     const ObsContext& context) {
    // Reads the status first: the folder is refused while a recording runs.
    auto status = co_await obs_status(session);
    if (!status)
        co_return Error{std::move(status.error())};
    if (status->recording) {
        co_return Error{"Stop recording before changing the recordings folder."};
    }
    // The probe runs before any change, so OBS is never given a folder that failed it.
    if (auto checked = co_await check_folder_on_pool(context, directory); !checked)
        co_return checked;
    auto offered = co_await obs_offers_request(session, "SetRecordDirectory");
    if (!offered)
        co_return Error{std::move(offered.error())};
    // Where OBS offers SetRecordDirectory, that one request sets the folder and no readback
    // follows.
    if (*offered) {
        bjson::object data;
        data["recordDirectory"] = directory;
        co_return co_await request(session, "SetRecordDirectory", std::move(data));
    }
    // An obs-websocket before 5.3 cannot set the folder itself; OBS keeps it
    // in the current profile's output settings, which it reads at every
    // start of a recording, so it is set there for both output modes.
    for (const auto& [category, name] : record_path_parameters) {
        bjson::object data;
        data["parameterCategory"] = category;
        data["parameterName"] = name;
        data["parameterValue"] = directory;
        // Stops at the first refused parameter; the simple-output one may already be set by then.
        if (auto set = co_await request(session, "SetProfileParameter", std::move(data)); !set)
            co_return set;
    }
    // OBS's own answer shows whether the output it records with took it.
    auto folder = co_await obs_record_directory(session);
    if (!folder)
        co_return Error{std::move(folder.error())};
    // The readback is compared as exact text with the directory sent.
    if (*folder != directory)
        co_return Error{folder_not_taken_message};
    co_return Result<void>{};
}

// The device must appear in the current list of OBS's first microphone input ("mic1").
net::awaitable<Result<void>> set_microphone(ObsConnection& session, const std::string& device) {
    auto state = co_await microphone_state(session);
    if (!state)
        co_return Error{std::move(state.error())};
    // No "mic1" special input gives a state without an input, reported here as nothing to set.
    if (!state->microphone_input) {
        co_return Error{"No microphone input is available. Reopen broadcast controls."};
    }
    const bool listed = std::any_of(state->microphones.begin(), state->microphones.end(),
                                    [&](const DeviceChoice& d) { return d.id == device; });
    if (!listed) {
        co_return Error{
            "That microphone is unavailable. Refresh microphones and choose a connected device."};
    }
    bjson::object settings;
    settings["device_id"] = device;
    bjson::object data;
    data["inputName"] = *state->microphone_input;
    data["inputSettings"] = std::move(settings);
    // With overlay set, OBS applies these settings on top of the input's existing ones rather than
    // replacing them all.
    data["overlay"] = true;
    co_return co_await request(session, "SetInputSettings", std::move(data));
}

// Order: source ready, device listed, current framing read, device settings written, scene item
// shown or hidden, framing reapplied.
net::awaitable<Result<void>> set_camera(ObsConnection& session, const std::string& device,
                                        const std::string& overlay_url, const ObsContext& context) {
    // Yields the scene name and item id used by the enable and framing requests below.
    auto item = co_await prepare_camera_source(session);
    if (!item)
        co_return Error{std::move(item.error())};
    // An empty device switches the camera off, so the device-list check is skipped for it.
    const bool running = !device.empty();
    if (running) {
        auto cameras = co_await camera_devices(session);
        if (!cameras)
            co_return Error{std::move(cameras.error())};
        const bool listed = std::any_of(cameras->begin(), cameras->end(),
                                        [&](const DeviceChoice& d) { return d.id == device; });
        if (!listed) {
            co_return Error{
                "That camera is unavailable. Refresh the camera list and choose again."};
        }
    }
    // Read before the device changes, so the item's framing can be reapplied once it is shown
    // again.
    auto framing = co_await find_camera_scene_item(session);
    if (!framing)
        co_return Error{std::move(framing.error())};
    // An empty device releases the camera.
    if (auto done = co_await apply_camera_settings(session, camera_device_settings(device)); !done)
        co_return done;
    bjson::object enable;
    enable["sceneName"] = item->scene;
    enable["sceneItemId"] = item->item_id;
    // Hidden when the device is empty, shown otherwise.
    enable["sceneItemEnabled"] = running;
    if (auto done = co_await request(session, "SetSceneItemEnabled", std::move(enable)); !done)
        co_return done;
    // Off: nothing to frame.
    if (!running)
        co_return Result<void>{};
    co_return co_await apply_camera_framing(session, item->scene, item->item_id, overlay_url,
                                            *framing, &context);
}

// Fails unless the input already selects a device that OBS still lists.
net::awaitable<Result<void>> set_camera_resolution(ObsConnection& session,
                                                   const std::string& resolution) {
    if (auto device = co_await require_camera_device(session); !device)
        co_return Error{std::move(device.error())};
    std::optional<std::int64_t> packed;
    // An empty text leaves packed empty, which selects the device's own frame size.
    if (!resolution.empty()) {
        auto offered = co_await camera_resolutions(session);
        if (!offered)
            co_return Error{std::move(offered.error())};
        // The text is matched to OBS's list and its packed value sent, e.g. "1280x720" sends 1280
        // << 16 | 720 = 83886800.
        const auto found =
            std::find_if(offered->begin(), offered->end(),
                         [&](const CameraResolution& r) { return r.text == resolution; });
        if (found == offered->end()) {
            co_return Error{
                "That resolution is unavailable for this camera. Refresh the camera "
                "list and choose again."};
        }
        packed = found->packed;
    }
    co_return co_await apply_camera_settings(session, camera_resolution_settings(packed));
}

// Needs a selected, listed device, then the source's scene item, before applying the framing.
net::awaitable<Result<void>> set_camera_framing(ObsConnection& session, CameraFraming framing,
                                                const std::string& overlay_url,
                                                const ObsContext& context) {
    if (auto device = co_await require_camera_device(session); !device)
        co_return Error{std::move(device.error())};
    auto item = co_await prepare_camera_source(session);
    if (!item)
        co_return Error{std::move(item.error())};
    co_return co_await apply_camera_framing(session, item->scene, item->item_id, overlay_url,
                                            framing, &context);
}

// Refused while streaming; the key is the given one or, for an unchanged server, OBS's saved one.
net::awaitable<Result<void>> set_destination(ObsConnection& session,
                                             const C::SetDestination& destination) {
    auto stream = co_await obs_request_checked(session, "GetStreamStatus", bjson::object{});
    if (!stream)
        co_return Error{std::move(stream.error())};
    if (obs_is_true(*stream, "outputActive")) {
        co_return Error{"Stop streaming before changing the destination."};
    }
    // For "youtube" the command's server text is never used; the fixed ingest endpoint is written
    // instead.
    const std::string server = destination.provider == StreamProvider::youtube
                                   ? std::string(youtube_ingest_endpoint)
                                   : destination.server;
    auto saved = co_await obs_request_checked(session, "GetStreamServiceSettings", bjson::object{});
    if (!saved)
        co_return Error{std::move(saved.error())};
    const auto* settings = obs_member(*saved, "streamServiceSettings");
    // With no saved settings object, a null value is passed, so only a given non-empty key can be
    // used.
    const bjson::value nothing_saved(nullptr);
    const auto key = saved_stream_key(
        destination.key, settings != nullptr && settings->is_object() ? *settings : nothing_saved,
        server);
    // Covers both no key given with a changed server and a saved key that is empty.
    if (!key || key->empty())
        co_return Error{"Enter the stream key for this destination."};
    bjson::object service;
    service["server"] = server;
    service["key"] = *key;
    // Written as a custom RTMP service with the server and key directly, for both providers.
    service["use_auth"] = false;
    bjson::object data;
    data["streamServiceType"] = "rtmp_custom";
    data["streamServiceSettings"] = std::move(service);
    // A lost connection keeps its own message; only OBS's refusal means the
    // destination could not be saved.
    auto answer = co_await obs_request(session, "SetStreamServiceSettings", std::move(data));
    if (!answer)
        co_return Error{std::move(answer.error())};
    // An answer without requestStatus counts as OBS's refusal too.
    const auto* status = obs_member(*answer, "requestStatus");
    if (status == nullptr || !obs_is_true(*status, "result")) {
        co_return Error{
            "OBS could not save the streaming destination. Check the server and key, "
            "then reconnect if needed."};
    }
    co_return Result<void>{};
}

// The requests of each kind; one call operator per kind, so a new kind does
// not compile until it is handled here.
class CommandSteps {
  public:
    using Step = net::awaitable<Result<void>>;

    // Holds references only: the visit in execute_obs_command awaits every step inside that frame,
    // where overlay_url and context live.
    CommandSteps(ObsConnection& session, const std::string& overlay_url, const ObsContext& context)
        : session_(session), overlay_url_(overlay_url), context_(context) {}

    // Only read the status, which every command answers with.
    Step operator()(const C::Status&) const { co_return Result<void>{}; }
    // No request of its own either; its result is the status read after it.
    Step operator()(const C::RefreshDevices&) const { co_return Result<void>{}; }

    // Not a coroutine: it returns change_output's awaitable, whose references point at members
    // that outlive it within execute_obs_command.
    Step operator()(const C::StartStream&) const {
        return change_output(session_, "StartStream", &ObsOutputs::stream, context_);
    }
    Step operator()(const C::StopStream&) const {
        return change_output(session_, "StopStream", &ObsOutputs::stream, context_);
    }
    Step operator()(const C::StartRecord&) const { return start_record(session_, context_); }
    Step operator()(const C::StopRecord&) const {
        return change_output(session_, "StopRecord", &ObsOutputs::record, context_);
    }
    Step operator()(const C::SetRecordingDirectory& c) const {
        return set_recording_directory(session_, c.directory, context_);
    }
    Step operator()(const C::SetMicrophone& c) const { return set_microphone(session_, c.device); }
    Step operator()(const C::InstallOverlay&) const {
        return install_scoreboard_overlay(session_, overlay_url_, &context_);
    }
    Step operator()(const C::SetScene& c) const {
        bjson::object data;
        data["sceneName"] = c.scene;
        return request(session_, "SetCurrentProgramScene", std::move(data));
    }
    Step operator()(const C::SetMute& c) const {
        bjson::object data;
        data["inputName"] = c.input;
        data["inputMuted"] = c.muted;
        return request(session_, "SetInputMute", std::move(data));
    }
    Step operator()(const C::SetVolume& c) const {
        bjson::object data;
        data["inputName"] = c.input;
        data["inputVolumeMul"] = c.volume;  // a float, OBS's linear multiplier
        return request(session_, "SetInputVolume", std::move(data));
    }
    // Makes sure the camera source exists; the scene and item it yields are not needed here.
    Step operator()(const C::PrepareCamera&) const {
        auto item = co_await prepare_camera_source(session_);
        if (!item)
            co_return Error{std::move(item.error())};
        co_return Result<void>{};
    }
    Step operator()(const C::SetCamera& c) const {
        return set_camera(session_, c.device, overlay_url_, context_);
    }
    Step operator()(const C::SetCameraResolution& c) const {
        return set_camera_resolution(session_, c.resolution);
    }
    Step operator()(const C::SetCameraFraming& c) const {
        return set_camera_framing(session_, c.framing, overlay_url_, context_);
    }
    Step operator()(const C::SetDestination& c) const { return set_destination(session_, c); }

  private:
    ObsConnection& session_;
    const std::string& overlay_url_;
    const ObsContext& context_;
};

}  // namespace

// The command's step, then on success a fresh status read, on a session the caller already holds.
net::awaitable<Result<ObsStatus>> execute_obs_command(ObsConnection& session,
                                                      const ObsCommand& command,
                                                      std::string overlay_url,
                                                      const ObsContext& context) {
    const CommandSteps steps(session, overlay_url, context);
    // A failed step returns its own error and no status is read.
    if (auto done = co_await std::visit(steps, command.kind); !done)
        co_return Error{std::move(done.error())};
    co_return co_await obs_status(session);
}

net::awaitable<Result<ObsStatus>> run_obs_command(OptionalObsConnection& slot, ObsCommand command,
                                                  std::string overlay_url, ObsContext context) {
    // Validation runs before the slot is touched, so an invalid command leaves the session where
    // it was.
    if (auto valid = validate_obs_command(command); !valid)
        co_return Error{std::move(valid.error())};
    if (!slot)
        co_return Error{"Open broadcast controls first."};
    // The slot stays empty while the command runs.
    ObsConnection session = std::move(*slot);
    slot.reset();
    // On a missed deadline the callback closes the socket, ending the session's pending reads and
    // writes.
    auto outcome = co_await within_deadline(
        session.strand(), context.limits.deadline,
        execute_obs_command(session, command, std::move(overlay_url), context),
        [&session] { session.socket().close(); });
    // A missed deadline drops the session (its socket is already closed):
    // the slot stays empty until the desktop connects again.
    if (!outcome)
        co_return Error{"OBS timed out. Reconnect before sending another command."};
    // Back in the slot whenever the deadline was met, whether the command succeeded or not.
    slot.emplace(std::move(session));
    co_return std::move(*outcome);
}

}  // namespace veltrano
