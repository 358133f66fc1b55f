// The desktop's reads (workspace and setup), the broadcast connect and the
// recordings-folder read, with what each leaves in the slot.

#include "obs/obs_reads.hpp"

#include "json/writer.hpp"
#include "obs/obs_json.hpp"
#include "obs_test_support.hpp"
#include "obs_world.hpp"

namespace veltrano::testing {
namespace {

using namespace std::chrono_literals;

// Data-URL prefix that a preview must start with. The picture rules below count its length in the
// size limit, and a PNG prefix is refused.
const std::string jpeg = "data:image/jpeg;base64,";

// Scripts the fake OBS for the desktop's reads. Each test checks both what a read returns and
// whether the slot still holds a session afterwards.
class ObsReadsTest : public ObsTest {
  protected:
    // Replies that a full workspace read needs on top of `script(obs, World{})`. Tests that want
    // another answer for one request override it with `reply` or `reply_once` after calling this.
    void script_workspace(FakeObs& obs) {
        // The scene list mixes usable entries with one lacking `sceneName` and a bare number. The
        // expected workspace lists only "Main" then "BRB", so unnamed or non-object entries are
        // dropped rather than failing the read.
        obs.reply(
            "GetSceneList",
            answer(bjson::object{
                {"currentProgramSceneName", "Main"},
                {"scenes", bjson::array{bjson::object{{"sceneIndex", 1}, {"sceneName", "Main"}},
                                        bjson::object{{"sceneIndex", 0}, {"sceneName", "BRB"}},
                                        bjson::object{{"sceneIndex", 2}}, 7}}}));
        // A null slot, a non-text slot and a second use of "Desktop Audio" are all present here.
        // The expected audio list has just two entries, and only those two get mute and volume
        // requests, so each named input is read once.
        obs.reply("GetSpecialInputs", answer(bjson::object{{"desktop1", "Desktop Audio"},
                                                           {"desktop2", nullptr},
                                                           {"mic1", "Mic/Aux"},
                                                           {"mic2", "Desktop Audio"},
                                                           {"mic3", 4}}));
        // One mute answer and one volume answer serve every audio input, so both entries read back
        // as unmuted at 1.0.
        obs.reply("GetInputMute", answer(bjson::object{{"inputMuted", false}}));
        obs.reply("GetInputVolume",
                  answer(bjson::object{{"inputVolumeMul", 1.0}, {"inputVolumeDb", 0.0}}));
        // A minimal accepted picture: the JPEG prefix plus four payload characters.
        obs.reply("GetSourceScreenshot", answer(bjson::object{{"imageData", jpeg + "AAAA"}}));
    }
};

const std::vector<std::string> workspace_requests = then_status({});

// A full workspace read: status, scenes, audio and a picture in one JSON document.
TEST_F(ObsReadsTest, WorkspaceReadsStatusScenesAudioAndAPicture) {
    auto& obs = fake();
    script(obs, World{});
    script_workspace(obs);
    // `connected()` hands back a slot that already holds a session to the fake, so no connect
    // requests appear in the log.
    OptionalObsConnection slot = connected();
    auto workspace = run(read_obs_workspace(slot, context()));
    ASSERT_TRUE(workspace) << workspace.error();
    // Phases and errors are null because the status came from plain reads, not from a session that
    // follows output events.
    EXPECT_EQ(
        json::to_json(*workspace),
        R"({"status":{"connected":true,"streaming":false,"recording":false,"scene":"Main",)"
        R"("stream_phase":null,"record_phase":null,"stream_error":null,"record_error":null},)"
        R"("scenes":["Main","BRB"],"audio":[{"name":"Desktop Audio","muted":false,"volume":1.0},)"
        R"({"name":"Mic/Aux","muted":false,"volume":1.0}],"preview":"data:image/jpeg;base64,AAAA","preview_error":null,)"
        R"("overlay_error":null})");
    // The reads go in a fixed order. The picture is requested last, as a 640-wide JPEG at quality
    // 65 of the program scene reported by GetSceneList.
    EXPECT_EQ(
        obs.requests(),
        then_status_before(
            {"GetSceneList {}", "GetSpecialInputs {}",
             R"(GetInputMute {"inputName":"Desktop Audio"})",
             R"(GetInputVolume {"inputName":"Desktop Audio"})",
             R"(GetInputMute {"inputName":"Mic/Aux"})", R"(GetInputVolume {"inputName":"Mic/Aux"})",
             R"(GetSourceScreenshot {"imageCompressionQuality":65,"imageFormat":"jpeg","imageWidth":640,"sourceName":"Main"})"}));
    // A successful read leaves the session in place for the next command.
    EXPECT_TRUE(slot.has_value());
}

// Each row swaps only the screenshot answer. A bad picture never fails the workspace; it fills
// `preview_error` instead of `preview`.
TEST_F(ObsReadsTest, WorkspacePictureRules) {
    struct Row {
        FakeReply reply;
        bool accepted;
    };
    // The whole data URL counts toward the limit: 1,999,999 characters passes and 2,000,000 is
    // refused. A bare prefix with no payload still counts as a picture, while a PNG URL, a
    // non-text value or an OBS refusal does not.
    const std::vector<Row> rows{
        {answer(bjson::object{{"imageData", jpeg + std::string(1999999 - jpeg.size(), 'A')}}),
         true},
        {answer(bjson::object{{"imageData", jpeg + std::string(2000000 - jpeg.size(), 'A')}}),
         false},
        {answer(bjson::object{{"imageData", jpeg}}), true},
        {answer(bjson::object{{"imageData", "data:image/png;base64,AAAA"}}), false},
        {answer(bjson::object{{"imageData", 5}}), false},
        {refuse(702, "No program scene."), false},
    };
    auto& obs = fake();
    script(obs, World{});
    script_workspace(obs);
    OptionalObsConnection slot = connected();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // `reply_once` answers only the next screenshot request, so each round of the loop sees
        // its own row.
        obs.reply_once("GetSourceScreenshot", rows[i].reply);
        auto workspace = run(read_obs_workspace(slot, context()));
        ASSERT_TRUE(workspace) << i << ": " << workspace.error();
        // Exactly one of `preview` and `preview_error` is set, whichever way the row goes.
        EXPECT_EQ(workspace->preview.has_value(), rows[i].accepted) << i;
        EXPECT_EQ(workspace->preview_error.has_value(), !rows[i].accepted) << i;
        if (!rows[i].accepted) {
            // Every rejected picture gets the same fixed message, whatever went wrong.
            EXPECT_EQ(*workspace->preview_error, preview_unavailable_message);
        }
        // The session survives a picture failure, so the next row reuses the same slot.
        ASSERT_TRUE(slot.has_value()) << i;
    }
}

// Unlike the picture, a malformed scene list, mute or volume, or an OBS refusal, fails the whole
// read and closes the session.
TEST_F(ObsReadsTest, WorkspaceFailuresCloseTheSession) {
    struct Row {
        std::string type;
        FakeReply reply;
        std::string expected;
    };
    // The refusal row shows how OBS's own comment reaches the user: it gets an "OBS: " prefix.
    const std::vector<Row> rows{
        {"GetSceneList", answer(bjson::object{{"scenes", "none"}}),
         "OBS returned an invalid scene list."},
        {"GetInputMute", answer(bjson::object{{"inputMuted", "no"}}),
         "OBS returned invalid audio state."},
        {"GetInputVolume", answer(bjson::object{{"inputVolumeMul", "1"}}),
         "OBS returned invalid volume."},
        {"GetInputMute", refuse(600, "No input."), "OBS: No input."},
    };
    for (const auto& row : rows) {
        // A fresh fake and slot per row, because each failure empties the slot.
        auto& obs = fake();
        script(obs, World{});
        script_workspace(obs);
        OptionalObsConnection slot = connected();
        obs.reply(row.type, row.reply);
        auto workspace = run(read_obs_workspace(slot, context()));
        ASSERT_FALSE(workspace) << row.expected;
        EXPECT_EQ(workspace.error(), row.expected);
        EXPECT_FALSE(slot.has_value());
        // Once the slot is empty, any later read stops at once with the connect prompt rather than
        // contacting OBS.
        auto next = run(read_obs_workspace(slot, context()));
        ASSERT_FALSE(next);
        EXPECT_EQ(next.error(), "Open broadcast controls first.");
    }
}

// The volume check accepts an integer multiplier: 0 reads back as 0.0.
TEST_F(ObsReadsTest, WorkspaceVolumeMayBeAnIntegerAndDeadlineDropsTheSession) {
    auto& obs = fake();
    script(obs, World{});
    script_workspace(obs);
    obs.reply("GetInputVolume", answer(bjson::object{{"inputVolumeMul", 0}}));
    OptionalObsConnection slot = connected();
    auto workspace = run(read_obs_workspace(slot, context()));
    ASSERT_TRUE(workspace) << workspace.error();
    EXPECT_EQ(json::to_json(workspace->audio[0]),
              R"({"name":"Desktop Audio","muted":false,"volume":0.0})");
    // A GetSceneList answer delayed past the short context's deadline makes the workspace read
    // time out. That drops the session, unlike the recordings-folder read at the end of this file.
    obs.reply("GetSceneList", FakeReply{.delay = 800ms});
    auto late = run(read_obs_workspace(slot, short_context()));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "OBS timed out. Reconnect before sending another command.");
    EXPECT_FALSE(slot.has_value());
}

// A setup read with a prepared camera whose item is set to fill, a custom destination and a
// microphone.
TEST_F(ObsReadsTest, SetupReadsDevicesFolderAndDestination) {
    auto& obs = fake();
    World world{.camera = true, .camera_item = true, .camera_fill = true};
    // The resolution is packed with the width in the high 16 bits and the height in the low ones:
    // (1280 << 16) | 720 reads back as "1280x720".
    world.camera_settings = bjson::object{
        {"device_id", "/dev/video0"}, {"resolution", (1280 << 16) | 720}, {"framerate", -1}};
    script(obs, world);
    OptionalObsConnection slot = connected();
    // The three one-shot property-list answers are used in request order. They supply the camera
    // device list, then the camera resolution list, then the microphone device list, matching the
    // request log below.
    obs.reply_once("GetInputPropertiesListPropertyItems",
                   answer(bjson::object{{"propertyItems", v4l2_cameras()}}));
    obs.reply_once("GetInputPropertiesListPropertyItems",
                   answer(bjson::object{{"propertyItems", bjson::array{size_item(1920, 1080),
                                                                       size_item(1280, 720)}}}));
    obs.reply_once(
        "GetInputPropertiesListPropertyItems",
        answer(bjson::object{{"propertyItems", bjson::array{item("Default", "default")}}}));
    obs.reply("GetStreamServiceSettings",
              answer(bjson::object{
                  {"streamServiceType", "rtmp_custom"},
                  {"streamServiceSettings",
                   bjson::object{{"server", "rtmps://live.example.com:443/app"}, {"key", "k"}}}}));
    obs.reply("GetSpecialInputs", answer(bjson::object{{"mic1", "Mic/Aux"}}));
    // The two one-shot settings answers go first to the camera input and then to the microphone
    // input, which shows "default" as its chosen device.
    obs.reply_once("GetInputSettings",
                   answer(bjson::object{{"inputSettings", world.camera_settings}}));
    obs.reply_once(
        "GetInputSettings",
        answer(bjson::object{{"inputSettings", bjson::object{{"device_id", "default"}}}}));
    obs.reply("GetRecordDirectory", answer(bjson::object{{"recordDirectory", "/home/op/Videos"}}));
    auto setup = run(read_obs_setup(slot, context()));
    ASSERT_TRUE(setup) << setup.error();
    // The rtmps server with a non-empty key reads as a configured custom destination. The selected
    // camera and resolution come from the camera's stored settings.
    EXPECT_EQ(
        json::to_json(*setup),
        R"({"microphones":[{"name":"Default","id":"default"}],"selected_microphone":"default",)"
        R"("microphone_input":"Mic/Aux","recording_directory":"/home/op/Videos",)"
        R"x("cameras":[{"name":"HD Webcam (usb-0000:00:14.0-1)","id":"/dev/video0"},)x"
        R"x({"name":"Capture (usb-0000:00:14.0-2)","id":"/dev/video2"}],)x"
        R"("selected_camera":"/dev/video0","camera_prepared":true,)"
        R"("camera_resolutions":["1920x1080","1280x720"],"camera_resolution":"1280x720","camera_framing":"fill",)"
        R"("destination":{"provider":"custom","server":"rtmps://live.example.com:443/app","configured":true}})");
    // Camera requests come first, including the program scene's item list, which is where the
    // framing is read. They are followed by the destination, the microphone named in mic1, and the
    // recordings folder.
    EXPECT_EQ(
        obs.requests(),
        expand(std::vector<std::string>{
            "GetInputList {}",
            R"(GetInputPropertiesListPropertyItems {"inputName":"@CAM","propertyName":"device_id"})",
            R"(GetInputSettings {"inputName":"@CAM"})",
            R"(GetInputPropertiesListPropertyItems {"inputName":"@CAM","propertyName":"resolution"})",
            "GetCurrentProgramScene {}", R"(GetSceneItemList {"sceneName":"Main"})",
            "GetStreamServiceSettings {}", "GetSpecialInputs {}",
            R"(GetInputSettings {"inputName":"Mic/Aux"})",
            R"(GetInputPropertiesListPropertyItems {"inputName":"Mic/Aux","propertyName":"device_id"})",
            "GetRecordDirectory {}"}));
}

// Two cases where no camera can be chosen: the input exists but has no device, or an input with
// the camera's name is of another kind.
TEST_F(ObsReadsTest, SetupOfASwitchedOffOrMissingCamera) {
    auto& obs = fake();
    World off{.camera = true, .camera_item = true};
    // Switched off: the device cleared; a size chosen in OBS's own dialog stays.
    off.camera_settings = bjson::object{{"device_id", ""}, {"resolution", (640 << 16) | 480}};
    // With the device cleared there is no resolution list. The packed size (640 << 16) | 480 still
    // reads as "640x480".
    script(obs, off);
    // A null mic1 leaves the setup with no microphone input and no selected microphone.
    obs.reply("GetSpecialInputs", answer(bjson::object{{"mic1", nullptr}}));
    obs.reply("GetRecordDirectory", answer(bjson::object{{"recordDirectory", ""}}));
    script_property_items(obs, v4l2_cameras());
    OptionalObsConnection slot = connected();
    auto setup = run(read_obs_setup(slot, context()));
    ASSERT_TRUE(setup) << setup.error();
    EXPECT_TRUE(setup->camera_prepared);
    EXPECT_EQ(setup->selected_camera, "");
    EXPECT_TRUE(setup->camera_resolutions.empty());
    EXPECT_EQ(setup->camera_resolution, "640x480");
    EXPECT_EQ(setup->microphone_input, std::nullopt);
    EXPECT_EQ(setup->selected_microphone, "");

    // A source with the camera's name but another kind: not prepared, no camera requests.
    obs.reply("GetInputList",
              answer(bjson::object{
                  {"inputs", bjson::array{bjson::object{{"inputName", camera_input_name},
                                                        {"inputKind", "image_source"}}}}}));
    // The log is cleared so that only the second read's requests are compared.
    obs.clear_requests();
    auto other = run(read_obs_setup(slot, context()));
    ASSERT_TRUE(other) << other.error();
    EXPECT_FALSE(other->camera_prepared);
    // With no camera item, the framing falls back to fit.
    EXPECT_EQ(other->camera_framing, CameraFraming::fit);
    // Without a prepared camera, no camera or microphone-device requests are sent; the read needs
    // only four requests.
    EXPECT_EQ(obs.requests(),
              (std::vector<std::string>{"GetInputList {}", "GetStreamServiceSettings {}",
                                        "GetSpecialInputs {}", "GetRecordDirectory {}"}));
}

// How stored stream-service settings map to a destination.
TEST_F(ObsReadsTest, SetupDestination) {
    struct Row {
        bjson::value settings;
        StreamDestination expected;
    };
    const std::string youtube(youtube_ingest_endpoint);
    // A key is needed for `configured`: a missing or empty key leaves the YouTube endpoint
    // unconfigured. A server that is neither rtmp nor rtmps (https here), or no settings at all,
    // reads as an empty custom destination.
    const std::vector<Row> rows{
        {bjson::object{{"server", "rtmp://live.example.com/app"}, {"key", "k"}},
         {StreamProvider::custom, "rtmp://live.example.com/app", true}},
        {bjson::object{{"server", youtube}}, {StreamProvider::youtube, youtube, false}},
        {bjson::object{{"server", youtube}, {"key", ""}},
         {StreamProvider::youtube, youtube, false}},
        {bjson::object{{"server", "https://live.example.com/app"}, {"key", "k"}},
         {StreamProvider::custom, "", false}},
        {nullptr, {StreamProvider::custom, "", false}},
    };
    auto& obs = fake();
    obs.reply("GetInputList", answer(bjson::object{{"inputs", bjson::array{}}}));
    obs.reply("GetSpecialInputs", answer(bjson::object{}));
    obs.reply("GetRecordDirectory", answer(bjson::object{{"recordDirectory", "/r"}}));
    OptionalObsConnection slot = connected();
    // The same slot serves every row, since each read succeeds; only the GetStreamServiceSettings
    // reply changes between rows.
    for (const auto& row : rows) {
        obs.reply("GetStreamServiceSettings",
                  answer(bjson::object{{"streamServiceSettings", row.settings}}));
        auto setup = run(read_obs_setup(slot, context()));
        ASSERT_TRUE(setup) << setup.error();
        EXPECT_EQ(setup->destination, row.expected) << obs_json_text(row.settings);
    }
}

// Setup reads differ from workspace reads on failure. An OBS refusal keeps the session, while a
// missed deadline drops it with a setup-specific message.
TEST_F(ObsReadsTest, SetupFailureKeepsTheSessionButTheDeadlineDropsIt) {
    auto& obs = fake();
    obs.reply("GetInputList", answer(bjson::object{{"inputs", bjson::array{}}}));
    obs.reply("GetSpecialInputs", answer(bjson::object{}));
    obs.reply("GetRecordDirectory", refuse(600, "No folder."));
    OptionalObsConnection slot = connected();
    auto failed = run(read_obs_setup(slot, context()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "OBS: No folder.");
    // The refusal left the slot intact, so the next read can succeed once the folder answer is
    // fixed.
    ASSERT_TRUE(slot.has_value());
    obs.reply("GetRecordDirectory", answer(bjson::object{{"recordDirectory", "/r"}}));
    EXPECT_TRUE(run(read_obs_setup(slot, context())));
    // A delayed GetInputList is the first setup request, so the short deadline runs out before any
    // other read is made.
    obs.reply("GetInputList", FakeReply{.delay = 800ms});
    auto late = run(read_obs_setup(slot, short_context()));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "OBS setup timed out. Reconnect and retry.");
    EXPECT_FALSE(slot.has_value());
    auto empty = run(read_obs_setup(slot, context()));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Open broadcast controls first.");
}

// Connecting to an idle OBS prepares it: exactly two inputs are created, a v4l2 camera and a
// browser source pointing at the overlay URL.
TEST_F(ObsReadsTest, ConnectBroadcastPreparesAnIdleObs) {
    auto& obs = fake();
    script(obs, World{});
    OptionalObsConnection slot;
    auto status = run(connect_broadcast_session(slot, obs.port(), "", overlay_url, context()));
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->scene, "Main");
    ASSERT_TRUE(slot.has_value());
    const auto types = obs.types();
    EXPECT_EQ(std::count(types.begin(), types.end(), "CreateInput"), 2);
    const auto sent = obs.requests();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const std::string& r) {
                                return r.find("\"inputKind\":\"v4l2_input\"") != std::string::npos;
                            }),
              1);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const std::string& r) {
                                return r.find("\"inputKind\":\"browser_source\"") !=
                                           std::string::npos &&
                                       r.find(overlay_url) != std::string::npos;
                            }),
              1);
}

// Debian's OBS has no browser source: the connect goes on without the
// overlay, and the workspace says why in its own line.
TEST_F(ObsReadsTest, ConnectBroadcastGoesOnWithoutABrowserSource) {
    // The camera's CreateInput gets item 7, and every later CreateInput is refused with 605. The
    // kind list has no browser_source, so the overlay step gives up without failing the connect.
    auto& obs = fake();
    script(obs, World{});
    script_workspace(obs);
    obs.reply_once("CreateInput", answer(bjson::object{{"sceneItemId", 7}}));  // the camera
    obs.reply("CreateInput", refuse(605, "Your specified input kind is not supported by OBS."));
    obs.reply("GetInputKindList",
              answer(bjson::object{{"inputKinds", bjson::array{"image_source", "v4l2_input"}}}));
    OptionalObsConnection slot;
    auto status = run(connect_broadcast_session(slot, obs.port(), "", overlay_url, context()));
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->scene, "Main");
    ASSERT_TRUE(slot.has_value());
    // The overlay's failure is kept on the session, where the workspace read picks it up as
    // `overlay_error`.
    EXPECT_EQ(slot->overlay().unavailable, std::string(overlay_unavailable_message));
    auto workspace = run(read_obs_workspace(slot, context()));
    ASSERT_TRUE(workspace) << workspace.error();
    EXPECT_EQ(workspace->overlay_error, std::string(overlay_unavailable_message));

    // Where OBS can show it, the line goes again.
    obs.reply("CreateInput", answer(bjson::object{{"sceneItemId", 8}}));
    ASSERT_TRUE(run(
        run_obs_command(slot, ObsCommand{ObsCommand::InstallOverlay{}}, overlay_url, context())));
    auto again = run(read_obs_workspace(slot, context()));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->overlay_error, std::nullopt);
}

// Whether OBS is streaming or recording, the connect sends no preparation requests to an OBS
// already on air; the log holds only GetStreamStatus and the status read.
TEST_F(ObsReadsTest, ConnectBroadcastLeavesAnObsOnAirAlone) {
    for (const auto& type : {"GetStreamStatus", "GetRecordStatus"}) {
        auto& obs = fake();
        script(obs, World{});
        if (std::string(type) == "GetStreamStatus")
            obs.reply(type, answer(stream_status(true)));
        else
            obs.reply(type, answer(record_status(true)));
        OptionalObsConnection slot;
        auto status = run(connect_broadcast_session(slot, obs.port(), "", overlay_url, context()));
        ASSERT_TRUE(status) << status.error();
        EXPECT_TRUE(status->streaming || status->recording);
        EXPECT_EQ(obs.requests(), then_status({"GetStreamStatus {}"}));
        EXPECT_TRUE(slot.has_value());
    }
}

// An OBS on air that shows the overlay picture through its image source (left
// there by an earlier run) has the picture drawn again, so it does not stay
// stale; only reads are sent.
TEST_F(ObsReadsTest, ConnectBroadcastKeepsTheOverlayPictureOfAnObsOnAirCurrent) {
    // The picture file that the overlay's image source is expected to show.
    const std::string file = "/run/veltrano/overlay/scoreboard.png";
    const auto image = [](const std::string& shown) {
        return answer(bjson::object{{"inputKind", "image_source"},
                                    {"inputSettings", bjson::object{{"file", shown}}}});
    };
    struct Row {
        const char* name;
        FakeReply input;
        bool drawn;
    };
    // Only an image source showing that exact file gets the picture drawn. Another file, a browser
    // source or a missing scoreboard all leave it alone.
    const Row rows[] = {
        {"the image source shows the picture", image(file), true},
        {"the image source shows another file", image("/elsewhere/board.png"), false},
        {"the scoreboard is a browser source",
         answer(bjson::object{{"inputKind", "browser_source"},
                              {"inputSettings", bjson::object{{"url", overlay_url}}}}),
         false},
        {"no scoreboard", refuse(600, "No source was found by the name."), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto& obs = fake();
        script(obs, World{});
        obs.reply("GetStreamStatus", answer(stream_status(true)));
        obs.reply("GetInputSettings", row.input);
        // A fresh picture recorder per row, so `handle` and `starts` reflect only this row's
        // connect.
        auto pictures = std::make_shared<FakePictures>();
        ObsContext with_pictures = context();
        with_pictures.pictures = pictures;
        OptionalObsConnection slot;
        auto status =
            run(connect_broadcast_session(slot, obs.port(), "", overlay_url, with_pictures));
        ASSERT_TRUE(status) << status.error();
        EXPECT_TRUE(status->streaming);
        ASSERT_TRUE(slot.has_value());
        // Every request starts with "Get", so an on-air OBS is only read, never changed.
        for (const auto& type : obs.types())
            EXPECT_TRUE(type.starts_with("Get")) << type << " changes OBS";
        // A live `handle` means a picture was started and is still held.
        EXPECT_EQ(!pictures->handle.expired(), row.drawn);
        if (row.drawn) {
            // The picture is drawn from the overlay URL at 1920x1080, and the session remembers
            // which file it feeds.
            EXPECT_EQ(pictures->starts, std::vector<std::string>{overlay_url + " 1920x1080"});
            EXPECT_EQ(slot->overlay().file, file);
        }
    }
}

// Each connect opens a new connection in place of the slot's old one. A failed connect leaves the
// slot empty even though a session was there before.
TEST_F(ObsReadsTest, ConnectBroadcastReplacesAndAFailedConnectEmptiesTheSlot) {
    auto& obs = fake({.password = "pw"});
    script(obs, World{});
    OptionalObsConnection slot;
    ASSERT_TRUE(run(connect_broadcast_session(slot, obs.port(), "pw", overlay_url, context())));
    ASSERT_TRUE(run(connect_broadcast_session(slot, obs.port(), "pw", overlay_url, context())));
    EXPECT_EQ(obs.connections(), 2);
    // Only the password differs from the two connects above, and that is enough to empty the slot.
    auto wrong = run(connect_broadcast_session(slot, obs.port(), "nope", overlay_url, context()));
    ASSERT_FALSE(wrong);
    EXPECT_FALSE(slot.has_value());
    auto command = run(run_obs_command(slot, {ObsCommand::Status{}}, overlay_url, context()));
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error(), "Open broadcast controls first.");
}

// When camera preparation fails, the connect reports OBS's refusal but keeps the session it
// opened.
TEST_F(ObsReadsTest, ConnectBroadcastPassesAPreparationFailureOn) {
    auto& obs = fake();
    script(obs, World{});
    obs.reply("CreateInput", refuse(605, "Input kind not supported."));
    OptionalObsConnection slot;
    auto status = run(connect_broadcast_session(slot, obs.port(), "", overlay_url, context()));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "OBS: Input kind not supported.");
    EXPECT_TRUE(slot.has_value());
    // The overlay step was not tried.
    const auto types = obs.types();
    // Only the camera's CreateInput was sent: the overlay step comes after the camera and is
    // skipped once the camera fails.
    EXPECT_EQ(std::count(types.begin(), types.end(), "CreateInput"), 1);
}

// The recordings-folder read uses the session in place. Its time-out, unlike the workspace and
// setup deadlines, does not drop the session.
TEST_F(ObsReadsTest, RecordingDirectoryIsReadInPlace) {
    OptionalObsConnection empty;
    auto none = run(read_recording_directory(empty, context()));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Open broadcast controls first.");

    auto& obs = fake();
    obs.reply("GetRecordDirectory", answer(bjson::object{{"recordDirectory", "/rec"}}));
    OptionalObsConnection slot = connected();
    auto folder = run(read_recording_directory(slot, context()));
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, "/rec");

    // A late answer: the time-out message, the session stays, and its
    // answer is skipped by the next request.
    obs.reply_once("GetRecordDirectory",
                   FakeReply{.data = bjson::object{{"recordDirectory", "/late"}}, .delay = 600ms});
    auto late = run(read_recording_directory(slot, short_context()));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "OBS timed out while reading the recordings folder.");
    ASSERT_TRUE(slot.has_value());
    auto again = run(read_recording_directory(slot, context()));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, "/rec");
    // An ordinary command still works on the session that outlived the time-out.
    auto status = run(run_obs_command(slot, {ObsCommand::Status{}}, overlay_url, context()));
    EXPECT_TRUE(status) << status.error();

    // A non-text folder is refused with its own message.
    obs.reply("GetRecordDirectory", answer(bjson::object{{"recordDirectory", 3}}));
    auto invalid = run(read_recording_directory(slot, context()));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "OBS did not return a recordings folder.");
}

}  // namespace
}  // namespace veltrano::testing
