#pragma once

// Broadcast commands: the `ObsCommand` record and its JSON, the checks made
// before OBS is touched, and the run of one command on the shared session
// under its deadline.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/reader_fwd.hpp"
#include "obs/obs_session.hpp"
#include "obs/obs_sources.hpp"

namespace veltrano {

enum class StreamProvider : std::uint8_t { youtube, custom };

// YouTube's RTMPS ingest, written for the "youtube" provider and recognised
// by the setup read.
inline constexpr std::string_view youtube_ingest_endpoint = "rtmps://a.rtmps.youtube.com:443/live2";

struct ObsCommand {
    struct Status {};
    struct StartStream {};
    struct StopStream {};
    struct StartRecord {};
    struct StopRecord {};
    struct RefreshDevices {};
    struct SetMicrophone {
        std::string device;
    };
    struct SetRecordingDirectory {
        std::string directory;
    };
    struct InstallOverlay {};
    struct SetScene {
        std::string scene;
    };
    struct SetMute {
        std::string input;
        bool muted = false;
    };
    struct SetVolume {
        std::string input;
        double volume = 0.0;
    };
    struct PrepareCamera {};
    struct SetCamera {
        std::string device;  // empty: no camera
    };
    struct SetCameraResolution {
        std::string resolution;  // empty: the device's own default
    };
    struct SetCameraFraming {
        CameraFraming framing = CameraFraming::fit;
    };
    struct SetDestination {
        StreamProvider provider = StreamProvider::youtube;
        std::string server;
        std::optional<std::string> key;
    };

    using Kind = std::variant<Status, StartStream, StopStream, StartRecord, StopRecord,
                              RefreshDevices, SetMicrophone, SetRecordingDirectory, InstallOverlay,
                              SetScene, SetMute, SetVolume, PrepareCamera, SetCamera,
                              SetCameraResolution, SetCameraFraming, SetDestination>;
    Kind kind;
};

// The kind's wire name ("set_scene").
std::string_view obs_command_name(const ObsCommand& command);

// Kinds with payload keys refuse any other key beside "command".
Result<void, json::JsonError> read(json::Reader& r, ObsCommand& command);

// The checks made before the slot is touched; the first failure's message.
Result<void> validate_obs_command(const ObsCommand& command);

// rtmp or rtmps, a host, no credentials, no query, no white space.
bool is_valid_stream_server(std::string_view server);

// Probes that `path` is an existing folder this process can write to.
// Blocking: runs on the blocking pool.
Result<void> check_writable_recordings_folder(const std::string& path);

// The key to store: the given one, or the stored one while the server stays the same.
std::optional<std::string> saved_stream_key(const std::optional<std::string>& given,
                                            const bjson::value& saved_settings,
                                            std::string_view server);

// The command's requests on a session its caller holds, then the status.
net::awaitable<Result<ObsStatus>> execute_obs_command(ObsConnection& session,
                                                      const ObsCommand& command,
                                                      std::string overlay_url,
                                                      const ObsContext& context);

// Validates, takes the session out of the (locked) slot, runs the command
// under the deadline and puts the session back; a missed deadline drops it.
net::awaitable<Result<ObsStatus>> run_obs_command(OptionalObsConnection& slot, ObsCommand command,
                                                  std::string overlay_url, ObsContext context);

}  // namespace veltrano
