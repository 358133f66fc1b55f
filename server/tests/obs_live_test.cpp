// Against a real OBS Studio (started by scripts/test under Xvfb): the
// handshake, status, scenes, a real recording and one into a chosen folder,
// the stream destination, the camera input, the broadcast reads, the connect
// without a browser source and the virtual camera's absence. Configured
// through the environment:
//   VELTRANO_OBS_PORT, VELTRANO_OBS_PASSWORD, VELTRANO_OBS_RECORD_DIR
// Without them every test is skipped.

#include <cstdlib>
#include <filesystem>

#include "obs/obs_command.hpp"
#include "obs/obs_devices.hpp"
#include "obs/obs_json.hpp"
#include "obs/obs_reads.hpp"
#include "obs/obs_sources.hpp"
#include "obs_live_env.hpp"
#include "obs_test_support.hpp"
#include "temp_folder.hpp"

namespace veltrano::testing {
namespace {

using namespace std::chrono_literals;
using C = ObsCommand;

const std::string overlay = "http://127.0.0.1:3210/overlay#token=live";

struct LiveObs {
    obs_live::LiveObs obs;
    std::string record_dir;
};

std::optional<LiveObs> live_obs() {
    const auto obs = obs_live::live_obs();
    const char* record_dir = std::getenv("VELTRANO_OBS_RECORD_DIR");
    if (!obs || record_dir == nullptr)
        return std::nullopt;
    return LiveObs{*obs, record_dir};
}

class ObsLiveTest : public ObsTest {
  protected:
    void SetUp() override {
        auto found = live_obs();
        if (!found)
            GTEST_SKIP() << "no OBS to talk to (VELTRANO_OBS_PORT and friends are not set)";
        live_ = *found;
        ObsContext real = context();
        real.limits = ObsLimits{};
        real_ = real;
        auto status =
            run(connect_obs_with_timeout(live_.obs.password, slot_, live_.obs.port, real_.limits));
        ASSERT_TRUE(status) << status.error();
        // Each test starts with OBS off the air, as OBS itself reports it: a
        // recording an earlier test stopped may still be finishing (OBS
        // reports it stopped a moment before its status says so, and on a
        // busy machine its encoder takes a while to drain).
        EXPECT_FALSE(
            wait_for([](const ObsStatus& s) { return !s.recording && !s.streaming; }).recording);
    }

    Result<ObsStatus> command(ObsCommand c) {
        return run(run_obs_command(slot_, std::move(c), overlay, real_));
    }

    // Saves a custom destination with a key; the setup OBS then reports,
    // checked to show that destination.
    std::optional<ObsSetup> save_custom_destination(const std::string& server) {
        auto saved = command(
            ObsCommand{C::SetDestination{StreamProvider::custom, server, std::string("live-key")}});
        EXPECT_TRUE(saved) << (saved ? "" : saved.error());
        if (!saved)
            return std::nullopt;
        auto setup = run(read_obs_setup(slot_, real_));
        EXPECT_TRUE(setup) << (setup ? "" : setup.error());
        if (!setup)
            return std::nullopt;
        EXPECT_EQ(setup->destination, (StreamDestination{StreamProvider::custom, server, true}));
        return std::move(*setup);
    }

    // One request straight to OBS, as the operator's own tools would send it.
    Result<bjson::value> request(std::string_view type, bjson::object data) {
        return on_session(*slot_, obs_request_checked(*slot_, type, std::move(data)));
    }

    // The camera's first item in `scene`, or null.
    bjson::value camera_item(const std::string& scene) {
        auto items = request("GetSceneItemList", bjson::object{{"sceneName", scene}});
        EXPECT_TRUE(items) << items.error();
        if (!items)
            return nullptr;
        const auto* item =
            find_named(obs_array(*items, "sceneItems"), "sourceName", camera_input_name);
        return item == nullptr ? bjson::value(nullptr) : bjson::value(*item);
    }

    // Polls the status until `done` holds; gives up after a minute, long
    // enough for a busy machine's OBS to start or finish a recording.
    ObsStatus wait_for(const std::function<bool(const ObsStatus&)>& done) {
        ObsStatus last;
        const auto end = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            auto status = command({C::Status{}});
            EXPECT_TRUE(status) << status.error();
            if (!status)
                break;
            last = *status;
            if (done(last) || std::chrono::steady_clock::now() >= end)
                break;
            std::this_thread::sleep_for(100ms);
        }
        return last;
    }

    LiveObs live_;
    ObsContext real_;
    OptionalObsConnection slot_;
};

TEST_F(ObsLiveTest, RefusesAWrongPassword) {
    OptionalObsConnection other;
    auto status = run(connect_obs_with_timeout(live_.obs.password + "-wrong", other, live_.obs.port,
                                               real_.limits));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(),
              "The broadcast engine rejected the connection. Reopen broadcast controls and retry.");
    EXPECT_FALSE(other.has_value());
}

TEST_F(ObsLiveTest, ReadsStatusAndSwitchesScenes) {
    auto status = command({C::Status{}});
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->connected);
    EXPECT_FALSE(status->streaming);
    EXPECT_FALSE(status->recording);
    EXPECT_NE(status->scene, "Unknown scene");
    const std::string first = status->scene;

    auto workspace = run(read_obs_workspace(slot_, real_));
    ASSERT_TRUE(workspace) << workspace.error();
    EXPECT_EQ(workspace->status, *status);
    EXPECT_NE(std::find(workspace->scenes.begin(), workspace->scenes.end(), first),
              workspace->scenes.end());
    EXPECT_NE(workspace->preview.has_value(), workspace->preview_error.has_value());
    ASSERT_TRUE(slot_.has_value());

    const std::string second = "Veltrano live " + new_obs_uuid().substr(0, 8);
    auto created = on_session(
        *slot_, obs_request_checked(*slot_, "CreateScene", bjson::object{{"sceneName", second}}));
    ASSERT_TRUE(created) << created.error();
    auto switched = command({C::SetScene{second}});
    ASSERT_TRUE(switched) << switched.error();
    EXPECT_EQ(switched->scene, second);
    auto back = command({C::SetScene{first}});
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->scene, first);
    auto missing = command({C::SetScene{"No such scene " + second}});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("OBS: ")) << missing.error();
    EXPECT_TRUE(slot_.has_value());
}

TEST_F(ObsLiveTest, RecordsIntoTheFolderAndStops) {
    namespace fs = std::filesystem;
    const auto files_before =
        std::distance(fs::directory_iterator(live_.record_dir), fs::directory_iterator{});
    auto started = command({C::StartRecord{}});
    ASSERT_TRUE(started) << started.error();
    const ObsStatus recording = wait_for([](const ObsStatus& s) { return s.recording; });
    ASSERT_TRUE(recording.recording);
    std::this_thread::sleep_for(1s);
    auto stopped = command({C::StopRecord{}});
    ASSERT_TRUE(stopped) << stopped.error();
    const ObsStatus idle = wait_for([](const ObsStatus& s) { return !s.recording; });
    EXPECT_FALSE(idle.recording);
    std::uintmax_t bytes = 0;
    std::ptrdiff_t files = 0;
    for (const auto& entry : fs::directory_iterator(live_.record_dir)) {
        ++files;
        if (entry.is_regular_file())
            bytes += entry.file_size();
    }
    EXPECT_EQ(files, files_before + 1);
    EXPECT_GT(bytes, 0u);
}

TEST_F(ObsLiveTest, AFollowingSessionAnswersARecordingWithTheStateOBSEndsIn) {
    // The broadcast session follows OBS's output events: a start or stop
    // answers once OBS has started or finished the recording, not while it
    // is still at it.
    auto status = run(connect_obs_with_timeout(live_.obs.password, slot_, live_.obs.port,
                                               real_.limits, ObsEvents::outputs));
    ASSERT_TRUE(status) << status.error();
    auto started = command({C::StartRecord{}});
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(started->recording);
    EXPECT_EQ(started->record_phase, OutputPhase::idle);
    std::this_thread::sleep_for(1s);
    auto stopped = command({C::StopRecord{}});
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_FALSE(stopped->recording);
    EXPECT_EQ(stopped->record_phase, OutputPhase::idle);
    EXPECT_EQ(stopped->record_error, std::nullopt);
}

TEST_F(ObsLiveTest, StoresTheStreamDestination) {
    // An unreachable loopback address: nothing is ever streamed.
    const std::string server = "rtmp://127.0.0.1:9/live";
    const auto setup = save_custom_destination(server);
    ASSERT_TRUE(setup);
    EXPECT_TRUE(std::filesystem::path(setup->recording_directory).is_absolute());

    // A blank key keeps the stored one while the server stays the same...
    auto kept =
        command(ObsCommand{C::SetDestination{StreamProvider::custom, server, std::nullopt}});
    ASSERT_TRUE(kept) << kept.error();
    // ...but not for another server.
    auto other = command(ObsCommand{
        C::SetDestination{StreamProvider::custom, "rtmp://127.0.0.1:9/other", std::nullopt}});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "Enter the stream key for this destination.");

    auto youtube =
        command(ObsCommand{C::SetDestination{StreamProvider::youtube, "", std::string("yt-key")}});
    ASSERT_TRUE(youtube) << youtube.error();
    auto again = run(read_obs_setup(slot_, real_));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->destination, (StreamDestination{StreamProvider::youtube,
                                                     std::string(youtube_ingest_endpoint), true}));
    auto status = command({C::Status{}});
    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE(status->streaming);
}

// obs-websocket 5.1 has no SetRecordDirectory: the folder goes into OBS's
// profile, and the next recording lands there.
TEST_F(ObsLiveTest, AChosenFolderGetsTheNextRecording) {
    namespace fs = std::filesystem;
    test_support::TempFolder chosen("veltrano-chosen");
    auto set = command(ObsCommand{C::SetRecordingDirectory{chosen.path().string()}});
    ASSERT_TRUE(set) << set.error();
    auto setup = run(read_obs_setup(slot_, real_));
    ASSERT_TRUE(setup) << setup.error();
    EXPECT_EQ(setup->recording_directory, chosen.path().string());

    ASSERT_TRUE(command({C::StartRecord{}}));
    EXPECT_TRUE(wait_for([](const ObsStatus& s) { return s.recording; }).recording);
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(command({C::StopRecord{}}));
    EXPECT_FALSE(wait_for([](const ObsStatus& s) { return !s.recording; }).recording);
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(chosen.path())) {
        if (entry.is_regular_file())
            bytes += entry.file_size();
    }
    EXPECT_GT(bytes, 0u);

    // The other tests record into the session's folder.
    auto back = command(ObsCommand{C::SetRecordingDirectory{live_.record_dir}});
    ASSERT_TRUE(back) << back.error();
}

// This OBS has no browser source: the broadcast connect goes on without the
// overlay and says so, and every other control works on the session it left.
TEST_F(ObsLiveTest, BroadcastConnectGoesOnWithoutTheOverlay) {
    auto connected =
        run(connect_broadcast_session(slot_, live_.obs.port, live_.obs.password, overlay, real_));
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_TRUE(connected->connected);
    ASSERT_TRUE(slot_.has_value());
    auto workspace = run(read_obs_workspace(slot_, real_));
    ASSERT_TRUE(workspace) << workspace.error();
    EXPECT_EQ(workspace->overlay_error, std::string(overlay_unavailable_message));
    auto overlay_again = command({C::InstallOverlay{}});
    ASSERT_TRUE(overlay_again) << overlay_again.error();

    // Stream destination.
    const std::string server = "rtmp://127.0.0.1:9/live";
    ASSERT_TRUE(save_custom_destination(server));

    // Scene switch.
    const std::string first = connected->scene;
    const std::string second = "Veltrano live " + new_obs_uuid().substr(0, 8);
    ASSERT_TRUE(request("CreateScene", bjson::object{{"sceneName", second}}));
    auto switched = command({C::SetScene{second}});
    ASSERT_TRUE(switched) << switched.error();
    EXPECT_EQ(switched->scene, second);
    ASSERT_TRUE(command({C::SetScene{first}}));

    // Audio mute and volume, on an input that carries audio. It stays in
    // OBS until the session ends: OBS 29 is best spared inputs made and
    // removed (it has crashed on a removal while drawing).
    const std::string input = "Veltrano live audio";
    if (!request("GetInputSettings", bjson::object{{"inputName", input}})) {
        ASSERT_TRUE(request("CreateInput", bjson::object{{"sceneName", first},
                                                         {"inputName", input},
                                                         {"inputKind", "ffmpeg_source"},
                                                         {"inputSettings", bjson::object{}}}));
    }
    for (bool muted : {true, false}) {
        ASSERT_TRUE(command({C::SetMute{input, muted}}));
        auto mute = request("GetInputMute", bjson::object{{"inputName", input}});
        ASSERT_TRUE(mute) << mute.error();
        EXPECT_TRUE(obs_is_true(*mute, "inputMuted") == muted);
    }
    ASSERT_TRUE(command({C::SetVolume{input, 0.25}}));
    auto volume = request("GetInputVolume", bjson::object{{"inputName", input}});
    ASSERT_TRUE(volume) << volume.error();
    ASSERT_NE(obs_member(*volume, "inputVolumeMul"), nullptr);
    EXPECT_NEAR(obs_member(*volume, "inputVolumeMul")->to_number<double>(), 0.25, 1e-6);

    // Recording starts and stops.
    auto started = command({C::StartRecord{}});
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(wait_for([](const ObsStatus& s) { return s.recording; }).recording);
    auto stopped = command({C::StopRecord{}});
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_FALSE(wait_for([](const ObsStatus& s) { return !s.recording; }).recording);
    EXPECT_TRUE(slot_.has_value());
}

TEST_F(ObsLiveTest, CameraIsAVideo4LinuxInputInTheProgramScene) {
    auto status = command({C::Status{}});
    ASSERT_TRUE(status) << status.error();
    const std::string scene = status->scene;

    // Created once (here, or by an earlier test's connect, which OBS keeps),
    // with a hidden item; preparing again finds both.
    for (int round = 0; round < 2; ++round) {
        auto prepared = command({C::PrepareCamera{}});
        ASSERT_TRUE(prepared) << prepared.error();
    }
    auto inputs = request("GetInputList", bjson::object{});
    ASSERT_TRUE(inputs) << inputs.error();
    std::size_t named = 0;
    for (const auto& input : *obs_array(*inputs, "inputs")) {
        const auto* name = obs_text(input, "inputName");
        if (name == nullptr || *name != camera_input_name)
            continue;
        ++named;
        ASSERT_NE(obs_text(input, "inputKind"), nullptr);
        EXPECT_EQ(*obs_text(input, "inputKind"), "v4l2_input");
    }
    EXPECT_EQ(named, 1u);
    const bjson::value item = camera_item(scene);
    ASSERT_TRUE(item.is_object());
    EXPECT_FALSE(obs_is_true(item, "sceneItemEnabled"));

    // No camera is connected to this machine: an empty list, nothing chosen.
    auto setup = run(read_obs_setup(slot_, real_));
    ASSERT_TRUE(setup) << setup.error();
    EXPECT_TRUE(setup->camera_prepared);
    EXPECT_TRUE(setup->cameras.empty());
    EXPECT_EQ(setup->selected_camera, "");
    EXPECT_TRUE(setup->camera_resolutions.empty());
    EXPECT_EQ(setup->camera_resolution, "");
    EXPECT_EQ(setup->camera_framing, CameraFraming::fit);

    auto unknown = command({C::SetCamera{"/dev/video0"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(),
              "That camera is unavailable. Refresh the camera list and choose again.");
    for (const auto& c : {ObsCommand{C::SetCameraResolution{""}},
                          ObsCommand{C::SetCameraFraming{CameraFraming::fill}}}) {
        auto refused = command(c);
        ASSERT_FALSE(refused) << obs_command_name(c);
        EXPECT_EQ(refused.error(), "Select a camera first.");
    }

    // Switching the camera off hides its item and releases the device.
    ASSERT_TRUE(
        request("SetSceneItemEnabled", bjson::object{{"sceneName", scene},
                                                     {"sceneItemId", item.at("sceneItemId")},
                                                     {"sceneItemEnabled", true}}));
    auto off = command({C::SetCamera{""}});
    ASSERT_TRUE(off) << off.error();
    EXPECT_FALSE(obs_is_true(camera_item(scene), "sceneItemEnabled"));
    auto settings = request("GetInputSettings", bjson::object{{"inputName", camera_input_name}});
    ASSERT_TRUE(settings) << settings.error();
    const auto* kept = obs_member(*settings, "inputSettings");
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(obs_text(*kept, "device_id"), nullptr);
    EXPECT_EQ(*obs_text(*kept, "device_id"), "");
    EXPECT_TRUE(obs_is_integer(obs_member(*kept, "resolution"), -1));

    // The framing lives in the item's bounds and reads back both ways. The
    // scoreboard step after it goes on without a browser source.
    for (auto framing : {CameraFraming::fill, CameraFraming::fit}) {
        auto framed = on_session(
            *slot_, apply_camera_framing(*slot_, scene, item.at("sceneItemId"), overlay, framing));
        ASSERT_TRUE(framed) << framed.error();
        auto read = run(read_obs_setup(slot_, real_));
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read->camera_framing, framing);
    }
}

// This OBS has no virtual camera (no v4l2loopback device): it answers 604,
// the start asks for the one-time setup and leaves the camera as it was.
TEST_F(ObsLiveTest, VirtualCameraStartAsksForTheSetup) {
    auto status = on_session(*slot_, obs_request(*slot_, "GetVirtualCamStatus", bjson::object{}));
    ASSERT_TRUE(status) << status.error();
    const auto* request_status = obs_member(*status, "requestStatus");
    ASSERT_NE(request_status, nullptr);
    EXPECT_TRUE(obs_is_integer(obs_member(*request_status, "code"), 604));

    auto started = run(obs_start_virtual_camera(live_.obs.password, live_.obs.port, real_.limits));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), virtual_camera_setup_required);
    EXPECT_TRUE(started.error().starts_with("SETUP_REQUIRED:"));

    // Nothing changed: still unavailable, and the outputs read as idle.
    auto again = on_session(*slot_, obs_request(*slot_, "GetVirtualCamStatus", bjson::object{}));
    ASSERT_TRUE(again) << again.error();
    const auto* again_status = obs_member(*again, "requestStatus");
    ASSERT_NE(again_status, nullptr);
    EXPECT_EQ(obs_json_text(*again_status), obs_json_text(*request_status));
    auto outputs = on_session(*slot_, obs_outputs_to_stop(*slot_));
    ASSERT_TRUE(outputs) << outputs.error();
    EXPECT_TRUE(outputs->empty());
}

}  // namespace
}  // namespace veltrano::testing
