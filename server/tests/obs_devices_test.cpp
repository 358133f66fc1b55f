// Device lists, the microphone, active outputs and the virtual camera.

#include "obs/obs_devices.hpp"

#include "obs/obs_json.hpp"
#include "obs_test_support.hpp"
#include "obs_world.hpp"

namespace veltrano::testing {
namespace {

// parse_camera_items is expected to drop the virtual camera under any case, with ASCII and Unicode
// spaces trimmed and a trailing " (bus)" group ignored, but to keep names that only start with it,
// such as "OBS Virtual Camera 2". It also drops items with an empty value, items that are
// disabled, items with no itemEnabled, items whose name is not a string, and entries that are not
// objects. The "Capture" entry is expected to be left out as well, so the filter looks at the
// value as well as the name.
TEST(PropertyItems, CamerasLeaveOutTheVirtualCameraAndEmptyValues) {
    bjson::array items{
        item("HD Webcam", "dev-1"),
        item("  OBS Virtual Camera  ", "some-id"),
        item("Capture", "@device_pnp_{A3FCE0F5-3493-419F-958A-ABA1250EC20B}"),
        item("OBS Virtual Camera 2", "other"),
        item("obs virtual camera", "x"),
        item("\xC2\xA0OBS Virtual Camera\xE3\x80\x80", "y"),  // no-break and ideographic spaces
        // The video4linux input names devices "card (bus)".
        item("OBS Virtual Camera (platform:v4l2loopback-000)", "/dev/video9"),
        item(" obs virtual camera  (platform:v4l2loopback-001)", "/dev/video10"),
        item("OBS Virtual Camera 2 (platform:v4l2loopback-002)", "/dev/video11"),
        item("Cam (HD) (usb-0000:00:14.0-1)", "/dev/video0"),
        item("No value", ""),
        item("Disabled", "dev-3", false),
        bjson::object{{"itemName", "No flag"}, {"itemValue", "dev-4"}},
        bjson::object{{"itemName", 5}, {"itemValue", "dev-5"}, {"itemEnabled", true}},
        bjson::value("not an object"),
    };
    // The kept entries come back in their input order.
    EXPECT_EQ(parse_camera_items(items),
              (std::vector<DeviceChoice>{
                  {"HD Webcam", "dev-1"},
                  {"OBS Virtual Camera 2", "other"},
                  {"OBS Virtual Camera 2 (platform:v4l2loopback-002)", "/dev/video11"},
                  {"Cam (HD) (usb-0000:00:14.0-1)", "/dev/video0"}}));
}

// Unlike the camera list, parse_property_items keeps an enabled item whose name and value are both
// empty. It still drops the disabled item and the item whose itemValue is not a string.
TEST(PropertyItems, MicrophonesKeepEmptyTexts) {
    bjson::array items{item("Default", "default"), item("", ""), item("Off", "off", false),
                       bjson::object{{"itemName", "n"}, {"itemValue", 1}, {"itemEnabled", true}}};
    EXPECT_EQ(parse_property_items(items),
              (std::vector<DeviceChoice>{{"Default", "default"}, {"", ""}}));
}

// Resolution values are packed as width << 16 | height, and each label is built from that value
// rather than from itemName, so 1920x1080 packs to 125830200 and 0x7FFFFFFF reads as 32767x65535.
// The expected result drops duplicates, disabled items, values with a zero width or height, values
// that are not integers, values that are zero or negative, and values beyond 31 bits.
TEST(PropertyItems, ResolutionsAreDistinctPackedSizes) {
    // Builds an enabled item with any value and a placeholder name, so the expected labels can
    // only come from the packed value.
    auto valued = [](bjson::value value) {
        return bjson::object{
            {"itemName", "?"}, {"itemValue", std::move(value)}, {"itemEnabled", true}};
    };
    bjson::array items{
        valued(-1),  // OBS's "Leave Unchanged": the device's own size
        size_item(1920, 1080),
        size_item(1920, 1080),
        size_item(800, 600, false),
        valued(720),         // no width
        valued(1280 << 16),  // no height
        valued("1280x720"),  // the text form is not OBS's value
        valued(83886800.0),  // nor is a fraction
        valued(0),
        valued(-83886800),
        valued(std::int64_t{1} << 31),  // beyond OBS's C int
        valued(std::uint64_t{1} << 63),
        size_item(640, 480),
        valued(0x7FFFFFFF),
        bjson::value("not an object"),
    };
    EXPECT_EQ(parse_resolution_items(items),
              (std::vector<CameraResolution>{{"1920x1080", (1920 << 16) | 1080},
                                             {"640x480", (640 << 16) | 480},
                                             {"32767x65535", 0x7FFFFFFF}}));
}

// The device tests run on the shared OBS fixture, which provides fake(), connected(), run() and
// the limits.
class ObsDevicesTest : public ObsTest {};

// A propertyItems field that is not an array fails all three lists, and each list gives its own
// message. GetSpecialInputs names a microphone input so that microphone_state goes on to ask for
// the list.
TEST_F(ObsDevicesTest, ListsFailOnAnInvalidList) {
    auto& obs = fake();
    // This standing reply answers the property-items request of every list in the test.
    obs.reply("GetInputPropertiesListPropertyItems",
              answer(bjson::object{{"propertyItems", "nope"}}));
    obs.reply("GetSpecialInputs", answer(bjson::object{{"mic1", "Mic/Aux"}}));
    OptionalObsConnection slot = connected();
    auto cameras = on_session(*slot, camera_devices(*slot));
    ASSERT_FALSE(cameras);
    EXPECT_EQ(cameras.error(), "OBS returned an invalid camera list.");
    auto resolutions = on_session(*slot, camera_resolutions(*slot));
    ASSERT_FALSE(resolutions);
    EXPECT_EQ(resolutions.error(), "OBS returned an invalid resolution list.");
    auto microphones = on_session(*slot, microphone_state(*slot));
    ASSERT_FALSE(microphones);
    EXPECT_EQ(microphones.error(), "OBS returned an invalid microphone list.");
}

TEST_F(ObsDevicesTest, MicrophoneState) {
    auto& obs = fake();
    OptionalObsConnection slot = connected();
    // No microphone input: one request only.
    obs.reply("GetSpecialInputs", answer(bjson::object{{"mic1", nullptr}}));
    auto none = on_session(*slot, microphone_state(*slot));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, MicrophoneState{});
    // Requests are recorded as the request type followed by its JSON data, here empty.
    EXPECT_EQ(obs.requests(), std::vector<std::string>{"GetSpecialInputs {}"});
    // Settings without a device id read as "default".
    obs.reply("GetSpecialInputs", answer(bjson::object{{"mic1", "Mic/Aux"}}));
    // The input settings carry no device id, so the state is expected to report the device as
    // "default".
    obs.reply("GetInputSettings", answer(bjson::object{{"inputSettings", bjson::object{}}}));
    script_property_items(obs, bjson::array{item("USB", "usb-1")});
    auto state = on_session(*slot, microphone_state(*slot));
    ASSERT_TRUE(state) << state.error();
    // The expected state holds the choices, the device id read as "default" and the name of the
    // microphone input.
    EXPECT_EQ(*state, (MicrophoneState{{{"USB", "usb-1"}}, "default", std::string("Mic/Aux")}));
}

// Each row scripts the status replies and gives either the stop requests, in order, or the
// expected error. Status requests left unscripted get the fake's default answer, which the
// "nothing active" row shows reads as inactive.
TEST_F(ObsDevicesTest, OutputsToStop) {
    struct Row {
        std::string name;
        std::map<std::string, FakeReply> replies;
        std::optional<std::vector<std::string>> stops;
        std::string error;
    };
    auto active = [](bool on) { return answer(bjson::object{{"outputActive", on}}); };
    // The stop order is stream, record, replay buffer, then virtual camera. A 604 on the replay
    // buffer means there is nothing to stop there, but a 604 on the stream makes the output state
    // unverifiable.
    const std::vector<Row> rows{
        {"nothing active",
         {{"GetReplayBufferStatus", active(false)}, {"GetVirtualCamStatus", active(false)}},
         std::vector<std::string>{},
         ""},
        {"all active",
         {{"GetStreamStatus", answer(stream_status(true))},
          {"GetRecordStatus", answer(record_status(true))},
          {"GetReplayBufferStatus", active(true)},
          {"GetVirtualCamStatus", active(true)}},
         std::vector<std::string>{"StopStream", "StopRecord", "StopReplayBuffer", "StopVirtualCam"},
         ""},
        {"no replay buffer, camera on",
         {{"GetReplayBufferStatus", refuse(604)}, {"GetVirtualCamStatus", active(true)}},
         std::vector<std::string>{"StopVirtualCam"},
         ""},
        {"604 on the stream",
         {{"GetStreamStatus", refuse(604)}},
         std::nullopt,
         "Cannot verify OBS output state. Reconnect and try closing again."},
        {"missing outputActive",
         {{"GetRecordStatus", answer(bjson::object{})}},
         std::nullopt,
         "OBS returned invalid output state."},
    };
    // Each row calls fake() and connects again before scripting, so one row's replies are not seen
    // by the next.
    for (const auto& row : rows) {
        auto& obs = fake();
        OptionalObsConnection slot = connected();
        ASSERT_TRUE(slot);
        for (const auto& [type, reply] : row.replies)
            obs.reply(type, reply);
        auto stops = on_session(*slot, obs_outputs_to_stop(*slot));
        if (row.stops) {
            ASSERT_TRUE(stops) << row.name << ": " << stops.error();
            EXPECT_EQ(*stops, *row.stops) << row.name;
        } else {
            ASSERT_FALSE(stops) << row.name;
            EXPECT_EQ(stops.error(), row.error) << row.name;
        }
    }
}

TEST_F(ObsDevicesTest, CloseOutputsAndWait) {
    auto off = answer(bjson::object{{"outputActive", false}});
    auto on = answer(bjson::object{{"outputActive", true}});
    // These are the four status requests of one pass, in the order they are sent.
    const std::vector<std::string> pass{"GetStreamStatus {}", "GetRecordStatus {}",
                                        "GetReplayBufferStatus {}", "GetVirtualCamStatus {}"};
    {
        // Nothing active: one pass after the connect.
        auto& obs = fake();
        obs.reply("GetReplayBufferStatus", refuse(604));
        obs.reply("GetVirtualCamStatus", off);
        // The arguments are the password, the port, whether outputs may be stopped, and the
        // limits.
        auto closed = run(obs_close_outputs_and_wait("", obs.port(), true, limits()));
        ASSERT_TRUE(closed) << closed.error();
        EXPECT_TRUE(*closed);
        auto sent = obs.requests();
        // Only the last four requests are compared, since the connect sends its own requests
        // first. A single pass with no stop between shows that nothing was found active.
        EXPECT_EQ(std::vector<std::string>(sent.end() - 4, sent.end()), pass);
        // OBS may be asked to quit next: the session ended with a close handshake.
        EXPECT_EQ(obs.client_closes(1), std::vector<int>{1000});
    }
    {
        // Only the camera on, stopping not allowed: false, nothing stopped.
        auto& obs = fake();
        obs.reply("GetReplayBufferStatus", refuse(604));
        obs.reply("GetVirtualCamStatus", on);
        // With stopping not allowed, an active output gives a successful false instead of a stop.
        auto kept = run(obs_close_outputs_and_wait("", obs.port(), false, limits()));
        ASSERT_TRUE(kept) << kept.error();
        EXPECT_FALSE(*kept);
        // The check covers every request type the fake recorded, so no Stop request of any kind
        // may have been sent.
        for (const auto& type : obs.types())
            EXPECT_FALSE(type.starts_with("Stop")) << type;
    }
    {
        // A recording that takes a few passes to finish.
        auto& obs = fake();
        obs.reply("GetReplayBufferStatus", refuse(604));
        obs.reply("GetVirtualCamStatus", off);
        obs.reply("GetRecordStatus", answer(record_status(false)));
        // Status of the connect, then three passes finding it active.
        for (int i = 0; i < 4; ++i)
            obs.reply_once("GetRecordStatus", answer(record_status(true)));
        auto closed = run(obs_close_outputs_and_wait("", obs.port(), true, limits()));
        ASSERT_TRUE(closed) << closed.error();
        EXPECT_TRUE(*closed);
        const auto types = obs.types();
        // StopRecord is sent only once, even though the record stays active over several passes.
        // GetVirtualCamStatus is expected four times in all.
        EXPECT_EQ(std::count(types.begin(), types.end(), "StopRecord"), 1);
        EXPECT_EQ(std::count(types.begin(), types.end(), "GetVirtualCamStatus"), 4);
    }
    {
        // Never finishing: the deadline's message. Only the outputs' wait
        // is short; the connect before it has its usual time.
        auto& obs = fake();
        obs.reply("GetReplayBufferStatus", refuse(604));
        obs.reply("GetVirtualCamStatus", off);
        obs.reply("GetRecordStatus", answer(record_status(true)));
        ObsLimits short_wait = limits();
        // Only outputs_deadline is shortened, so the connect keeps the normal limits.
        short_wait.outputs_deadline = std::chrono::milliseconds(300);
        auto late = run(obs_close_outputs_and_wait("", obs.port(), true, short_wait));
        ASSERT_FALSE(late);
        EXPECT_EQ(late.error(),
                  "OBS is still finishing its outputs. Wait, then try closing again.");
    }
    {
        // A refused stop ends it with OBS's message.
        auto& obs = fake();
        obs.reply("GetReplayBufferStatus", refuse(604));
        obs.reply("GetVirtualCamStatus", on);
        // The refusal's comment is passed on with an "OBS: " prefix, and the wait ends there.
        obs.reply("StopVirtualCam", refuse(501, "Virtual camera busy."));
        auto refused = run(obs_close_outputs_and_wait("", obs.port(), true, limits()));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "OBS: Virtual camera busy.");
    }
    {
        // A fake that expects a different password makes the connection fail, and that message is
        // passed through unchanged.
        auto& obs = fake({.password = "right"});
        auto wrong = run(obs_close_outputs_and_wait("wrong", obs.port(), true, limits()));
        ASSERT_FALSE(wrong);
        EXPECT_EQ(
            wrong.error(),
            "The broadcast engine rejected the connection. Reopen broadcast controls and retry.");
    }
}

TEST_F(ObsDevicesTest, StopVirtualCamera) {
    auto off = answer(bjson::object{{"outputActive", false}});
    auto on = answer(bjson::object{{"outputActive", true}});
    // An empty slot fails at once, before any request is sent.
    OptionalObsConnection empty;
    auto disconnected = run(obs_stop_virtual_camera(empty, limits()));
    ASSERT_FALSE(disconnected);
    EXPECT_EQ(disconnected.error(), "OBS is disconnected.");

    auto& obs = fake();
    OptionalObsConnection slot = connected();
    obs.reply("GetVirtualCamStatus", off);
    ASSERT_TRUE(run(obs_stop_virtual_camera(slot, limits())));
    // When the camera is already off, two status requests are sent and StopVirtualCam is not.
    EXPECT_EQ(obs.requests(),
              (std::vector<std::string>{"GetVirtualCamStatus {}", "GetVirtualCamStatus {}"}));

    obs.clear_requests();
    // Two one-shot "on" answers come before the standing "off", so the stop is sent after the
    // first status and the polling ends once the camera reads off.
    obs.reply_once("GetVirtualCamStatus", on);
    obs.reply_once("GetVirtualCamStatus", on);
    ASSERT_TRUE(run(obs_stop_virtual_camera(slot, limits())));
    EXPECT_EQ(obs.requests(),
              (std::vector<std::string>{"GetVirtualCamStatus {}", "StopVirtualCam {}",
                                        "GetVirtualCamStatus {}", "GetVirtualCamStatus {}"}));

    // Still on after the deadline; the session stays.
    obs.reply("GetVirtualCamStatus", on);
    // short_limits lets the poll time out while the camera still reads on. The slot keeps its
    // connection, so a later call on the same session succeeds once the camera reads off.
    auto late = run(obs_stop_virtual_camera(slot, short_limits()));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "Live preview is still stopping.");
    ASSERT_TRUE(slot.has_value());
    obs.reply("GetVirtualCamStatus", off);
    EXPECT_TRUE(run(obs_stop_virtual_camera(slot, limits())));
}

TEST_F(ObsDevicesTest, StopVirtualCameraReconnectsOnce) {
    auto& obs = fake();
    obs.reply("GetVirtualCamStatus", answer(bjson::object{{"outputActive", false}}));
    // The session holds the connection together with the password and the port, which are needed
    // to connect again.
    VirtualCameraSession session{connected(), "", obs.port()};
    obs.drop_connections();
    const int before = obs.connections();
    auto stopped = run(obs_stop_virtual_camera_with_retry(session, limits()));
    ASSERT_TRUE(stopped) << stopped.error();
    // After the fake drops its connections, exactly one new connection is made and it replaces the
    // session's connection.
    EXPECT_EQ(obs.connections(), before + 1);
    EXPECT_TRUE(session.connection.has_value());
}

// The virtual-camera requests a start sent, in order.
std::vector<std::string> camera_requests(const FakeObs& obs) {
    // Filters the recorded request types to those that contain "VirtualCam", keeping their order.
    std::vector<std::string> out;
    for (const auto& type : obs.types()) {
        if (type.find("VirtualCam") != std::string::npos)
            out.push_back(type);
    }
    return out;
}

TEST_F(ObsDevicesTest, StartVirtualCamera) {
    using Replies = std::vector<std::pair<std::string, FakeReply>>;  // answered once each, in order
    struct Row {
        std::string name;
        Replies replies;
        std::string error;  // empty: started
        std::vector<std::string> requests;
    };
    // Builds a status answer whose outputActive holds any JSON value, so the rows can also send
    // text or leave out the flag.
    auto cam = [](bjson::value data) { return answer(bjson::object{{"outputActive", data}}); };
    // A 2000 ms delay is longer than the 1500 ms start limit set below, so the answer arrives too
    // late.
    auto late = [](FakeReply reply) {
        reply.delay = std::chrono::milliseconds(2000);
        return reply;
    };
    // Replaces the whole requestStatus, so the rows can send malformed result and code fields.
    auto status = [](bjson::value value) {
        FakeReply reply;
        reply.status = std::move(value);
        return reply;
    };
    const std::string in_use =
        "The OBS virtual camera is already in use. Still preview is available.";
    const std::string unchecked = "Cannot check the live-preview output.";
    const std::string get = "GetVirtualCamStatus";
    // A 604 code counts only as a whole number, and it means setup is required even when result is
    // true. Other malformed statuses, and refusals other than 604, mean the output cannot be
    // checked. An outputActive that is missing or is text is treated as in use, like a camera that
    // is already running, and in those cases the camera is left alone.
    const std::vector<Row> rows{
        {"active on the third poll",
         {{get, cam(false)}, {get, cam(false)}, {get, cam(false)}, {get, cam(true)}},
         "",
         {get, "StartVirtualCam", get, get, get}},
        {"no virtual camera (604)",
         {{get, refuse(604)}},
         std::string(virtual_camera_setup_required),
         {get}},
        {"604 with result true",
         {{get, status(bjson::object{{"result", true}, {"code", 604}})}},
         std::string(virtual_camera_setup_required),
         {get}},
        {"604 written as a fraction",
         {{get, status(bjson::object{{"result", false}, {"code", 604.0}})}},
         unchecked,
         {get}},
        {"result missing", {{get, status(bjson::object{{"code", 100}})}}, unchecked, {get}},
        {"result as text",
         {{get, status(bjson::object{{"result", "true"}, {"code", 100}})}},
         unchecked,
         {get}},
        {"no requestStatus", {{get, status(nullptr)}}, unchecked, {get}},
        {"refused", {{get, refuse(500, "Busy.")}}, unchecked, {get}},
        {"outputActive missing", {{get, answer(bjson::object{})}}, in_use, {get}},
        {"outputActive as text", {{get, cam("false")}}, in_use, {get}},
        {"already running: left running", {{get, cam(true)}}, in_use, {get}},
        {"start refused: stopped again",
         {{get, cam(false)}, {"StartVirtualCam", refuse(500, "Output failed.")}},
         "OBS: Output failed.",
         {get, "StartVirtualCam", get, get}},
        {"poll refused: stopped again",
         {{get, cam(false)}, {get, refuse(501, "Gone.")}, {get, cam(true)}},
         "OBS: Gone.",
         {get, "StartVirtualCam", get, get, "StopVirtualCam", get}},
        {"not active in time: stopped again",
         {{get, cam(false)}, {get, late(cam(false))}, {get, cam(true)}},
         std::string(virtual_camera_late),
         {get, "StartVirtualCam", get, get, "StopVirtualCam", get}},
        {"first status too late: nothing stopped",
         {{get, late(cam(false))}},
         std::string(virtual_camera_late),
         {get}},
    };
    // Room for the start's round trips on a slow machine, and well short of
    // a late answer's delay.
    ObsLimits short_start = limits();
    // The start limit is the only one changed here; the other limits keep their normal values.
    short_start.virtual_camera_start = std::chrono::milliseconds(1500);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto& obs = fake({.password = "secret"});
        // This standing answer is used once the scripted one-shot answers run out. It is what the
        // stop request at the end of the row relies on.
        obs.reply(get, cam(false));  // after the scripted answers
        for (const auto& [type, reply] : row.replies)
            obs.reply_once(type, reply);
        // A successful start returns a session holding the password, the port and a live
        // connection.
        auto started = run(obs_start_virtual_camera("secret", obs.port(), short_start));
        EXPECT_EQ(camera_requests(obs), row.requests);
        if (row.error.empty()) {
            ASSERT_TRUE(started) << started.error();
            EXPECT_EQ(started->password, "secret");
            EXPECT_EQ(started->port, obs.port());
            ASSERT_TRUE(started->connection.has_value());
            // The session stays usable for the stop.
            EXPECT_TRUE(run(obs_stop_virtual_camera(started->connection, limits())));
        } else {
            ASSERT_FALSE(started);
            EXPECT_EQ(started.error(), row.error);
            // Its session ended with a close handshake, not a cut connection.
            EXPECT_EQ(obs.client_closes(1), std::vector<int>{1000});
        }
    }
}

TEST_F(ObsDevicesTest, StartVirtualCameraPassesConnectionFailuresOn) {
    auto& obs = fake({.password = "secret"});
    // A rejected connection fails before any virtual-camera request is sent.
    auto wrong = run(obs_start_virtual_camera("other", obs.port(), limits()));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(),
              "The broadcast engine rejected the connection. Reopen broadcast controls and retry.");
    EXPECT_TRUE(camera_requests(obs).empty());

    // OBS gone between the connection and the first request.
    obs.reply_once("GetVirtualCamStatus", [] {
        FakeReply reply;
        reply.drop_instead = true;
        return reply;
    }());
    auto dropped = run(obs_start_virtual_camera("secret", obs.port(), limits()));
    ASSERT_FALSE(dropped);
    EXPECT_FALSE(dropped.error().empty());
    // The dropped request is sent only once: the start does not retry it and sends nothing after
    // it.
    EXPECT_EQ(camera_requests(obs), std::vector<std::string>{"GetVirtualCamStatus"});
}

}  // namespace
}  // namespace veltrano::testing
