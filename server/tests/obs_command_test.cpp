// Broadcast commands: reading, validation, each kind's requests and
// messages, the recordings-folder check and the slot rules.

#include "obs/obs_command.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <thread>

#include <unistd.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "obs/obs_json.hpp"
#include "obs/overlay_pictures.hpp"
#include "obs_test_support.hpp"
#include "obs_world.hpp"

namespace veltrano::testing {
namespace {

using C = ObsCommand;
namespace fs = std::filesystem;

// A fresh empty folder, removed again at the end.
class TempFolder {
  public:
    // The folder name comes from a fresh uuid so concurrent tests never share a folder; creation
    // throws if the folder cannot be made.
    TempFolder() {
        path_ = fs::temp_directory_path() / ("obs-test-" + new_obs_uuid());
        fs::create_directories(path_);
    }
    ~TempFolder() {
        // The error_code overload keeps the destructor from throwing if removal fails.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    // The path as a plain string, for the commands and checks that take folders as text.
    std::string text() const { return path_.string(); }

  private:
    fs::path path_;
};

// ---- reading ----------------------------------------------------------------

TEST(ObsCommandJson, ReadsEveryKind) {
    // Each row pairs a command text with the name obs_command_name must report. The tag may come
    // after the payload (set_scene), the destination key may be null and its server empty, and in
    // the array form the first element is the kind or its index; here index 9 is expected to read
    // as set_scene.
    const std::vector<std::pair<std::string, std::string>> rows{
        {R"({"command":"status"})", "status"},
        {R"({"command":"start_stream"})", "start_stream"},
        {R"({"command":"stop_stream"})", "stop_stream"},
        {R"({"command":"start_record"})", "start_record"},
        {R"({"command":"stop_record"})", "stop_record"},
        {R"({"command":"refresh_devices"})", "refresh_devices"},
        {R"({"command":"set_microphone","device":"usb-1"})", "set_microphone"},
        {R"({"command":"set_recording_directory","directory":"/tmp"})", "set_recording_directory"},
        {R"({"command":"install_overlay"})", "install_overlay"},
        {R"({"scene":"Main","command":"set_scene"})", "set_scene"},
        {R"({"command":"set_mute","input":"Mic","muted":true})", "set_mute"},
        {R"({"command":"set_volume","input":"Mic","volume":0.5})", "set_volume"},
        {R"({"command":"prepare_camera"})", "prepare_camera"},
        {R"({"command":"set_camera","device":""})", "set_camera"},
        {R"({"command":"set_camera_resolution","resolution":"1280x720"})", "set_camera_resolution"},
        {R"({"command":"set_camera_framing","framing":"fill"})", "set_camera_framing"},
        {R"({"command":"set_destination","provider":"custom","server":"rtmp://h/app","key":null})",
         "set_destination"},
        {R"({"command":"set_destination","provider":"youtube","server":""})", "set_destination"},
        // a kind without payload ignores other keys
        {R"({"command":"status","anything":[1,2]})", "status"},
        // the array form: the kind (or its index), then the payload in order
        {R"(["set_mute","Mic",false])", "set_mute"},
        {R"([9,"Main"])", "set_scene"},
        {R"(["stop_record"])", "stop_record"},
    };
    for (const auto& [text, name] : rows) {
        auto command = json::from_json<ObsCommand>(text);
        // ASSERT stops at the first unreadable row and shows the reader's error for it.
        ASSERT_TRUE(command) << text << ": " << command.error().to_string();
        EXPECT_EQ(obs_command_name(*command), name);
    }
    // An integer volume is accepted for the double field and read as exactly 1.0.
    auto volume =
        json::from_json<ObsCommand>(R"({"command":"set_volume","input":"Mic","volume":1})");
    ASSERT_TRUE(volume);
    EXPECT_EQ(std::get<C::SetVolume>(volume->kind).volume, 1.0);
    auto destination = json::from_json<ObsCommand>(
        R"({"command":"set_destination","provider":"custom","server":"s","key":"k"})");
    ASSERT_TRUE(destination);
    // A key given as a string arrives as an engaged optional holding that string.
    EXPECT_EQ(std::get<C::SetDestination>(destination->kind).key, std::optional<std::string>("k"));
    EXPECT_EQ(std::get<C::SetDestination>(destination->kind).provider, StreamProvider::custom);
    auto framing =
        json::from_json<ObsCommand>(R"({"command":"set_camera_framing","framing":"fill"})");
    // The framing name reads to the matching CameraFraming value.
    EXPECT_EQ(std::get<C::SetCameraFraming>(framing->kind).framing, CameraFraming::fill);
}

TEST(ObsCommandJson, RefusesWhatIsNotACommand) {
    // Each row pairs a text with a fragment the error message must contain. Kind names are
    // case-sensitive, payload types are strict, a payload kind refuses unknown fields and names
    // the fields it expects, and a bare string is not a command.
    const std::vector<std::pair<std::string, std::string>> rows{
        {R"({"command":"reboot"})", "unknown variant `reboot`"},
        {R"({"command":"Status"})", "unknown variant `Status`"},
        {R"({})", "missing field `command`"},
        {R"({"command":"set_scene"})", "missing field `scene`"},
        {R"({"command":"set_mute","input":"Mic","muted":"yes"})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"({"command":"set_scene","scene":5})", "invalid type: integer `5`, expected a string"},
        {R"({"command":"set_camera_framing","framing":"stretch"})", "unknown variant `stretch`"},
        {R"({"command":"set_destination","provider":"twitch","server":"","key":null})",
         "unknown variant `twitch`"},
        {R"({"command":"set_scene","scene":"Main","extra":1})",
         "unknown field `extra`, expected `scene`"},
        {R"({"command":"set_mute","input":"Mic","muted":true,"volume":1})",
         "unknown field `volume`, expected `input` or `muted`"},
        {R"({"command":"set_volume","input":"Mic","volume":"1"})", "expected f64"},
        {R"("status")", "expected internally tagged enum ObsCommand"},
    };
    for (const auto& [text, fragment] : rows) {
        auto command = json::from_json<ObsCommand>(text);
        ASSERT_FALSE(command) << text;
        // Matching a fragment rather than the whole message leaves the reader free to add context
        // around it.
        EXPECT_NE(command.error().message.find(fragment), std::string::npos)
            << text << " gave " << command.error().message;
    }
}

// ---- validation -------------------------------------------------------------

ObsCommand destination(StreamProvider provider, std::string server,
                       std::optional<std::string> key) {
    // Builds a SetDestination from provider, server and optional key in field order, for the
    // validation and run tables.
    return ObsCommand{C::SetDestination{provider, std::move(server), std::move(key)}};
}

TEST(ObsCommandValidation, ChecksLengthsRangesAndDestinations) {
    // Expected messages are compared exactly, so any change to the wording of validation errors
    // must be made here too.
    const std::string server_message =
        "Enter an RTMP or RTMPS server URL without credentials or query parameters. Put the stream "
        "key in its own field.";
    const std::string key_message = "Enter a valid stream key without spaces.";
    // A three-byte sequence repeated 400 times gives a 1200-byte name, so the scene limit counts
    // bytes: 1024 bytes pass, 1025 fail, and this 400-character name fails too.
    const std::string dash = "\xE2\x80\x94";
    std::string three_byte_names;
    for (int i = 0; i < 400; ++i)
        three_byte_names += dash;  // 400 characters, 1200 bytes
    struct Row {
        ObsCommand command;
        std::optional<std::string> error;
    };
    // Both non-finite values must get the same range message as volumes just outside 0 to 1.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The limits the rows pin down: volume from 0 to 1 inclusive, scene and input names of 1 to
    // 1024 bytes, a camera device of up to 4096 bytes that may be empty, a resolution of up to 32
    // bytes, and a custom key of up to 2048 bytes with neither a space nor the given two-byte
    // sequence. YouTube destinations skip the server and key checks, and a 5000-byte microphone
    // name still passes.
    const std::vector<Row> rows{
        {{C::SetVolume{"Mic", 0.0}}, std::nullopt},
        {{C::SetVolume{"Mic", 1.0}}, std::nullopt},
        {{C::SetVolume{"Mic", -0.01}}, "Volume must be between 0 and 100%."},
        {{C::SetVolume{"Mic", 1.01}}, "Volume must be between 0 and 100%."},
        {{C::SetVolume{"Mic", nan}}, "Volume must be between 0 and 100%."},
        {{C::SetVolume{"Mic", inf}}, "Volume must be between 0 and 100%."},
        {{C::SetVolume{"", 0.5}}, "Choose an OBS audio input."},
        {{C::SetScene{std::string(1024, 's')}}, std::nullopt},
        {{C::SetScene{std::string(1025, 's')}}, "Choose an OBS scene."},
        {{C::SetScene{""}}, "Choose an OBS scene."},
        {{C::SetScene{three_byte_names}}, "Choose an OBS scene."},
        {{C::SetMute{std::string(1024, 'i'), true}}, std::nullopt},
        {{C::SetMute{std::string(1025, 'i'), true}}, "Choose an OBS audio input."},
        {{C::SetMute{"", false}}, "Choose an OBS audio input."},
        {{C::SetCamera{""}}, std::nullopt},
        {{C::SetCamera{std::string(4096, 'd')}}, std::nullopt},
        {{C::SetCamera{std::string(4097, 'd')}}, "Invalid camera selection."},
        {{C::SetCameraResolution{std::string(32, '1')}}, std::nullopt},
        {{C::SetCameraResolution{std::string(33, '1')}},
         "Choose a camera resolution from the list."},
        {destination(StreamProvider::youtube, "", std::nullopt), std::nullopt},
        {destination(StreamProvider::youtube, "http://not checked", std::string("")), std::nullopt},
        {destination(StreamProvider::custom, "rtmps://live.example.com:443/app/x",
                     std::string(2048, 'k')),
         std::nullopt},
        {destination(StreamProvider::custom, "rtmp://live.example.com/app", std::string(2049, 'k')),
         key_message},
        {destination(StreamProvider::custom, "rtmp://live.example.com/app",
                     std::string("ab\xC2\xA0"
                                 "cd")),
         key_message},
        {destination(StreamProvider::custom, "rtmp://live.example.com/app", std::string("ab cd")),
         key_message},
        {destination(StreamProvider::custom, "https://live.example.com/app", std::string("k")),
         server_message},
        // the server is checked before the key
        {destination(StreamProvider::custom, "rtmp://a b", std::string("a b")), server_message},
        {{C::Status{}}, std::nullopt},
        {{C::SetMicrophone{std::string(5000, 'm')}}, std::nullopt},
    };
    // Rows are indexed so a failure names the row that broke.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto valid = validate_obs_command(rows[i].command);
        if (rows[i].error) {
            ASSERT_FALSE(valid) << "row " << i;
            EXPECT_EQ(valid.error(), *rows[i].error) << "row " << i;
        } else {
            EXPECT_TRUE(valid) << "row " << i << ": " << valid.error();
        }
    }
}

TEST(ObsCommandValidation, StreamServerRule) {
    const std::vector<std::pair<std::string, bool>> rows{
        {"rtmp://live.example.com/app", true},
        {"rtmps://live.example.com:443/app/stream", true},
        {"rtmp://192.168.1.20:1935", true},
        {"rtmp://host", true},
        {"RTMPS://live.example.com:443/app", false},
        {"Rtmp://live.example.com/app", false},
        {"rtmps://user:pw@live.example.com:443/app", false},
        {"rtmps://live.example.com:443/app?", false},
        {"rtmps://live.example.com:443/app?x=1", false},
        {"https://live.example.com/app", false},
        {"rtmps://live.example.com:443/my app", false},
        {"rtmp:///app", false},
        {"rtmp:live.example.com/app", false},
        {"live.example.com/app", false},
        {"", false},
        {"rtmp://" + std::string(2041, 'h'), true},   // 2048 bytes
        {"rtmp://" + std::string(2042, 'h'), false},  // 2049 bytes
    };
    for (const auto& [server, valid] : rows)
        EXPECT_EQ(is_valid_stream_server(server), valid) << server;
}

TEST(ObsCommandValidation, SavedStreamKey) {
    // Saved settings holding a server and a key, shared by most rows.
    const bjson::value saved = bjson::object{{"server", "rtmp://a/app"}, {"key", "stored"}};
    struct Row {
        std::optional<std::string> given;
        bjson::value settings;
        std::string server;
        std::optional<std::string> expected;
    };
    // A non-empty given key is used as it is; a missing or empty key falls back to the stored key
    // only when the server equals the saved one; null settings or settings without a key give
    // none.
    const std::vector<Row> rows{
        {std::string("new"), saved, "rtmp://b/app", std::string("new")},
        {std::nullopt, saved, "rtmp://a/app", std::string("stored")},
        {std::string(""), saved, "rtmp://a/app", std::string("stored")},
        {std::nullopt, saved, "rtmp://b/app", std::nullopt},
        {std::nullopt, nullptr, "rtmp://a/app", std::nullopt},
        {std::nullopt, bjson::object{{"server", "rtmp://a/app"}}, "rtmp://a/app", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(saved_stream_key(row.given, row.settings, row.server), row.expected);
}

// ---- recordings folder ------------------------------------------------------

TEST(RecordingsFolder, ProbesAndLeavesTheFolderAsItWas) {
    TempFolder folder;
    // The check must pass on a fresh folder and still leave it empty, so whatever it writes to
    // probe the folder has to be removed again.
    ASSERT_TRUE(check_writable_recordings_folder(folder.text()));
    EXPECT_TRUE(fs::is_empty(folder.path()));
    // A link to a folder is followed.
    const fs::path link = folder.path() / "link";
    fs::create_directory(folder.path() / "target");
    // A symbolic link to the folder; the check must accept it and leave the link's target empty.
    fs::create_directory_symlink(folder.path() / "target", link);
    EXPECT_TRUE(check_writable_recordings_folder(link.string()));
    EXPECT_TRUE(fs::is_empty(folder.path() / "target"));
}

TEST(RecordingsFolder, RefusesWhatIsNotAWritableFolder) {
    TempFolder folder;
    const std::string folder_message =
        "Choose an existing recordings folder on this computer or a connected drive.";
    const std::string write_message =
        "Cannot write to the recordings folder. Check permissions and free disk space, or choose "
        "another folder.";
    {
        // The stream is closed by the end of the scope, so file.txt exists with its content before
        // the rows try it as a folder.
        std::ofstream file(folder.path() / "file.txt");
        file << "x";
    }
    // Bad paths get the folder message: empty, relative, missing, a regular file, a trailing
    // newline, C1 control or DEL, and invalid UTF-8; /proc exists but cannot be written, so it
    // gets the write message instead.
    const std::vector<std::pair<std::string, std::string>> rows{
        {"", folder_message},
        {"relative/folder", folder_message},
        {(folder.path() / "missing").string(), folder_message},
        {(folder.path() / "file.txt").string(), folder_message},
        {folder.text() + "\n", folder_message},
        {folder.text() + "\xC2\x85", folder_message},  // U+0085, a C1 control
        {folder.text() + "\x7F", folder_message},
        {folder.text() + "\xFF", folder_message},  // not UTF-8
        // not writable even by the superuser
        {"/proc", write_message},
    };
    for (const auto& [path, message] : rows) {
        auto checked = check_writable_recordings_folder(path);
        ASSERT_FALSE(checked) << path;
        EXPECT_EQ(checked.error(), message) << path;
    }
}

// ---- runs -------------------------------------------------------------------

class ObsCommandTest : public ObsTest {
  protected:
    // One scripted run: the world OBS starts from, extra setup applied after it, the command, and
    // the requests expected. On success the status requests follow the steps; on failure the steps
    // are the whole list.
    struct Row {
        std::string name;
        World world;
        std::function<void(FakeObs&)> extra;
        ObsCommand command;
        std::vector<std::string> steps;    // before the status requests
        std::optional<std::string> error;  // then `steps` are all the requests
    };

    // Scripts the fake, connects a session, runs the command and compares both the outcome and the
    // exact request list.
    void check(const Row& row) {
        auto& obs = fake();
        // The world is scripted before extra runs, so extra can change what the world set up.
        script(obs, row.world);
        if (row.extra)
            row.extra(obs);
        OptionalObsConnection slot = connected();
        ASSERT_TRUE(slot) << row.name;
        // run drives the command to completion and returns its result.
        auto result = run(run_obs_command(slot, row.command, overlay_url, context()));
        if (row.error) {
            ASSERT_FALSE(result) << row.name;
            EXPECT_EQ(result.error(), *row.error) << row.name;
            // A failing command ends without the status read, so its requests must equal the
            // expanded steps alone.
            EXPECT_EQ(obs.requests(), expand(row.steps)) << row.name;
        } else {
            ASSERT_TRUE(result) << row.name << ": " << result.error();
            // then_status appends the status requests a successful command ends with.
            EXPECT_EQ(obs.requests(), then_status(expand(row.steps))) << row.name;
        }
        // Finished, with success or a message: the session is back.
        EXPECT_TRUE(slot.has_value()) << row.name;
    }
};

// reply_once answers in order: the first list query gets the cameras, the second gets `second`,
// matching the device list then resolution list that a resolution change reads.
void cameras_then(FakeObs& obs, bjson::array second) {
    obs.reply_once("GetInputPropertiesListPropertyItems",
                   answer(bjson::object{{"propertyItems", v4l2_cameras()}}));
    obs.reply_once("GetInputPropertiesListPropertyItems",
                   answer(bjson::object{{"propertyItems", std::move(second)}}));
}

// Debian's OBS: no browser source among its input kinds, so it refuses to
// create one with its own words.
void no_browser_source(FakeObs& obs) {
    // CreateInput is refused and the kind list lacks browser_source, so the overlay falls back to
    // its no-browser handling.
    obs.reply("CreateInput", refuse(605,
                                    "Your specified input kind is not supported by OBS. "
                                    "Use `GetInputKindList` to get a list of inputs."));
    obs.reply("GetInputKindList",
              answer(bjson::object{
                  {"inputKinds", bjson::array{"image_source", "color_source_v3", "v4l2_input"}}}));
}

// An input list holding the scoreboard's name with the image kind, as left by the picture
// fallback.
bjson::array image_scoreboard() {
    return bjson::array{
        bjson::object{{"inputName", scoreboard_input_name}, {"inputKind", "image_source"}}};
}

// mic1 is the only microphone input named; it currently uses "default", and its device list offers
// default and usb-1, so usb-1 is listed and usb-2 is not.
void microphones(FakeObs& obs) {
    obs.reply("GetSpecialInputs", answer(bjson::object{{"desktop1", "Desktop Audio"},
                                                       {"desktop2", nullptr},
                                                       {"mic1", "Mic/Aux"},
                                                       {"mic2", nullptr},
                                                       {"mic3", nullptr},
                                                       {"mic4", nullptr}}));
    obs.reply("GetInputSettings",
              answer(bjson::object{{"inputKind", "pulse_input_capture"},
                                   {"inputSettings", bjson::object{{"device_id", "default"}}}}));
    script_property_items(obs, bjson::array{item("Default", "default"), item("USB Mic", "usb-1")});
}

// Exact request texts reused by the camera rows below.
const std::string camera_settings_request = R"(GetInputSettings {"inputName":"@CAM"})";
const std::string camera_list_request =
    R"(GetInputPropertiesListPropertyItems {"inputName":"@CAM","propertyName":"device_id"})";
const std::string resolution_list_request =
    R"(GetInputPropertiesListPropertyItems {"inputName":"@CAM","propertyName":"resolution"})";

// The input's settings for a chosen device: everything else back to the device's own.
std::string select_device(const std::string& device) {
    // Choosing a device also resets every other capture setting to -1, and overlay:true marks the
    // write as a merge into the existing settings.
    return R"(SetInputSettings {"inputName":"@CAM","inputSettings":{"device_id":")" + device +
           R"(","dv_timing":-1,"framerate":-1,"input":-1,"pixelformat":-1,"resolution":-1,"standard":-1},"overlay":true})";
}

// Joins the parts in order, so tables can be written as shared sequences plus their own steps.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A scene with the camera input and its item in fill framing, plus the scoreboard input and its
// item.
const World camera_world{.camera = true,
                         .camera_item = true,
                         .camera_fill = true,
                         .scoreboard = true,
                         .scoreboard_item = true};

// Kinds that need no request of their own, status and refresh_devices, send only the status
// requests; the others send their one request first. An OBS refusal comes back prefixed with "OBS:
// ".
TEST_F(ObsCommandTest, SimpleKindsSendTheirOneRequest) {
    // clang-format off
    const std::vector<Row> rows{
        {"status", {}, {}, {C::Status{}}, {}, {}},
        {"refresh_devices", {}, {}, {C::RefreshDevices{}}, {}, {}},
        {"start_stream", {}, {}, {C::StartStream{}}, {"StartStream {}"}, {}},
        {"stop_stream", {}, {}, {C::StopStream{}}, {"StopStream {}"}, {}},
        {"stop_record", {}, {}, {C::StopRecord{}}, {"StopRecord {}"}, {}},
        {"set_scene", {}, {}, {C::SetScene{"Scene 2"}}, {R"(SetCurrentProgramScene {"sceneName":"Scene 2"})"}, {}},
        {"set_mute", {}, {}, {C::SetMute{"Mic/Aux", true}}, {R"(SetInputMute {"inputMuted":true,"inputName":"Mic/Aux"})"}, {}},
        {"set_volume full", {}, {}, {C::SetVolume{"Mic/Aux", 1.0}}, {R"(SetInputVolume {"inputName":"Mic/Aux","inputVolumeMul":1.0})"}, {}},
        {"set_volume silent", {}, {}, {C::SetVolume{"Mic/Aux", 0.0}}, {R"(SetInputVolume {"inputName":"Mic/Aux","inputVolumeMul":0.0})"}, {}},
        {"set_volume half", {}, {}, {C::SetVolume{"Mic/Aux", 0.5}}, {R"(SetInputVolume {"inputName":"Mic/Aux","inputVolumeMul":0.5})"}, {}},
        {"refused", {}, [](FakeObs& o) { o.reply("StartStream", refuse(500, "Streaming is already active.")); }, {C::StartStream{}}, {"StartStream {}"}, "OBS: Streaming is already active."},
    };
    // clang-format on
    for (const auto& row : rows)
        check(row);
}

TEST_F(ObsCommandTest, RecordingAndItsFolder) {
    TempFolder folder;
    const std::string dir = folder.text();
    // Returns a setup that answers GetRecordDirectory with the given path; path is captured by
    // value so the setup can run after the caller's string is gone.
    auto record_into = [](std::string path) {
        return [path](FakeObs& o) {
            o.reply("GetRecordDirectory", answer(bjson::object{{"recordDirectory", path}}));
        };
    };
    // Expected request texts built from the temporary folder's real path.
    const std::string set_record_directory =
        R"(SetRecordDirectory {"recordDirectory":")" + dir + R"("})";
    // The two profile writes for the simple and the advanced output, sent in that order.
    const std::vector<std::string> set_profile_paths{
        R"(SetProfileParameter {"parameterCategory":"SimpleOutput","parameterName":"FilePath","parameterValue":")" +
            dir + R"("})",
        R"(SetProfileParameter {"parameterCategory":"AdvOut","parameterName":"RecFilePath","parameterValue":")" +
            dir + R"("})",
    };
    // start_record reads the recordings folder and checks it before starting: an unwritable, empty
    // or missing folder ends after the read. set_recording_directory reads the status first and
    // refuses only while recording, checks that the folder exists, then asks for the version to
    // choose between SetRecordDirectory and the profile writes.
    const std::vector<Row> rows{
        {"start_record",
         {},
         record_into(dir),
         {C::StartRecord{}},
         {"GetRecordDirectory {}", "StartRecord {}"},
         {}},
        {"start_record unwritable",
         {},
         record_into("/proc"),
         {C::StartRecord{}},
         {"GetRecordDirectory {}"},
         "Cannot write to the recordings folder. Check permissions and free disk space, or choose "
         "another folder."},
        {"start_record empty folder",
         {},
         record_into(""),
         {C::StartRecord{}},
         {"GetRecordDirectory {}"},
         "Choose an existing recordings folder on this computer or a connected drive."},
        {"start_record no folder",
         {},
         [](FakeObs& o) { o.reply("GetRecordDirectory", answer(bjson::object{})); },
         {C::StartRecord{}},
         {"GetRecordDirectory {}"},
         "OBS did not return a recordings folder."},
        {"set_recording_directory",
         {},
         {},
         {C::SetRecordingDirectory{dir}},
         concat({status_requests, {"GetVersion {}", set_record_directory}}),
         {}},
        {"set_recording_directory while streaming",
         {},
         [](FakeObs& o) { o.reply("GetStreamStatus", answer(stream_status(true))); },
         {C::SetRecordingDirectory{dir}},
         concat({status_requests, {"GetVersion {}", set_record_directory}}),
         {}},
        {"set_recording_directory while recording",
         {},
         [](FakeObs& o) { o.reply("GetRecordStatus", answer(record_status(true))); },
         {C::SetRecordingDirectory{dir}},
         status_requests,
         "Stop recording before changing the recordings folder."},
        {"set_recording_directory missing",
         {},
         {},
         {C::SetRecordingDirectory{dir + "/missing"}},
         status_requests,
         "Choose an existing recordings folder on this computer or a connected drive."},
        {"set_recording_directory refused",
         {},
         [](FakeObs& o) { o.reply("SetRecordDirectory", refuse(500, "Output running.")); },
         {C::SetRecordingDirectory{dir}},
         concat({status_requests, {"GetVersion {}", set_record_directory}}),
         "OBS: Output running."},
        // OBS 29 cannot set the folder itself: both outputs' paths in its
        // profile, then the folder OBS now records into.
        {"set_recording_directory on OBS 29",
         {},
         [&](FakeObs& o) {
             // The version answer switches to the profile route; record_into makes the follow-up
             // read report the chosen folder.
             o.reply("GetVersion", answer(obs_29_version()));
             record_into(dir)(o);
         },
         {C::SetRecordingDirectory{dir}},
         concat({status_requests, {"GetVersion {}"}, set_profile_paths, {"GetRecordDirectory {}"}}),
         {}},
        {"set_recording_directory on OBS 29 recording elsewhere",
         {},
         [&](FakeObs& o) {
             // The read-back names another folder, so the command reports that OBS did not take
             // the folder.
             o.reply("GetVersion", answer(obs_29_version()));
             record_into("/elsewhere")(o);
         },
         {C::SetRecordingDirectory{dir}},
         concat({status_requests, {"GetVersion {}"}, set_profile_paths, {"GetRecordDirectory {}"}}),
         "OBS did not take the recordings folder. Set the folder in OBS's output settings."},
        {"set_recording_directory on OBS 29 refusing its profile",
         {},
         [](FakeObs& o) {
             o.reply("GetVersion", answer(obs_29_version()));
             // The first profile write is refused, so the second is never sent; a refusal without
             // a comment becomes "Request failed."
             o.reply("SetProfileParameter", refuse(600));
         },
         {C::SetRecordingDirectory{dir}},
         concat({status_requests, {"GetVersion {}", set_profile_paths[0]}}),
         "OBS: Request failed."},
        {"set_recording_directory without an answer to GetVersion",
         {},
         [](FakeObs& o) { o.reply("GetVersion", refuse(600, "Not now.")); },
         {C::SetRecordingDirectory{dir}},
         concat({status_requests, {"GetVersion {}"}}),
         "OBS: Not now."},
    };
    for (const auto& row : rows)
        check(row);
    // After every row the folder is still empty, so neither the folder probes nor the runs left
    // files behind.
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST_F(ObsCommandTest, Microphone) {
    // A microphone change first reads the special inputs, then mic1's settings, then its device
    // list.
    const std::vector<std::string> reads{
        "GetSpecialInputs {}",
        R"(GetInputSettings {"inputName":"Mic/Aux"})",
        R"(GetInputPropertiesListPropertyItems {"inputName":"Mic/Aux","propertyName":"device_id"})",
    };
    const std::vector<Row> rows{
        {"listed",
         {},
         microphones,
         {C::SetMicrophone{"usb-1"}},
         concat(
             {reads,
              {R"(SetInputSettings {"inputName":"Mic/Aux","inputSettings":{"device_id":"usb-1"},"overlay":true})"}}),
         {}},
        {"unlisted",
         {},
         microphones,
         {C::SetMicrophone{"usb-2"}},
         reads,
         "That microphone is unavailable. Refresh microphones and choose a connected device."},
        {"no microphone input",
         {},
         [](FakeObs& o) {
             // With mic1 null there is no microphone input, so the run stops after the first read.
             o.reply("GetSpecialInputs", answer(bjson::object{{"mic1", nullptr}}));
         },
         {C::SetMicrophone{"usb-1"}},
         {"GetSpecialInputs {}"},
         "No microphone input is available. Reopen broadcast controls."},
    };
    for (const auto& row : rows)
        check(row);
}

TEST_F(ObsCommandTest, SourcesAreCreatedFoundAndStacked) {
    // The full creation path: scene, canvas size and inputs are read, a browser source is created
    // at the canvas size, its item is enabled and placed, then the item list is read to move it to
    // index 0.
    const std::vector<std::string> create_overlay{
        "GetCurrentProgramScene {}",
        "GetVideoSettings {}",
        "GetInputList {}",
        R"(CreateInput {"inputKind":"browser_source","inputName":"@SB","inputSettings":{"height":1080,"restart_when_active":false,"shutdown":false,"url":"@URL","width":1920},"sceneItemEnabled":true,"sceneName":"Main"})",
        R"(SetSceneItemEnabled {"sceneItemEnabled":true,"sceneItemId":7,"sceneName":"Main"})",
        R"(SetSceneItemTransform {"sceneItemId":7,"sceneItemTransform":)" + scoreboard_transform +
            R"(,"sceneName":"Main"})",
        R"(GetSceneItemList {"sceneName":"Main"})",
        R"(SetSceneItemIndex {"sceneItemId":7,"sceneItemIndex":0,"sceneName":"Main"})",
    };
    // prepare_camera creates the input when it is missing, adds only the item when the input
    // exists, and does nothing more when both exist. install_overlay creates, updates or adds an
    // item for the scoreboard depending on what the world holds.
    const std::vector<Row> rows{
        {"prepare_camera in an empty OBS",
         {},
         {},
         {C::PrepareCamera{}},
         {"GetCurrentProgramScene {}", "GetInputList {}",
          R"(CreateInput {"inputKind":"v4l2_input","inputName":"@CAM","inputSettings":{"device_id":""},"sceneItemEnabled":false,"sceneName":"Main"})"},
         {}},
        {"prepare_camera with the input but no item",
         {.camera = true},
         {},
         {C::PrepareCamera{}},
         {"GetCurrentProgramScene {}", "GetInputList {}",
          R"(GetSceneItemList {"sceneName":"Main"})",
          R"(CreateSceneItem {"sceneItemEnabled":false,"sceneName":"Main","sourceName":"@CAM"})"},
         {}},
        {"prepare_camera with both",
         {.camera = true, .camera_item = true},
         {},
         {C::PrepareCamera{}},
         {"GetCurrentProgramScene {}", "GetInputList {}",
          R"(GetSceneItemList {"sceneName":"Main"})"},
         {}},
        {"prepare_camera over a source of another kind",
         {},
         [](FakeObs& o) {
             // A camera-named input of the image kind makes prepare_camera refuse instead of
             // reusing it.
             o.reply("GetInputList",
                     answer(bjson::object{
                         {"inputs", bjson::array{bjson::object{{"inputName", camera_input_name},
                                                               {"inputKind", "image_source"}}}}}));
         },
         {C::PrepareCamera{}},
         {"GetCurrentProgramScene {}", "GetInputList {}"},
         "The Zivar camera source name is already used by another source type."},
        {"prepare_camera without a program scene",
         {},
         [](FakeObs& o) {
             // A null program scene ends the run after the first request.
             o.reply("GetCurrentProgramScene", answer(bjson::object{{"sceneName", nullptr}}));
         },
         {C::PrepareCamera{}},
         {"GetCurrentProgramScene {}"},
         "Select an OBS scene first."},
        {"install_overlay in an empty scene",
         {},
         [](FakeObs& o) {
             // An empty item list makes the new overlay go to index 0.
             o.reply("GetSceneItemList", answer(bjson::object{{"sceneItems", bjson::array{}}}));
         },
         {C::InstallOverlay{}},
         create_overlay,
         {}},
        {"install_overlay updates the existing source",
         {.scoreboard = true, .scoreboard_item = true},
         {},
         {C::InstallOverlay{}},
         overlay_update_steps(2),
         {}},
        {"install_overlay adds an item for the existing source",
         {.scoreboard = true},
         {},
         {C::InstallOverlay{}},
         {"GetCurrentProgramScene {}", "GetVideoSettings {}", "GetInputList {}",
          R"(SetInputSettings {"inputName":"@SB","inputSettings":{"height":1080,"restart_when_active":false,"shutdown":false,"url":"@URL","width":1920},"overlay":true})",
          R"(GetSceneItemList {"sceneName":"Main"})",
          R"(CreateSceneItem {"sceneItemEnabled":true,"sceneName":"Main","sourceName":"@SB"})",
          R"(SetSceneItemEnabled {"sceneItemEnabled":true,"sceneItemId":9,"sceneName":"Main"})",
          R"(SetSceneItemTransform {"sceneItemId":9,"sceneItemTransform":)" + scoreboard_transform +
              R"(,"sceneName":"Main"})",
          R"(GetSceneItemList {"sceneName":"Main"})",
          R"(SetSceneItemIndex {"sceneItemId":9,"sceneItemIndex":0,"sceneName":"Main"})"},
         {}},
        {"install_overlay over a source of another kind",
         {},
         [](FakeObs& o) {
             // A scoreboard-named input of a text kind is refused before any write.
             o.reply("GetInputList",
                     answer(bjson::object{{"inputs", bjson::array{bjson::object{
                                                         {"inputName", scoreboard_input_name},
                                                         {"inputKind", "text_ft2_source_v2"}}}}}));
         },
         {C::InstallOverlay{}},
         {"GetCurrentProgramScene {}", "GetVideoSettings {}", "GetInputList {}"},
         "An OBS source with the scoreboard's name already exists and is not a Browser Source."},
        {"install_overlay on an OBS without a browser source goes on without it",
         {},
         no_browser_source,
         {C::InstallOverlay{}},
         {"GetCurrentProgramScene {}", "GetVideoSettings {}", "GetInputList {}", create_overlay[3],
          "GetInputKindList {}"},
         {}},
        {"install_overlay keeps another refusal where OBS has a browser source",
         {},
         [](FakeObs& o) {
             // The kind list does include browser_source here, so OBS's own refusal is reported
             // instead of falling back.
             o.reply("CreateInput", refuse(601, "A source already exists by that input name."));
             o.reply("GetInputKindList",
                     answer(bjson::object{{"inputKinds", bjson::array{"browser_source"}}}));
         },
         {C::InstallOverlay{}},
         {"GetCurrentProgramScene {}", "GetVideoSettings {}", "GetInputList {}", create_overlay[3],
          "GetInputKindList {}"},
         "OBS: A source already exists by that input name."},
        {"install_overlay over its image source on an OBS without a browser source",
         {},
         [](FakeObs& o) {
             // The scoreboard already exists as an image and OBS has no browser source, so only
             // the kind list is read and the command succeeds unchanged.
             no_browser_source(o);
             o.reply("GetInputList", answer(bjson::object{{"inputs", image_scoreboard()}}));
         },
         {C::InstallOverlay{}},
         {"GetCurrentProgramScene {}", "GetVideoSettings {}", "GetInputList {}",
          "GetInputKindList {}"},
         {}},
        {"install_overlay over an image source where OBS has a browser source",
         {},
         [](FakeObs& o) {
             // With browser_source available, a leftover image scoreboard is treated as a foreign
             // source and refused.
             o.reply("GetInputList", answer(bjson::object{{"inputs", image_scoreboard()}}));
             o.reply("GetInputKindList",
                     answer(bjson::object{
                         {"inputKinds", bjson::array{"image_source", "browser_source"}}}));
         },
         {C::InstallOverlay{}},
         {"GetCurrentProgramScene {}", "GetVideoSettings {}", "GetInputList {}",
          "GetInputKindList {}"},
         "An OBS source with the scoreboard's name already exists and is not a Browser Source."},
        {"install_overlay without canvas sizes",
         {},
         [](FakeObs& o) {
             // Without canvas sizes the browser source is created with null width and height.
             o.reply("GetVideoSettings", answer(bjson::object{}));
             // With this two-entry item list the overlay goes to index 1 rather than 0.
             o.reply("GetSceneItemList", answer(bjson::object{{"sceneItems", bjson::array{1, 2}}}));
         },
         {C::InstallOverlay{}},
         {"GetCurrentProgramScene {}", "GetVideoSettings {}", "GetInputList {}",
          R"(CreateInput {"inputKind":"browser_source","inputName":"@SB","inputSettings":{"height":null,"restart_when_active":false,"shutdown":false,"url":"@URL","width":null},"sceneItemEnabled":true,"sceneName":"Main"})",
          R"(SetSceneItemEnabled {"sceneItemEnabled":true,"sceneItemId":7,"sceneName":"Main"})",
          R"(SetSceneItemTransform {"sceneItemId":7,"sceneItemTransform":)" + scoreboard_transform +
              R"(,"sceneName":"Main"})",
          R"(GetSceneItemList {"sceneName":"Main"})",
          R"(SetSceneItemIndex {"sceneItemId":7,"sceneItemIndex":1,"sceneName":"Main"})"},
         {}},
    };
    for (const auto& row : rows)
        check(row);
}

TEST_F(ObsCommandTest, AnImageSourceShowsTheDrawnOverlayWhereOBSHasNoBrowserSource) {
    // The settings of the image source that shows the drawn picture instead of a browser source.
    const std::string image_settings =
        R"({"file":"/run/veltrano/overlay/scoreboard.png","unload":false})";
    // The steps that enable item 7, place it and move it to the top, shared by both installs
    // below.
    const std::vector<std::string> on_top{
        R"(SetSceneItemEnabled {"sceneItemEnabled":true,"sceneItemId":7,"sceneName":"Main"})",
        R"(SetSceneItemTransform {"sceneItemId":7,"sceneItemTransform":)" + scoreboard_transform +
            R"(,"sceneName":"Main"})",
        R"(GetSceneItemList {"sceneName":"Main"})",
        R"(SetSceneItemIndex {"sceneItemId":7,"sceneItemIndex":0,"sceneName":"Main"})",
    };
    auto& obs = fake();
    script(obs, World{});
    no_browser_source(obs);
    // An empty item list puts the new image item at index 0.
    obs.reply("GetSceneItemList", answer(bjson::object{{"sceneItems", bjson::array{}}}));
    // The browser source is refused; the image source is created.
    obs.reply_once("CreateInput",
                   refuse(605, "Your specified input kind is not supported by OBS."));
    // Only the first CreateInput is refused; the following one, for the image source, succeeds
    // with item 7.
    obs.reply("CreateInput", answer(bjson::object{{"sceneItemId", 7}}));
    // The fake records each drawing it starts and keeps a handle tied to it.
    auto pictures = std::make_shared<FakePictures>();
    ObsContext with_pictures = context();
    with_pictures.pictures = pictures;
    OptionalObsConnection slot = connected();
    ASSERT_TRUE(run(run_obs_command(slot, {C::InstallOverlay{}}, overlay_url, with_pictures)));
    EXPECT_EQ(
        obs.requests(),
        then_status(concat(
            {{"GetCurrentProgramScene {}", "GetVideoSettings {}", "GetInputList {}",
              expand(
                  R"(CreateInput {"inputKind":"browser_source","inputName":"@SB","inputSettings":{"height":1080,"restart_when_active":false,"shutdown":false,"url":"@URL","width":1920},"sceneItemEnabled":true,"sceneName":"Main"})"),
              "GetInputKindList {}",
              expand(
                  R"(CreateInput {"inputKind":"image_source","inputName":"@SB","inputSettings":)" +
                  image_settings + R"(,"sceneItemEnabled":true,"sceneName":"Main"})")},
             on_top})));
    // One drawing is started, for the overlay URL at the canvas size of 1920x1080.
    EXPECT_EQ(pictures->starts, std::vector<std::string>{overlay_url + " 1920x1080"});
    ASSERT_TRUE(slot.has_value());
    // The overlay counts as available because the picture stands in for the browser source.
    EXPECT_EQ(slot->overlay().unavailable, std::nullopt);
    // The handle is still alive, so the drawing runs as long as the session keeps it.
    EXPECT_FALSE(pictures->handle.expired());

    // Installed again over its own image source: updated, and the drawing
    // that runs goes on.
    obs.clear_requests();
    // The second install finds the image scoreboard and its item 7 already in place.
    obs.reply("GetInputList", answer(bjson::object{{"inputs", image_scoreboard()}}));
    obs.reply("GetSceneItemList",
              answer(bjson::object{
                  {"sceneItems", bjson::array{bjson::object{{"sourceName", scoreboard_input_name},
                                                            {"sceneItemId", 7}}}}}));
    // The second install updates the image source's settings rather than creating one again.
    ASSERT_TRUE(run(run_obs_command(slot, {C::InstallOverlay{}}, overlay_url, with_pictures)));
    EXPECT_EQ(
        obs.requests(),
        then_status(concat({{"GetCurrentProgramScene {}", "GetVideoSettings {}", "GetInputList {}",
                             "GetInputKindList {}",
                             expand(R"(SetInputSettings {"inputName":"@SB","inputSettings":)" +
                                    image_settings + R"(,"overlay":true})"),
                             R"(GetSceneItemList {"sceneName":"Main"})"},
                            on_top})));
    // Still one start: installing again keeps the running drawing instead of starting another.
    EXPECT_EQ(pictures->starts.size(), 1u);

    // The drawing stops with the session.
    slot.reset();
    // Resetting the slot destroys the session, and with it the drawing's handle.
    EXPECT_TRUE(pictures->handle.expired());
}

TEST_F(ObsCommandTest, ADrawingThatCannotRunLeavesTheBroadcastWithoutTheOverlay) {
    auto& obs = fake();
    script(obs, World{});
    no_browser_source(obs);
    auto pictures = std::make_shared<FakePictures>();
    // The fake's drawing refuses to start with this reason.
    pictures->refusal = "the window did not start the drawing in time.";
    ObsContext with_pictures = context();
    with_pictures.pictures = pictures;
    OptionalObsConnection slot = connected();
    // The install still succeeds; only the overlay is marked unavailable.
    ASSERT_TRUE(run(run_obs_command(slot, {C::InstallOverlay{}}, overlay_url, with_pictures)));
    // Only request types are compared: CreateInput appears once, since no image source is made
    // when the drawing cannot run, and the status requests follow.
    EXPECT_EQ(obs.types(), (std::vector<std::string>{"GetCurrentProgramScene", "GetVideoSettings",
                                                     "GetInputList", "CreateInput",
                                                     "GetInputKindList", "GetStreamStatus",
                                                     "GetRecordStatus", "GetCurrentProgramScene"}));
    ASSERT_TRUE(slot.has_value());
    // The unavailable text joins the fixed overlay message with the drawing's own refusal.
    EXPECT_EQ(slot->overlay().unavailable,
              std::string(overlay_unavailable_message) +
                  " Drawing it as a picture failed: the window did not start the drawing in time.");
}

TEST_F(ObsCommandTest, Camera) {
    // prepare_camera when input and item exist, and the shorter lookup of the camera item alone.
    const std::vector<std::string> prepare_found{"GetCurrentProgramScene {}", "GetInputList {}",
                                                 R"(GetSceneItemList {"sceneName":"Main"})"};
    const std::vector<std::string> find{"GetCurrentProgramScene {}",
                                        R"(GetSceneItemList {"sceneName":"Main"})"};
    // Framing reads the canvas size, places item 3, enables it and moves it to index 0, then runs
    // the overlay update steps so the scoreboard ends up above the camera.
    auto framing_steps = [](const std::string& transform) {
        return concat(
            {{"GetVideoSettings {}",
              R"(SetSceneItemTransform {"sceneItemId":3,"sceneItemTransform":)" + transform +
                  R"(,"sceneName":"Main"})",
              R"(SetSceneItemEnabled {"sceneItemEnabled":true,"sceneItemId":3,"sceneName":"Main"})",
              R"(SetSceneItemIndex {"sceneItemId":3,"sceneItemIndex":0,"sceneName":"Main"})"},
             overlay_update_steps(3)});
    };
    // Every property list query is answered with the scripted camera list.
    auto with_cameras = [](FakeObs& o) { script_property_items(o, v4l2_cameras()); };
    // OBS lists the device's own size first, as -1.
    const bjson::object leave_unchanged{
        {"itemName", "Leave Unchanged"}, {"itemValue", -1}, {"itemEnabled", true}};
    // switched_off has no device, a -1 resolution and fit framing; never_set reports no settings
    // at all; unplugged names a device missing from the list; fit only changes the framing.
    World switched_off = camera_world;
    switched_off.camera_fill = false;
    switched_off.camera_settings = bjson::object{{"device_id", ""}, {"resolution", -1}};
    World never_set = camera_world;
    never_set.camera_settings = bjson::object{};  // a new input reports no settings at all
    World unplugged = camera_world;
    unplugged.camera_settings = bjson::object{{"device_id", "/dev/video5"}};
    World fit = camera_world;
    fit.camera_fill = false;

    // set_camera prepares the camera, checks the device against the list, finds the item, selects
    // the device and enables the item, then keeps the world's framing. An empty device skips the
    // list and disables the item without framing. A resolution change reads the settings, checks
    // the device, then the size list, and writes the chosen value; an empty resolution writes -1
    // without reading sizes.
    const std::vector<Row> rows{
        {"set_camera keeps fill",
         camera_world,
         with_cameras,
         {C::SetCamera{"/dev/video2"}},
         concat(
             {prepare_found,
              {camera_list_request},
              find,
              {select_device("/dev/video2"),
               R"(SetSceneItemEnabled {"sceneItemEnabled":true,"sceneItemId":3,"sceneName":"Main"})"},
              framing_steps(camera_fill_transform)}),
         {}},
        {"set_camera on a switched-off input",
         switched_off,
         with_cameras,
         {C::SetCamera{"/dev/video0"}},
         concat(
             {prepare_found,
              {camera_list_request},
              find,
              {select_device("/dev/video0"),
               R"(SetSceneItemEnabled {"sceneItemEnabled":true,"sceneItemId":3,"sceneName":"Main"})"},
              framing_steps(camera_fit_transform)}),
         {}},
        {"set_camera with no device",
         fit,
         with_cameras,
         {C::SetCamera{""}},
         concat(
             {prepare_found,
              find,
              {select_device(""),
               R"(SetSceneItemEnabled {"sceneItemEnabled":false,"sceneItemId":3,"sceneName":"Main"})"}}),
         {}},
        {"set_camera with the virtual camera",
         camera_world,
         with_cameras,
         {C::SetCamera{"/dev/video9"}},
         concat({prepare_found, {camera_list_request}}),
         "That camera is unavailable. Refresh the camera list and choose again."},
        {"set_camera with a device OBS lists disabled",
         camera_world,
         [](FakeObs& o) {
             // The input keeps an unplugged device in its list, disabled.
             script_property_items(o, bjson::array{item("/dev/video5", "/dev/video5", false)});
         },
         {C::SetCamera{"/dev/video5"}},
         concat({prepare_found, {camera_list_request}}),
         "That camera is unavailable. Refresh the camera list and choose again."},
        {"set_camera_resolution",
         camera_world,
         [&](FakeObs& o) {
             // The second list query, for resolutions, offers the -1 entry and two sizes.
             cameras_then(
                 o, bjson::array{leave_unchanged, size_item(1920, 1080), size_item(1280, 720)});
         },
         {C::SetCameraResolution{"1280x720"}},
         {camera_settings_request, camera_list_request, resolution_list_request,
          R"(SetInputSettings {"inputName":"@CAM","inputSettings":{"framerate":-1,"resolution":83886800},"overlay":true})"},
         {}},
        {"set_camera_resolution to the default",
         camera_world,
         with_cameras,
         {C::SetCameraResolution{""}},
         {camera_settings_request, camera_list_request,
          R"(SetInputSettings {"inputName":"@CAM","inputSettings":{"framerate":-1,"resolution":-1},"overlay":true})"},
         {}},
        {"set_camera_resolution not offered",
         camera_world,
         [&](FakeObs& o) {
             // 1280x720 is listed but disabled, so it is refused after the size list is read.
             cameras_then(o, bjson::array{leave_unchanged, size_item(1920, 1080),
                                          size_item(1280, 720, false)});
         },
         {C::SetCameraResolution{"1280x720"}},
         {camera_settings_request, camera_list_request, resolution_list_request},
         "That resolution is unavailable for this camera. Refresh the camera list and choose "
         "again."},
        {"set_camera_resolution without a device",
         switched_off,
         with_cameras,
         {C::SetCameraResolution{""}},
         {camera_settings_request},
         "Select a camera first."},
        {"set_camera_resolution on a camera never set",
         never_set,
         with_cameras,
         {C::SetCameraResolution{""}},
         {camera_settings_request},
         "Select a camera first."},
        {"set_camera_resolution with an unplugged camera",
         unplugged,
         with_cameras,
         {C::SetCameraResolution{""}},
         {camera_settings_request, camera_list_request},
         "That camera is unavailable. Refresh the camera list and choose again."},
        {"set_camera_framing fit",
         camera_world,
         with_cameras,
         {C::SetCameraFraming{CameraFraming::fit}},
         concat({{camera_settings_request, camera_list_request},
                 prepare_found,
                 framing_steps(camera_fit_transform)}),
         {}},
        {"set_camera_framing fill",
         fit,
         with_cameras,
         {C::SetCameraFraming{CameraFraming::fill}},
         concat({{camera_settings_request, camera_list_request},
                 prepare_found,
                 framing_steps(camera_fill_transform)}),
         {}},
    };
    for (const auto& row : rows)
        check(row);
}

TEST_F(ObsCommandTest, Destination) {
    // A custom server that passes the stream server rule.
    const std::string custom = "rtmps://live.example.com:443/app";
    // Returns a setup whose saved service settings hold this server and key; both are captured by
    // value.
    auto saved = [](std::string server, std::string key) {
        return [server, key](FakeObs& o) {
            o.reply("GetStreamServiceSettings",
                    answer(bjson::object{{"streamServiceType", "rtmp_common"},
                                         {"streamServiceSettings",
                                          bjson::object{{"server", server}, {"key", key}}}}));
        };
    };
    // The expected write: a custom service with the key and server given and use_auth false.
    auto set = [](const std::string& server, const std::string& key) {
        return R"(SetStreamServiceSettings {"streamServiceSettings":{"key":")" + key +
               R"(","server":")" + server +
               R"(","use_auth":false},"streamServiceType":"rtmp_custom"})";
    };
    // A destination change reads the stream status first and the saved settings second.
    const std::vector<std::string> reads{"GetStreamStatus {}", "GetStreamServiceSettings {}"};
    const std::string youtube(youtube_ingest_endpoint);
    // A new key is written as given; a missing key keeps the stored one for the same server; an
    // empty key for another server, or no saved key, is refused after the reads; a live stream
    // stops the run after the first read.
    const std::vector<Row> rows{
        {"custom with a key",
         {},
         saved("rtmp://old/app", "old"),
         destination(StreamProvider::custom, custom, "k-1"),
         concat({reads, {set(custom, "k-1")}}),
         {}},
        {"youtube keeps the stored key",
         {},
         saved(youtube, "yt-key"),
         destination(StreamProvider::youtube, "ignored", std::nullopt),
         concat({reads, {set(youtube, "yt-key")}}),
         {}},
        {"blank key for another server",
         {},
         saved(youtube, "yt-key"),
         destination(StreamProvider::custom, custom, std::string("")),
         reads,
         "Enter the stream key for this destination."},
        {"nothing saved",
         {},
         {},
         destination(StreamProvider::youtube, "", std::nullopt),
         reads,
         "Enter the stream key for this destination."},
        {"while streaming",
         {},
         [](FakeObs& o) { o.reply("GetStreamStatus", answer(stream_status(true))); },
         destination(StreamProvider::custom, custom, "k"),
         {"GetStreamStatus {}"},
         "Stop streaming before changing the destination."},
        {"refused",
         {},
         [&](FakeObs& o) {
             // Saved settings exist, and the write itself is refused.
             saved(youtube, "yt")(o);
             o.reply("SetStreamServiceSettings", refuse(400, "Invalid settings."));
         },
         destination(StreamProvider::custom, custom, "k"),
         concat({reads, {set(custom, "k")}}),
         "OBS could not save the streaming destination. Check the server and key, then reconnect "
         "if needed."},
        // Only OBS's refusal means that: a lost connection says so.
        {"connection lost",
         {},
         [&](FakeObs& o) {
             saved(youtube, "yt")(o);
             // The fake drops the connection instead of answering the write.
             o.reply("SetStreamServiceSettings", FakeReply{.drop_instead = true});
         },
         destination(StreamProvider::custom, custom, "k"),
         concat({reads, {set(custom, "k")}}),
         "OBS disconnected. Reconnect to continue."},
    };
    for (const auto& row : rows)
        check(row);
}

// Validation runs before the slot is looked at: an invalid command gets its validation message
// even with no session, and only a valid one gets the empty-slot message.
TEST_F(ObsCommandTest, AnEmptySlotIsRefusedAfterValidation) {
    OptionalObsConnection slot;
    auto refused = run(run_obs_command(slot, {C::SetScene{""}}, overlay_url, context()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Choose an OBS scene.");
    auto empty = run(run_obs_command(slot, {C::Status{}}, overlay_url, context()));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Open broadcast controls first.");
}

TEST_F(ObsCommandTest, AValidationFailureDoesNotContactObs) {
    auto& obs = fake();
    OptionalObsConnection slot = connected();
    // A volume of 2.0 fails validation, so no request is sent and the session stays in the slot.
    auto refused = run(run_obs_command(slot, {C::SetVolume{"Mic", 2.0}}, overlay_url, context()));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(obs.requests().empty());
    EXPECT_TRUE(slot.has_value());
}

TEST_F(ObsCommandTest, AMissedDeadlineDropsTheSession) {
    auto& obs = fake();
    OptionalObsConnection slot = connected();
    // StartStream is answered only after 800 ms, later than the short context lets the command
    // wait.
    obs.reply("StartStream", FakeReply{.delay = std::chrono::milliseconds(800)});
    auto late = run(run_obs_command(slot, {C::StartStream{}}, overlay_url, short_context()));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "OBS timed out. Reconnect before sending another command.");
    // A missed deadline empties the slot, so the session is no longer used.
    EXPECT_FALSE(slot.has_value());
    obs.clear_requests();
    // The next command is refused at once without sending any request.
    auto next = run(run_obs_command(slot, {C::Status{}}, overlay_url, context()));
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), "Open broadcast controls first.");
    EXPECT_TRUE(obs.requests().empty());
}

TEST_F(ObsCommandTest, AFolderCheckDoesNotHoldTheDeadline) {
    // The check runs on the blocking pool; a pool kept busy past the deadline
    // must not keep the command waiting.
    auto& obs = fake();
    // The recordings folder is a real writable folder, so only the busy pool can hold the check
    // back.
    TempFolder folder;
    obs.reply("GetRecordDirectory", answer(bjson::object{{"recordDirectory", folder.text()}}));
    OptionalObsConnection slot = connected();
    std::promise<void> release;
    auto released = release.get_future().share();
    // Two tasks block pool_ until release is set, so the folder check has to queue behind them.
    for (int i = 0; i < 2; ++i)
        net::post(pool_, [released] { released.wait(); });
    const auto start = std::chrono::steady_clock::now();
    auto late = run(run_obs_command(slot, {C::StartRecord{}}, overlay_url, short_context()));
    const auto waited = std::chrono::steady_clock::now() - start;
    // Released only after timing the run, so the blocked tasks finish before the test ends.
    release.set_value();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "OBS timed out. Reconnect before sending another command.");
    // The command must give up within 2 s, however long the pool stays busy.
    EXPECT_LT(waited, std::chrono::seconds(2));
    EXPECT_FALSE(slot.has_value());
}

// A dropped connection gives the disconnected message and keeps the session in the slot, unlike a
// timeout, and later commands fail the same way.
TEST_F(ObsCommandTest, ADeadSessionGoesBackAndKeepsFailing) {
    auto& obs = fake();
    OptionalObsConnection slot = connected();
    obs.drop_connections();
    auto first = run(run_obs_command(slot, {C::Status{}}, overlay_url, context()));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "OBS disconnected. Reconnect to continue.");
    EXPECT_TRUE(slot.has_value());
    auto second = run(run_obs_command(slot, {C::Status{}}, overlay_url, context()));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "OBS disconnected. Reconnect to continue.");
}

// Builds the output event text with OBS's output state prefix joined to the given state.
std::string stream_event(std::string_view state, bool active) {
    return output_event("StreamStateChanged", std::string("OBS_WEBSOCKET_OUTPUT_") + state.data(),
                        active);
}
std::string record_event(std::string_view state, bool active) {
    return output_event("RecordStateChanged", std::string("OBS_WEBSOCKET_OUTPUT_") + state.data(),
                        active);
}

// The message a stream that stops right after starting is expected to report.
const std::string stream_failed =
    "Streaming did not start: OBS could not reach the streaming destination. Check the server and "
    "stream key, then try again.";

TEST_F(ObsCommandTest, StartsAndStopsAnswerWithTheStateOBSReportsInItsEvents) {
    using namespace std::chrono_literals;
    // request is the request type that gets `reply`; expected is the whole status the command must
    // return.
    struct Row {
        std::string name;
        std::string request;
        ObsCommand command;
        FakeReply reply;
        ObsStatus expected;
    };
    // OBS reports the output while it changes; its status requests say the
    // old state until the last event is out (`after_events`).
    auto stopped = [](std::string type, bjson::value status) {
        // Replies that take effect only after the events, so a status read afterwards reports the
        // new state.
        return std::map<std::string, FakeReply>{{type, answer(std::move(status))}};
    };
    // A start that ends in STOPPED reports the stream error; a stop and a start that end as
    // expected report their final state with no error.
    const std::vector<Row> rows{
        {"a stream that cannot connect",
         "StartStream",
         {C::StartStream{}},
         FakeReply{
             .events = std::vector{stream_event("STARTING", false), stream_event("STOPPED", false)},
             .event_gap = 200ms},
         ObsStatus{.scene = "Scene", .stream_error = stream_failed, .record_error = std::nullopt}},
        {"a recording that takes a while to finish",
         "StopRecord",
         {C::StopRecord{}},
         FakeReply{
             .events = std::vector{record_event("STOPPING", true), record_event("STOPPED", false)},
             .event_gap = 300ms,
             .after_events = stopped("GetRecordStatus", record_status(false))},
         ObsStatus{.scene = "Scene", .stream_error = std::nullopt, .record_error = std::nullopt}},
        {"a stream that goes live",
         "StartStream",
         {C::StartStream{}},
         FakeReply{
             .events = std::vector{stream_event("STARTING", false), stream_event("STARTED", true)},
             .event_gap = 300ms,
             .after_events = stopped("GetStreamStatus", stream_status(true))},
         ObsStatus{.streaming = true,
                   .scene = "Scene",
                   .stream_error = std::nullopt,
                   .record_error = std::nullopt}},
    };
    for (const auto& row : rows) {
        auto& obs = fake();
        // The recording is reported active only in the stop row, so there is a recording to stop.
        obs.reply("GetRecordStatus", answer(record_status(row.request == "StopRecord")));
        obs.reply(row.request, row.reply);
        // Subscribing to output events lets the command follow the state changes.
        OptionalObsConnection slot = connected("", ObsEvents::outputs);
        ASSERT_TRUE(slot) << row.name;
        auto status = run(run_obs_command(slot, row.command, overlay_url, context()));
        ASSERT_TRUE(status) << row.name << ": " << status.error();
        EXPECT_EQ(*status, row.expected) << row.name;
        // The JSON texts are compared as well, so the status also serializes identically.
        EXPECT_EQ(json::to_json(*status), json::to_json(row.expected)) << row.name;
    }
}

TEST_F(ObsCommandTest, AStartStillOnItsWayShowsAndItsFailureComesWithALaterStatus) {
    using namespace std::chrono_literals;
    auto& obs = fake();
    // The STOPPED event comes 2 s after STARTING, well after the command returns.
    obs.reply("StartStream", FakeReply{.events = std::vector{stream_event("STARTING", false),
                                                             stream_event("STOPPED", false)},
                                       .event_gap = 2s});
    OptionalObsConnection slot = connected("", ObsEvents::outputs);
    ObsContext quick = context();
    // A 100 ms settle time makes the command return while the stream is still starting.
    quick.limits.output_settle = 100ms;
    auto started = run(run_obs_command(slot, {C::StartStream{}}, overlay_url, quick));
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->stream_phase, OutputPhase::starting);
    EXPECT_EQ(
        json::to_json(*started),
        R"({"connected":true,"streaming":false,"recording":false,"scene":"Scene",)"
        R"("stream_phase":"starting","record_phase":null,"stream_error":null,"record_error":null})");
    // The failure comes some 2 s after the start; a later status shows it.
    Result<ObsStatus> later = Error{"no status read"};
    // Polls up to 100 times, 100 ms apart, until the error from the late STOPPED event appears.
    for (int i = 0; i < 100; ++i) {
        later = run(run_obs_command(slot, {C::Status{}}, overlay_url, quick));
        ASSERT_TRUE(later) << later.error();
        if (later->stream_error)
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(later->stream_phase, OutputPhase::idle);
    EXPECT_EQ(later->stream_error, stream_failed);
    // The next start clears it.
    obs.reply("StartStream", answer(nullptr));
    // This start is answered at once with no events and clears the earlier stream error.
    auto again = run(run_obs_command(slot, {C::StartStream{}}, overlay_url, quick));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->stream_error, std::nullopt);
}

TEST_F(ObsCommandTest, AFailedStartIsForgottenOnceTheOtherOutputChanges) {
    const std::string record_failed =
        "Recording did not start. Check the recordings folder and free disk space, then try again.";
    // A start answered with STARTING then STOPPED, for either the stream or the recording.
    auto failing = [](std::string_view events_of) {
        auto event = events_of == "stream" ? stream_event : record_event;
        return FakeReply{.events = std::vector{event("STARTING", false), event("STOPPED", false)}};
    };
    struct Row {
        std::string name;
        ObsCommand failed_start;
        FakeReply failure;
        std::vector<ObsCommand> then;
        std::optional<std::string> stream_error;
        std::optional<std::string> record_error;
    };
    // A start of the other output clears the failed output's error, while status reads alone keep
    // it.
    const std::vector<Row> rows{
        {"a failed stream, then a recording started and stopped",
         {C::StartStream{}},
         failing("stream"),
         {{C::StartRecord{}}, {C::StopRecord{}}},
         std::nullopt,
         std::nullopt},
        {"a failed stream, then a recording started",
         {C::StartStream{}},
         failing("stream"),
         {{C::StartRecord{}}},
         std::nullopt,
         std::nullopt},
        {"a failed recording, then a stream started",
         {C::StartRecord{}},
         failing("record"),
         {{C::StartStream{}}},
         std::nullopt,
         std::nullopt},
        {"a failed stream, then only status reads",
         {C::StartStream{}},
         failing("stream"),
         {{C::Status{}}, {C::Status{}}},
         stream_failed,
         std::nullopt},
        {"a failed recording, then only status reads",
         {C::StartRecord{}},
         failing("record"),
         {{C::Status{}}},
         std::nullopt,
         record_failed},
    };
    TempFolder folder;
    for (const auto& row : rows) {
        auto& obs = fake();
        // The recordings folder is the writable temporary one, so StartRecord gets past the folder
        // check.
        obs.reply("GetRecordDirectory", answer(bjson::object{{"recordDirectory", folder.text()}}));
        // Chooses which request gets the failing reply and which error to expect.
        const bool stream_fails = std::holds_alternative<C::StartStream>(row.failed_start.kind);
        obs.reply(stream_fails ? "StartStream" : "StartRecord", row.failure);
        OptionalObsConnection slot = connected("", ObsEvents::outputs);
        ASSERT_TRUE(slot) << row.name;
        // A failed start still succeeds as a command; the failure shows as an error in the
        // returned status.
        auto failed = run(run_obs_command(slot, row.failed_start, overlay_url, context()));
        ASSERT_TRUE(failed) << row.name << ": " << failed.error();
        EXPECT_EQ(stream_fails ? failed->stream_error : failed->record_error,
                  stream_fails ? stream_failed : record_failed)
            << row.name;
        // The outputs' own requests from here on start or stop at once.
        obs.reply("StartStream", answer(nullptr));
        // From here the starts answer at once with no events, so the following commands change the
        // outputs immediately.
        obs.reply("StartRecord", answer(nullptr));
        std::optional<ObsStatus> last;
        for (const auto& command : row.then) {
            auto status = run(run_obs_command(slot, command, overlay_url, context()));
            ASSERT_TRUE(status) << row.name << ": " << status.error();
            last = *status;
        }
        // Every row lists at least one following command, so a status is always kept to compare.
        ASSERT_TRUE(last) << row.name;
        EXPECT_EQ(last->stream_error, row.stream_error) << row.name;
        EXPECT_EQ(last->record_error, row.record_error) << row.name;
    }
}

}  // namespace
}  // namespace veltrano::testing
