/*
 * Asks OBS, through its input property lists, for microphones, cameras and a camera's frame sizes,
 * keeping only enabled entries and dropping OBS's own virtual camera from the camera list. It
 * checks that the camera input still selects a listed device and writes camera settings merged
 * over the current ones. For closing, it finds which outputs run, stops them if allowed and polls
 * until none do, on its own connection that is dropped afterwards. For live preview it starts and
 * stops OBS's virtual camera under deadlines, noting whether a start was sent so a failed or late
 * start is stopped again, with one reconnect if the stop fails.
 */
#include "obs/obs_devices.hpp"

#include <algorithm>
#include <memory>

#include "json/writer.hpp"
#include "obs/deadline.hpp"
#include "obs/obs_json.hpp"
#include "obs/obs_sources.hpp"
#include "text.hpp"

namespace veltrano {

namespace {

// Compared with the trimmed, lower-cased name and with its card part.
constexpr std::string_view virtual_camera_name = "obs virtual camera";
// Matched case-insensitively anywhere inside a device's id.
constexpr std::string_view virtual_camera_guid = "a3fce0f5-3493-419f-958a-aba1250ec20b";

// The video4linux input names a device "card (bus)"; the card is what the
// device calls itself, so the OBS virtual camera is recognised by it.
std::string_view card_of(std::string_view name) {
    // "Cam (usb-1)" gives "Cam"; a name without a final ')' or without " (" is returned whole, and
    // the last " (" is the one cut at.
    const auto open = name.rfind(" (");
    if (open == std::string_view::npos || !name.ends_with(')'))
        return name;
    return name.substr(0, open);
}

bool is_virtual_camera(std::string_view name, std::string_view id) {
    // Either the full name or its card part matching marks the device as the virtual camera.
    if (text::ascii_lower(text::trim(name)) == virtual_camera_name ||
        text::ascii_lower(text::trim(card_of(name))) == virtual_camera_name)
        return true;
    // The id is lower-cased before the search; the constant is already lower case.
    return text::ascii_lower(id).find(virtual_camera_guid) != std::string::npos;
}

// The enabled object items of a list, as (name, value) texts when both are texts.
template <class F>
void for_each_enabled(const bjson::array& items, F&& f) {
    // Entries that are not objects or lack a true itemEnabled are skipped; the whole item is
    // passed on.
    for (const auto& item : items) {
        if (!item.is_object() || !obs_is_true(item, "itemEnabled"))
            continue;
        f(item);
    }
}

// OBS's items for one list property of one input, with OBS's refusals already turned into errors.
net::awaitable<Result<bjson::value>> property_items(ObsConnection& session, std::string_view input,
                                                    std::string_view property) {
    bjson::object data;
    data["inputName"] = input;
    data["propertyName"] = property;
    co_return co_await obs_request_checked(session, "GetInputPropertiesListPropertyItems",
                                           std::move(data));
}

net::awaitable<Result<bjson::value>> input_settings(ObsConnection& session,
                                                    std::string_view input) {
    bjson::object data;
    data["inputName"] = input;
    auto answer = co_await obs_request_checked(session, "GetInputSettings", std::move(data));
    if (!answer)
        co_return Error{std::move(answer.error())};
    // Missing or non-object settings read as an empty object, so callers see nothing selected
    // rather than a failure.
    const auto* settings = obs_member(*answer, "inputSettings");
    co_return settings != nullptr && settings->is_object() ? *settings
                                                           : bjson::value(bjson::object{});
}

// How one output's state is read and, if active, stopped.
struct OutputRow {
    std::string_view status_request;
    std::string_view stop_request;
    bool absent_when_unavailable;  // code 604 means the output does not exist
};

// Stream, record, replay buffer, virtual camera: queried and stopped in this order.
constexpr std::array<OutputRow, 4> output_rows{{
    {"GetStreamStatus", "StopStream", false},
    {"GetRecordStatus", "StopRecord", false},
    {"GetReplayBufferStatus", "StopReplayBuffer", true},
    {"GetVirtualCamStatus", "StopVirtualCam", true},
}};

// OBS's answer code for an output that does not exist; only rows marked absent_when_unavailable
// skip on it.
constexpr std::int64_t unavailable_code = 604;

}  // namespace

// Writes {"name": ..., "id": ...} to `out`.
void write(std::string& out, const DeviceChoice& device) {
    json::ObjectWriter(out).field("name", device.name).field("id", device.id).end();
}

// Unlike camera items, an empty value is kept here, as long as both name and value are texts.
std::vector<DeviceChoice> parse_property_items(const bjson::array& items) {
    std::vector<DeviceChoice> devices;
    for_each_enabled(items, [&](const bjson::value& item) {
        const auto* name = obs_text(item, "itemName");
        const auto* value = obs_text(item, "itemValue");
        if (name == nullptr || value == nullptr)
            return;
        devices.push_back({std::string(*name), std::string(*value)});
    });
    return devices;
}

std::vector<DeviceChoice> parse_camera_items(const bjson::array& items) {
    std::vector<DeviceChoice> devices;
    for_each_enabled(items, [&](const bjson::value& item) {
        const auto* name = obs_text(item, "itemName");
        const auto* value = obs_text(item, "itemValue");
        // Empty values are skipped: an empty device would mean "no camera" to SetCamera.
        if (name == nullptr || value == nullptr || value->empty())
            return;
        // The preview's own output must not be offered as the camera.
        if (is_virtual_camera(*name, *value))
            return;
        devices.push_back({std::string(*name), std::string(*value)});
    });
    return devices;
}

// Sizes that do not read as "WxH" are dropped, and of two values with the same text only the first
// is kept.
std::vector<CameraResolution> parse_resolution_items(const bjson::array& items) {
    std::vector<CameraResolution> resolutions;
    for_each_enabled(items, [&](const bjson::value& item) {
        const auto* value = obs_member(item, "itemValue");
        if (value == nullptr)
            return;
        auto text = camera_resolution_text(*value);
        if (!text)
            return;
        const bool taken = std::any_of(resolutions.begin(), resolutions.end(),
                                       [&](const CameraResolution& r) { return r.text == *text; });
        if (taken)
            return;
        // camera_resolution_text accepted the value, so it is a positive integer and converts to
        // int64.
        resolutions.push_back({std::move(*text), value->to_number<std::int64_t>()});
    });
    return resolutions;
}

// A missing propertyItems array is an error; an empty one gives an empty list.
net::awaitable<Result<std::vector<DeviceChoice>>> camera_devices(ObsConnection& session) {
    auto answer = co_await property_items(session, camera_input_name, camera_device_property);
    if (!answer)
        co_return Error{std::move(answer.error())};
    const auto* items = obs_array(*answer, "propertyItems");
    if (items == nullptr)
        co_return Error{"OBS returned an invalid camera list."};
    co_return parse_camera_items(*items);
}

net::awaitable<Result<std::vector<CameraResolution>>> camera_resolutions(ObsConnection& session) {
    auto answer = co_await property_items(session, camera_input_name, camera_resolution_property);
    if (!answer)
        co_return Error{std::move(answer.error())};
    const auto* items = obs_array(*answer, "propertyItems");
    if (items == nullptr)
        co_return Error{"OBS returned an invalid resolution list."};
    co_return parse_resolution_items(*items);
}

// No "mic1" input is not an error here: the state comes back with no input and no list.
net::awaitable<Result<MicrophoneState>> microphone_state(ObsConnection& session) {
    auto special = co_await obs_request_checked(session, "GetSpecialInputs", bjson::object{});
    if (!special)
        co_return Error{std::move(special.error())};
    const auto* mic = obs_text(*special, "mic1");
    if (mic == nullptr)
        co_return MicrophoneState{};
    const std::string input(*mic);
    auto settings = co_await input_settings(session, input);
    if (!settings)
        co_return Error{std::move(settings.error())};
    MicrophoneState state;
    const auto* device = obs_text(*settings, "device_id");
    // With no device_id in the settings, "default" is shown as selected.
    state.selected_microphone = device == nullptr ? std::string("default") : std::string(*device);
    auto answer = co_await property_items(session, input, "device_id");
    if (!answer)
        co_return Error{std::move(answer.error())};
    const auto* items = obs_array(*answer, "propertyItems");
    if (items == nullptr)
        co_return Error{"OBS returned an invalid microphone list."};
    state.microphones = parse_property_items(*items);
    // The input is set only after its list has been read, so a state with an input always has its
    // list too.
    state.microphone_input = input;
    co_return state;
}

// Returns the camera input's settings once their device is confirmed to be in OBS's current camera
// list.
net::awaitable<Result<bjson::value>> require_camera_device(ObsConnection& session) {
    auto settings = co_await input_settings(session, camera_input_name);
    if (!settings)
        co_return Error{std::move(settings.error())};
    // A camera switched off has its device cleared.
    const std::string device = selected_camera_device(*settings);
    if (device.empty())
        co_return Error{"Select a camera first."};
    auto cameras = co_await camera_devices(session);
    if (!cameras)
        co_return Error{std::move(cameras.error())};
    const bool listed = std::any_of(cameras->begin(), cameras->end(),
                                    [&](const DeviceChoice& c) { return c.id == device; });
    if (!listed) {
        co_return Error{"That camera is unavailable. Refresh the camera list and choose again."};
    }
    co_return std::move(*settings);
}

// Settings are overlaid on the input's current ones, so keys not sent keep their values.
net::awaitable<Result<void>> apply_camera_settings(ObsConnection& session, bjson::object settings) {
    // The input closes its device and opens it again with the merged settings
    // whenever they change, so no switch-off is needed around the change.
    bjson::object data;
    data["inputName"] = camera_input_name;
    data["inputSettings"] = std::move(settings);
    data["overlay"] = true;
    if (auto done = co_await obs_request_checked(session, "SetInputSettings", std::move(data));
        !done)
        co_return Error{std::move(done.error())};
    co_return Result<void>{};
}

// Read raw, not checked, so a missing replay buffer or virtual camera (code 604) is skipped rather
// than failing; for stream and record any refusal is an error.
net::awaitable<Result<std::vector<std::string>>> obs_outputs_to_stop(ObsConnection& session) {
    std::vector<std::string> stops;
    for (const auto& row : output_rows) {
        auto answer = co_await obs_request(session, row.status_request, bjson::object{});
        if (!answer)
            co_return Error{std::move(answer.error())};
        const bjson::value* status = obs_member(*answer, "requestStatus");
        if (row.absent_when_unavailable && status != nullptr &&
            obs_is_integer(obs_member(*status, "code"), unavailable_code)) {
            continue;
        }
        if (status == nullptr || !obs_is_true(*status, "result")) {
            co_return Error{"Cannot verify OBS output state. Reconnect and try closing again."};
        }
        const auto* data = obs_member(*answer, "responseData");
        const auto* active = data == nullptr ? nullptr : obs_member(*data, "outputActive");
        // outputActive must be a bool; a missing or other-typed value is an error, not "inactive".
        if (active == nullptr || !active->is_bool()) {
            co_return Error{"OBS returned invalid output state."};
        }
        if (active->get_bool())
            stops.emplace_back(row.stop_request);
    }
    co_return stops;
}

namespace {

// True when nothing runs, false when something runs and stopping is not allowed; otherwise stops
// each and polls until none run, ending only on an error or the caller's deadline.
net::awaitable<Result<bool>> close_outputs(ObsConnection& session, bool allow_stop,
                                           ObsLimits limits) {
    auto active = co_await obs_outputs_to_stop(session);
    if (!active)
        co_return Error{std::move(active.error())};
    if (active->empty())
        co_return true;
    if (!allow_stop)
        co_return false;
    for (const auto& stop : *active) {
        if (auto done = co_await obs_request_checked(session, stop, bjson::object{}); !done)
            co_return Error{std::move(done.error())};
    }
    // Polls without sending more stops; an output started meanwhile keeps the loop going until the
    // deadline.
    for (;;) {
        co_await obs_sleep(limits.outputs_poll);
        auto still = co_await obs_outputs_to_stop(session);
        if (!still)
            co_return Error{std::move(still.error())};
        if (still->empty())
            co_return true;
    }
}

// Stops only when active, then polls with the first check before any sleep, so an already-stopped
// camera returns at once.
net::awaitable<Result<void>> stop_virtual_camera_steps(ObsConnection& session, ObsLimits limits) {
    auto status = co_await obs_request_checked(session, "GetVirtualCamStatus", bjson::object{});
    if (!status)
        co_return Error{std::move(status.error())};
    if (obs_is_true(*status, "outputActive")) {
        if (auto done = co_await obs_request_checked(session, "StopVirtualCam", bjson::object{});
            !done)
            co_return Error{std::move(done.error())};
    }
    for (;;) {
        auto again = co_await obs_request_checked(session, "GetVirtualCamStatus", bjson::object{});
        if (!again)
            co_return Error{std::move(again.error())};
        if (!obs_is_true(*again, "outputActive"))
            co_return Result<void>{};
        co_await obs_sleep(limits.virtual_camera_poll);
    }
}

// Waits for the camera the caller asked for; `start_requested` is set just
// before "StartVirtualCam" goes out, so the caller knows whether to stop it.
net::awaitable<Result<void>> start_virtual_camera_steps(ObsConnection& session,
                                                        std::shared_ptr<bool> start_requested,
                                                        ObsLimits limits) {
    // Read raw: the status code tells a missing camera from a refusal.
    auto first = co_await obs_request(session, "GetVirtualCamStatus", bjson::object{});
    if (!first)
        co_return Error{std::move(first.error())};
    const bjson::value* status = obs_member(*first, "requestStatus");
    // 604 means OBS has no virtual camera set up, which gets its own message.
    if (status != nullptr && obs_is_integer(obs_member(*status, "code"), unavailable_code))
        co_return Error{virtual_camera_setup_required};
    if (status == nullptr || !obs_is_true(*status, "result"))
        co_return Error{"Cannot check the live-preview output."};
    const bjson::value* data = obs_member(*first, "responseData");
    const bjson::value* active = data == nullptr ? nullptr : obs_member(*data, "outputActive");
    // A missing or non-bool state is treated like a camera already running, and nothing is
    // started.
    if (active == nullptr || !active->is_bool() || active->get_bool()) {
        co_return Error{"The OBS virtual camera is already in use. Still preview is available."};
    }

    *start_requested = true;
    // The flag is set before this request, so a start that fails or runs late still leads the
    // caller to stop the camera.
    if (auto started = co_await obs_request_checked(session, "StartVirtualCam", bjson::object{});
        !started)
        co_return Error{std::move(started.error())};
    // Polls until OBS reports the camera active; only the deadline or an error ends a camera that
    // never starts.
    for (;;) {
        auto again = co_await obs_request_checked(session, "GetVirtualCamStatus", bjson::object{});
        if (!again)
            co_return Error{std::move(again.error())};
        if (obs_is_true(*again, "outputActive"))
            co_return Result<void>{};
        co_await obs_sleep(limits.virtual_camera_poll);
    }
}

}  // namespace

// Opens its own connection and always disconnects it before returning, whatever the outcome.
net::awaitable<Result<bool>> obs_close_outputs_and_wait(std::string password, std::uint16_t port,
                                                        bool allow_stop, ObsLimits limits) {
    OptionalObsConnection slot;
    auto connected = co_await connect_obs_with_timeout(std::move(password), slot, port, limits);
    if (!connected)
        co_return Error{std::move(connected.error())};
    if (!slot)
        co_return Error{"OBS is disconnected."};
    ObsConnection& session = *slot;
    auto outcome = co_await within_deadline(session.strand(), limits.outputs_deadline,
                                            close_outputs(session, allow_stop, limits));
    // OBS may be asked to quit next: it must not wait for this session.
    co_await obs_disconnect(slot, limits.close_handshake);
    // A missed deadline gets this message instead of the outputs' state.
    if (!outcome) {
        co_return Error{"OBS is still finishing its outputs. Wait, then try closing again."};
    }
    co_return std::move(*outcome);
}

// Uses the slot's session in place; it stays in the slot whether the stop succeeds or not.
net::awaitable<Result<void>> obs_stop_virtual_camera(OptionalObsConnection& slot,
                                                     ObsLimits limits) {
    if (!slot)
        co_return Error{"OBS is disconnected."};
    ObsConnection& session = *slot;
    // Used in place: a late answer is skipped by the session's next request.
    auto outcome = co_await within_deadline(session.strand(), limits.virtual_camera_deadline,
                                            stop_virtual_camera_steps(session, limits));
    if (!outcome)
        co_return Error{"Live preview is still stopping."};
    co_return std::move(*outcome);
}

// After any failed first stop, reconnects into the same slot with the saved password and port and
// tries once more.
net::awaitable<Result<void>> obs_stop_virtual_camera_with_retry(VirtualCameraSession& session,
                                                                ObsLimits limits) {
    if (auto first = co_await obs_stop_virtual_camera(session.connection, limits))
        co_return first;
    auto reconnected = co_await connect_obs_with_timeout(session.password, session.connection,
                                                         session.port, limits);
    if (!reconnected)
        co_return Error{std::move(reconnected.error())};
    co_return co_await obs_stop_virtual_camera(session.connection, limits);
}

net::awaitable<Result<VirtualCameraSession>> obs_start_virtual_camera(std::string password,
                                                                      std::uint16_t port,
                                                                      ObsLimits limits) {
    // The password is copied into the session before being moved into the connect, so a later stop
    // can reconnect with it.
    VirtualCameraSession camera{std::nullopt, password, port};
    auto connected =
        co_await connect_obs_with_timeout(std::move(password), camera.connection, port, limits);
    if (!connected)
        co_return Error{std::move(connected.error())};
    if (!camera.connection)
        co_return Error{"OBS is disconnected."};

    // Shared, so the flag set inside the steps can be read here whether they finished or were cut
    // off by the deadline.
    auto start_requested = std::make_shared<bool>(false);
    ObsConnection& session = *camera.connection;
    auto outcome =
        co_await within_deadline(session.strand(), limits.virtual_camera_start,
                                 start_virtual_camera_steps(session, start_requested, limits));
    // A missed deadline becomes the virtual_camera_late error.
    Result<void> started = outcome ? std::move(*outcome) : Error{virtual_camera_late};
    if (started)
        co_return std::move(camera);
    // Stops only when StartVirtualCam may have gone out, so a camera found already running is left
    // alone.
    if (*start_requested)
        (void)co_await obs_stop_virtual_camera_with_retry(camera, limits);
    // The start's error is returned; the stop's outcome is ignored.
    co_return Error{std::move(started.error())};
}

}  // namespace veltrano
