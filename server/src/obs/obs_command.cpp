#include "obs/obs_command.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <system_error>

#include <boost/url/parse.hpp>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "obs/deadline.hpp"
#include "obs/obs_devices.hpp"
#include "obs/obs_json.hpp"

namespace veltrano {

namespace {

constexpr std::array<std::string_view, 17> command_names{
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
constexpr std::array<std::string_view, 2> framing_names{"fit", "fill"};
constexpr std::array<std::string_view, 2> provider_names{"youtube", "custom"};

constexpr std::size_t max_name_bytes = 1024;
constexpr std::size_t max_device_bytes = 4096;
constexpr std::size_t max_resolution_bytes = 32;
constexpr std::size_t max_server_bytes = 2048;
constexpr std::size_t max_key_bytes = 2048;

constexpr std::string_view folder_message =
    "Choose an existing recordings folder on this computer or a connected drive.";
constexpr std::string_view write_message =
    "Cannot write to the recordings folder. Check permissions and free disk space, or choose "
    "another folder.";

// A JSON number read as a 64-bit float: integers and reals alike.
struct JsonFloat {
    double value = 0.0;
};

json::Status read(json::Reader& r, JsonFloat& out) {
    const json::Token& t = r.peek();
    if (t.kind == json::Tok::uint) {
        out.value = static_cast<double>(t.u);
    } else if (t.kind == json::Tok::neg_int || t.kind == json::Tok::real) {
        const std::string_view text = r.text(t);
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out.value);
        if (ec != std::errc{} || end != text.data() + text.size()) {
            return std::unexpected(
                r.fail(fmt::format("invalid value: {}, expected f64", r.unexpected())));
        }
    } else {
        return std::unexpected(r.invalid_type("f64"));
    }
    r.advance();
    return {};
}

// Decodes UTF-8 one scalar value at a time; false on a malformed sequence.
template <class F>
bool for_each_scalar(std::string_view text, F&& f) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = 0;
        std::size_t n = 0;
        if (b0 < 0x80) {
            cp = b0;
            n = 1;
        } else if ((b0 & 0xE0) == 0xC0) {
            cp = b0 & 0x1F;
            n = 2;
        } else if ((b0 & 0xF0) == 0xE0) {
            cp = b0 & 0x0F;
            n = 3;
        } else if ((b0 & 0xF8) == 0xF0) {
            cp = b0 & 0x07;
            n = 4;
        } else {
            return false;
        }
        if (i + n > text.size())
            return false;
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!f(cp))
            return true;
        i += n;
    }
    return true;
}

// The Unicode White_Space property.
bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

bool holds_white_space(std::string_view text) {
    bool found = false;
    for_each_scalar(text, [&](std::uint32_t cp) {
        found = is_white_space(cp);
        return !found;
    });
    return found;
}

// Kinds with payload keys refuse any key that is neither "command" nor theirs.
json::Status refuse_unknown_keys(json::Reader& r, std::size_t container,
                                 std::span<const std::string_view> names) {
    const json::Document& doc = r.doc();
    if (doc.at(container).kind != json::Tok::object)
        return {};
    json::Reader walk(doc, container);
    const std::size_t end = doc.at(container).a;
    walk.advance();
    while (walk.pos() != end) {
        const std::size_t key_token = walk.pos();
        const std::string_view key = walk.text(doc.at(key_token));
        walk.advance();
        const bool known =
            key == "command" || std::find(names.begin(), names.end(), key) != names.end();
        if (!known) {
            return std::unexpected(walk.fail_at(
                key_token,
                fmt::format("unknown field `{}`, expected {}", key, json::expected_names(names))));
        }
        walk.skip();
    }
    return {};
}

template <class... T>
json::Status read_payload(json::Reader& r, std::size_t container, std::string_view what,
                          const json::Field<T>&... fields) {
    const std::array<std::string_view, sizeof...(T)> names{fields.name...};
    VT_JSON_TRY(refuse_unknown_keys(r, container, names));
    return json::read_variant(r, container, what, fields...);
}

}  // namespace

json::Status read(json::Reader& r, CameraFraming& framing) {
    auto index = json::read_enum(r, framing_names, "enum CameraFraming");
    if (!index)
        return std::unexpected(std::move(index.error()));
    framing = static_cast<CameraFraming>(*index);
    return {};
}

json::Status read(json::Reader& r, StreamProvider& provider) {
    auto index = json::read_enum(r, provider_names, "enum StreamProvider");
    if (!index)
        return std::unexpected(std::move(index.error()));
    provider = static_cast<StreamProvider>(*index);
    return {};
}

std::string_view obs_command_name(const ObsCommand& command) {
    return command_names[command.kind.index()];
}

json::Status read(json::Reader& r, ObsCommand& command) {
    constexpr std::string_view what = "internally tagged enum ObsCommand";
    const std::size_t container = r.pos();
    std::size_t variant = 0;
    if (r.kind() == json::Tok::object) {
        auto tag = json::find_tag(r, "command");
        if (!tag)
            return std::unexpected(std::move(tag.error()));
        json::Reader at_tag = r;
        at_tag.seek(*tag);
        auto index = json::read_variant_tag(at_tag, command_names, true);
        if (!index)
            return std::unexpected(std::move(index.error()));
        variant = *index;
    } else if (r.kind() == json::Tok::array) {
        r.advance();
        if (r.kind() == json::Tok::array_end)
            return std::unexpected(r.fail("missing field `command`"));
        auto index = json::read_variant_tag(r, command_names, true);
        if (!index)
            return std::unexpected(std::move(index.error()));
        variant = *index;
    } else {
        return std::unexpected(r.invalid_type(what));
    }

    using C = ObsCommand;
    switch (variant) {
        case 6: {
            C::SetMicrophone v;
            VT_JSON_TRY(read_payload(r, container, "struct variant ObsCommand::SetMicrophone",
                                     json::required("device", v.device)));
            command.kind = std::move(v);
            return {};
        }
        case 7: {
            C::SetRecordingDirectory v;
            VT_JSON_TRY(read_payload(r, container,
                                     "struct variant ObsCommand::SetRecordingDirectory",
                                     json::required("directory", v.directory)));
            command.kind = std::move(v);
            return {};
        }
        case 9: {
            C::SetScene v;
            VT_JSON_TRY(read_payload(r, container, "struct variant ObsCommand::SetScene",
                                     json::required("scene", v.scene)));
            command.kind = std::move(v);
            return {};
        }
        case 10: {
            C::SetMute v;
            VT_JSON_TRY(read_payload(r, container, "struct variant ObsCommand::SetMute",
                                     json::required("input", v.input),
                                     json::required("muted", v.muted)));
            command.kind = std::move(v);
            return {};
        }
        case 11: {
            C::SetVolume v;
            JsonFloat volume;
            VT_JSON_TRY(read_payload(r, container, "struct variant ObsCommand::SetVolume",
                                     json::required("input", v.input),
                                     json::required("volume", volume)));
            v.volume = volume.value;
            command.kind = std::move(v);
            return {};
        }
        case 13: {
            C::SetCamera v;
            VT_JSON_TRY(read_payload(r, container, "struct variant ObsCommand::SetCamera",
                                     json::required("device", v.device)));
            command.kind = std::move(v);
            return {};
        }
        case 14: {
            C::SetCameraResolution v;
            VT_JSON_TRY(read_payload(r, container, "struct variant ObsCommand::SetCameraResolution",
                                     json::required("resolution", v.resolution)));
            command.kind = std::move(v);
            return {};
        }
        case 15: {
            C::SetCameraFraming v;
            VT_JSON_TRY(read_payload(r, container, "struct variant ObsCommand::SetCameraFraming",
                                     json::required("framing", v.framing)));
            command.kind = v;
            return {};
        }
        case 16: {
            C::SetDestination v;
            VT_JSON_TRY(read_payload(r, container, "struct variant ObsCommand::SetDestination",
                                     json::required("provider", v.provider),
                                     json::required("server", v.server),
                                     json::optional("key", v.key)));
            command.kind = std::move(v);
            return {};
        }
        default:
            break;
    }
    // A kind without payload ignores whatever else the object holds.
    const json::Document& doc = r.doc();
    if (doc.at(container).kind == json::Tok::object) {
        r.seek(container);
        r.skip();
    } else {
        if (r.kind() != json::Tok::array_end) {
            std::size_t total = 0;
            for (json::Reader probe = r; probe.kind() != json::Tok::array_end; probe.skip())
                ++total;
            return std::unexpected(
                r.fail(fmt::format("invalid length {}, expected fewer elements in array", total)));
        }
        r.advance();
    }
    switch (variant) {
        case 0:
            command.kind = C::Status{};
            break;
        case 1:
            command.kind = C::StartStream{};
            break;
        case 2:
            command.kind = C::StopStream{};
            break;
        case 3:
            command.kind = C::StartRecord{};
            break;
        case 4:
            command.kind = C::StopRecord{};
            break;
        case 5:
            command.kind = C::RefreshDevices{};
            break;
        case 8:
            command.kind = C::InstallOverlay{};
            break;
        default:
            command.kind = C::PrepareCamera{};
            break;
    }
    return {};
}

bool is_valid_stream_server(std::string_view server) {
    if (server.empty() || server.size() > max_server_bytes || holds_white_space(server))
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
    if (uri->encoded_authority().find('@') != boost::core::string_view::npos)
        return false;
    return true;
}

ObsResult<void> validate_obs_command(const ObsCommand& command) {
    using C = ObsCommand;
    auto fail = [](std::string_view message) { return ObsResult<void>(std::unexpect, message); };
    if (const auto* d = std::get_if<C::SetDestination>(&command.kind)) {
        if (d->provider == StreamProvider::custom && !is_valid_stream_server(d->server)) {
            return fail(
                "Enter an RTMP or RTMPS server URL without credentials or query parameters. Put "
                "the stream key "
                "in its own field.");
        }
        if (d->key && (d->key->size() > max_key_bytes || holds_white_space(*d->key))) {
            return fail("Enter a valid stream key without spaces.");
        }
    } else if (const auto* c = std::get_if<C::SetCamera>(&command.kind)) {
        if (c->device.size() > max_device_bytes)
            return fail("Invalid camera selection.");
    } else if (const auto* res = std::get_if<C::SetCameraResolution>(&command.kind)) {
        if (res->resolution.size() > max_resolution_bytes)
            return fail("Choose a camera resolution from the list.");
    } else if (const auto* s = std::get_if<C::SetScene>(&command.kind)) {
        if (s->scene.empty() || s->scene.size() > max_name_bytes)
            return fail("Choose an OBS scene.");
    } else if (const auto* m = std::get_if<C::SetMute>(&command.kind)) {
        if (m->input.empty() || m->input.size() > max_name_bytes)
            return fail("Choose an OBS audio input.");
    } else if (const auto* v = std::get_if<C::SetVolume>(&command.kind)) {
        if (v->input.empty() || v->input.size() > max_name_bytes)
            return fail("Choose an OBS audio input.");
        if (!std::isfinite(v->volume) || v->volume < 0.0 || v->volume > 1.0)
            return fail("Volume must be between 0 and 100%.");
    }
    return {};
}

namespace {

// Closes the descriptor on every way out.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }
    int get() const { return fd_; }
    bool close() {
        if (fd_ < 0)
            return true;
        const bool ok = ::close(std::exchange(fd_, -1)) == 0;
        return ok;
    }

  private:
    int fd_;
};

}  // namespace

ObsResult<void> check_recordings_folder(const std::string& path) {
    const auto bad_folder = ObsResult<void>(std::unexpect, folder_message);
    bool printable = true;
    const bool decoded = for_each_scalar(path, [&](std::uint32_t cp) {
        printable = cp >= 0x20 && !(cp >= 0x7F && cp <= 0x9F);
        return printable;
    });
    if (!decoded || !printable)
        return bad_folder;
    const std::filesystem::path folder(path);
    std::error_code ec;
    if (!folder.is_absolute() || !std::filesystem::is_directory(folder, ec) || ec)
        return bad_folder;

    const std::filesystem::path probe = folder / (".zivar-write-check-" + new_obs_uuid());
    FileDescriptor file(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (file.get() < 0)
        return ObsResult<void>(std::unexpect, write_message);
    constexpr std::string_view content = "zivar";
    bool ok = true;
    std::size_t written = 0;
    while (ok && written < content.size()) {
        const ssize_t n = ::write(file.get(), content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            written += static_cast<std::size_t>(n);
    }
    if (ok && ::fsync(file.get()) != 0)
        ok = false;
    if (!file.close())
        ok = false;
    if (::unlink(probe.c_str()) != 0)
        ok = false;
    if (!ok)
        return ObsResult<void>(std::unexpect, write_message);
    return {};
}

std::optional<std::string> saved_stream_key(const std::optional<std::string>& given,
                                            const bjson::value& saved_settings,
                                            std::string_view server) {
    if (given && !given->empty())
        return given;
    const auto* saved_server = obs_text(saved_settings, "server");
    if (saved_server != nullptr && *saved_server == server) {
        if (const auto* key = obs_text(saved_settings, "key"))
            return std::string(*key);
    }
    return std::nullopt;
}

namespace {

using C = ObsCommand;

net::awaitable<ObsResult<void>> request(ObsConnection& session, std::string_view type,
                                        bjson::object data) {
    auto answer = co_await obs_request_checked(session, type, std::move(data));
    if (!answer)
        co_return std::unexpected(std::move(answer.error()));
    co_return ObsResult<void>{};
}

net::awaitable<ObsResult<void>> check_folder_on_pool(const ObsContext& context,
                                                     std::string folder) {
    // Named locals, not temporaries or parameters, go into the job (see run_on_pool).
    std::string path = std::move(folder);
    std::function<ObsResult<void>()> job = [path] { return check_recordings_folder(path); };
    auto checked = co_await run_on_pool<ObsResult<void>>(context.blocking, std::move(job));
    if (!checked)
        co_return std::unexpected(std::string("Could not check the recordings folder."));
    co_return std::move(*checked);
}

net::awaitable<ObsResult<void>> start_record(ObsConnection& session, const ObsContext& context) {
    auto folder = co_await obs_record_directory(session);
    if (!folder)
        co_return std::unexpected(std::move(folder.error()));
    if (auto checked = co_await check_folder_on_pool(context, *folder); !checked)
        co_return checked;
    co_return co_await request(session, "StartRecord", {});
}

net::awaitable<ObsResult<void>> set_recording_directory(ObsConnection& session,
                                                        const std::string& directory,
                                                        const ObsContext& context) {
    auto status = co_await obs_status(session);
    if (!status)
        co_return std::unexpected(std::move(status.error()));
    if (status->recording) {
        co_return std::unexpected(
            std::string("Stop recording before changing the recordings folder."));
    }
    if (auto checked = co_await check_folder_on_pool(context, directory); !checked)
        co_return checked;
    bjson::object data;
    data["recordDirectory"] = directory;
    co_return co_await request(session, "SetRecordDirectory", std::move(data));
}

net::awaitable<ObsResult<void>> set_microphone(ObsConnection& session, const std::string& device) {
    auto state = co_await microphone_state(session);
    if (!state)
        co_return std::unexpected(std::move(state.error()));
    if (!state->microphone_input) {
        co_return std::unexpected(
            std::string("No microphone input is available. Reopen broadcast controls."));
    }
    const bool listed = std::any_of(state->microphones.begin(), state->microphones.end(),
                                    [&](const DeviceChoice& d) { return d.id == device; });
    if (!listed) {
        co_return std::unexpected(std::string(
            "That microphone is unavailable. Refresh microphones and choose a connected device."));
    }
    bjson::object settings;
    settings["device_id"] = device;
    bjson::object data;
    data["inputName"] = *state->microphone_input;
    data["inputSettings"] = std::move(settings);
    data["overlay"] = true;
    co_return co_await request(session, "SetInputSettings", std::move(data));
}

net::awaitable<ObsResult<void>> set_camera(ObsConnection& session, const std::string& device,
                                           const std::string& overlay_url) {
    auto item = co_await prepare_camera_source(session);
    if (!item)
        co_return std::unexpected(std::move(item.error()));
    const bool running = !device.empty();
    if (running) {
        auto cameras = co_await camera_devices(session);
        if (!cameras)
            co_return std::unexpected(std::move(cameras.error()));
        const bool listed = std::any_of(cameras->begin(), cameras->end(),
                                        [&](const DeviceChoice& d) { return d.id == device; });
        if (!listed) {
            co_return std::unexpected(std::string(
                "That camera is unavailable. Refresh the camera list and choose again."));
        }
    }
    auto framing = co_await find_camera_scene_item(session);
    if (!framing)
        co_return std::unexpected(std::move(framing.error()));
    // An empty device releases the camera.
    if (auto done = co_await apply_camera_settings(session, camera_device_settings(device)); !done)
        co_return done;
    bjson::object enable;
    enable["sceneName"] = item->scene;
    enable["sceneItemId"] = item->item_id;
    enable["sceneItemEnabled"] = running;
    if (auto done = co_await request(session, "SetSceneItemEnabled", std::move(enable)); !done)
        co_return done;
    if (!running)
        co_return ObsResult<void>{};
    co_return co_await apply_camera_framing(session, item->scene, item->item_id, overlay_url,
                                            *framing);
}

net::awaitable<ObsResult<void>> set_camera_resolution(ObsConnection& session,
                                                      const std::string& resolution) {
    if (auto device = co_await require_camera_device(session); !device)
        co_return std::unexpected(std::move(device.error()));
    std::optional<std::int64_t> packed;
    if (!resolution.empty()) {
        auto offered = co_await camera_resolutions(session);
        if (!offered)
            co_return std::unexpected(std::move(offered.error()));
        const auto found =
            std::find_if(offered->begin(), offered->end(),
                         [&](const CameraResolution& r) { return r.text == resolution; });
        if (found == offered->end()) {
            co_return std::unexpected(
                std::string("That resolution is unavailable for this camera. Refresh the camera "
                            "list and choose again."));
        }
        packed = found->packed;
    }
    co_return co_await apply_camera_settings(session, camera_resolution_settings(packed));
}

net::awaitable<ObsResult<void>> set_camera_framing(ObsConnection& session, CameraFraming framing,
                                                   const std::string& overlay_url) {
    if (auto device = co_await require_camera_device(session); !device)
        co_return std::unexpected(std::move(device.error()));
    auto item = co_await prepare_camera_source(session);
    if (!item)
        co_return std::unexpected(std::move(item.error()));
    co_return co_await apply_camera_framing(session, item->scene, item->item_id, overlay_url,
                                            framing);
}

net::awaitable<ObsResult<void>> set_destination(ObsConnection& session,
                                                const C::SetDestination& destination) {
    auto stream = co_await obs_request_checked(session, "GetStreamStatus", bjson::object{});
    if (!stream)
        co_return std::unexpected(std::move(stream.error()));
    if (obs_is_true(*stream, "outputActive")) {
        co_return std::unexpected(std::string("Stop streaming before changing the destination."));
    }
    const std::string server = destination.provider == StreamProvider::youtube
                                   ? std::string(youtube_ingest_endpoint)
                                   : destination.server;
    auto saved = co_await obs_request_checked(session, "GetStreamServiceSettings", bjson::object{});
    if (!saved)
        co_return std::unexpected(std::move(saved.error()));
    const auto* settings = obs_member(*saved, "streamServiceSettings");
    const bjson::value nothing_saved(nullptr);
    const auto key = saved_stream_key(
        destination.key, settings != nullptr && settings->is_object() ? *settings : nothing_saved,
        server);
    if (!key || key->empty())
        co_return std::unexpected(std::string("Enter the stream key for this destination."));
    bjson::object service;
    service["server"] = server;
    service["key"] = *key;
    service["use_auth"] = false;
    bjson::object data;
    data["streamServiceType"] = "rtmp_custom";
    data["streamServiceSettings"] = std::move(service);
    if (auto done = co_await request(session, "SetStreamServiceSettings", std::move(data)); !done) {
        co_return std::unexpected(
            std::string("OBS could not save the streaming destination. Check the server and key, "
                        "then reconnect if needed."));
    }
    co_return ObsResult<void>{};
}

net::awaitable<ObsResult<void>> command_steps(ObsConnection& session, const ObsCommand& command,
                                              const std::string& overlay_url,
                                              const ObsContext& context) {
    const auto& kind = command.kind;
    if (std::holds_alternative<C::StartStream>(kind))
        co_return co_await request(session, "StartStream", {});
    if (std::holds_alternative<C::StopStream>(kind))
        co_return co_await request(session, "StopStream", {});
    if (std::holds_alternative<C::StartRecord>(kind))
        co_return co_await start_record(session, context);
    if (std::holds_alternative<C::StopRecord>(kind))
        co_return co_await request(session, "StopRecord", {});
    if (const auto* c = std::get_if<C::SetRecordingDirectory>(&kind))
        co_return co_await set_recording_directory(session, c->directory, context);
    if (const auto* c = std::get_if<C::SetMicrophone>(&kind))
        co_return co_await set_microphone(session, c->device);
    if (std::holds_alternative<C::InstallOverlay>(kind))
        co_return co_await install_scoreboard_overlay(session, overlay_url);
    if (const auto* c = std::get_if<C::SetScene>(&kind)) {
        bjson::object data;
        data["sceneName"] = c->scene;
        co_return co_await request(session, "SetCurrentProgramScene", std::move(data));
    }
    if (const auto* c = std::get_if<C::SetMute>(&kind)) {
        bjson::object data;
        data["inputName"] = c->input;
        data["inputMuted"] = c->muted;
        co_return co_await request(session, "SetInputMute", std::move(data));
    }
    if (const auto* c = std::get_if<C::SetVolume>(&kind)) {
        bjson::object data;
        data["inputName"] = c->input;
        data["inputVolumeMul"] = c->volume;  // a float, OBS's linear multiplier
        co_return co_await request(session, "SetInputVolume", std::move(data));
    }
    if (std::holds_alternative<C::PrepareCamera>(kind)) {
        auto item = co_await prepare_camera_source(session);
        if (!item)
            co_return std::unexpected(std::move(item.error()));
        co_return ObsResult<void>{};
    }
    if (const auto* c = std::get_if<C::SetCamera>(&kind))
        co_return co_await set_camera(session, c->device, overlay_url);
    if (const auto* c = std::get_if<C::SetCameraResolution>(&kind))
        co_return co_await set_camera_resolution(session, c->resolution);
    if (const auto* c = std::get_if<C::SetCameraFraming>(&kind))
        co_return co_await set_camera_framing(session, c->framing, overlay_url);
    if (const auto* c = std::get_if<C::SetDestination>(&kind))
        co_return co_await set_destination(session, *c);
    // "status" and "refresh_devices" only read the status.
    co_return ObsResult<void>{};
}

}  // namespace

net::awaitable<ObsResult<ObsStatus>> execute_obs_command(ObsConnection& session,
                                                         const ObsCommand& command,
                                                         std::string overlay_url,
                                                         const ObsContext& context) {
    if (auto done = co_await command_steps(session, command, overlay_url, context); !done)
        co_return std::unexpected(std::move(done.error()));
    co_return co_await obs_status(session);
}

net::awaitable<ObsResult<ObsStatus>> run_obs_command(ObsSlot& slot, ObsCommand command,
                                                     std::string overlay_url, ObsContext context) {
    if (auto valid = validate_obs_command(command); !valid)
        co_return std::unexpected(std::move(valid.error()));
    if (!slot)
        co_return std::unexpected(std::string("Open broadcast controls first."));
    ObsConnection session = std::move(*slot);
    slot.reset();
    auto outcome = co_await within_deadline(
        session.strand(), context.limits.deadline,
        execute_obs_command(session, command, std::move(overlay_url), context),
        [&session] { session.socket().close(); });
    // A missed deadline drops the session (its socket is already closed):
    // the slot stays empty until the desktop connects again.
    if (!outcome)
        co_return std::unexpected(
            std::string("OBS timed out. Reconnect before sending another command."));
    slot.emplace(std::move(session));
    co_return std::move(*outcome);
}

}  // namespace veltrano
