// The live preview against the obs-websocket test double and a virtual
// camera of our own: start, frames, stops, the idle watchdog (on a clock the
// tests move) and the one-time setup with a registrar of the tests' own.

#include "preview.hpp"

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "expected.hpp"
#include "fake_video_devices.hpp"
#include "loopback_stand_in.hpp"
#include "obs_fake.hpp"
#include "temp_folder.hpp"
#include "virtual_camera_writer.hpp"

namespace veltrano {
namespace {

using namespace std::chrono_literals;
using preview::test_support::VirtualCameraWriter;
using testing::answer;
using testing::FakeObs;
using testing::FakeReply;
using testing::refuse;

// An error starting with this text means the start needs the one-time setup; the 604 row in
// OBSRefusalsLeaveNoSession checks only this prefix.
constexpr std::string_view setup_prefix = "SETUP_REQUIRED:";
constexpr std::string_view stopped = "Live preview has stopped.";

// An answer to GetVirtualCamStatus with the camera on or off.
FakeReply camera(bool active) {
    return answer(bjson::object{{"outputActive", active}});
}

// Lower-case hex of the SHA-256 digest, through OpenSSL's EVP_Digest. The manifest carries this
// form, and the upper-case row of InstallsTheVirtualCamera shows that no other case is accepted.
std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        constexpr char digits[] = "0123456789abcdef";
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

// 36 characters with hyphens at 8, 13, 18 and 23 and lower-case hex elsewhere. The version digit
// at 14 must be 4 and the variant digit at 19 one of 8, 9, a or b, so
// 00000000-0000-4000-8000-000000000000 passes.
bool is_uuid_v4(const std::string& id) {
    if (id.size() != 36)
        return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = id[i];
        if (hyphen != (c == '-'))
            return false;
        if (!hyphen && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return id[14] == '4' && (id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b');
}

// Two threads run `io_`, and the work guard keeps it from running out of work between requests. A
// fake OBS answers with a password, and the bundled component is laid out in the runtime folder
// with a manifest carrying its digest. The services are closures that record what they were asked,
// and `preview_` is built on a runtime whose clock the tests move.
class PreviewTest : public ::testing::Test {
  protected:
    PreviewTest() : work_(net::make_work_guard(io_)) {
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this] { io_.run(); });
        obs_ = std::make_unique<FakeObs>(io_, FakeObs::Options{.password = "secret"});
        // An idle OBS whose camera turns on when asked.
        obs_->reply("GetVirtualCamStatus", camera(false));
        obs_->reply("GetStreamStatus", answer(testing::stream_status(false)));
        obs_->reply("GetRecordStatus", answer(testing::record_status(false)));
        // The replay buffer answers with a refusal, so the output checks see that request refused.
        obs_->reply("GetReplayBufferStatus", refuse(604));

        // A master copy beside the folder's layout; InstallsTheVirtualCamera copies it back into
        // place for each row after a row has altered it.
        std::ofstream(folder_ / "component", std::ios::binary) << component_;
        std::filesystem::create_directories(
            (folder_.path() / preview_component_path).parent_path());
        std::filesystem::copy_file(folder_ / "component", folder_.path() / preview_component_path);

        services_.launcher = &launcher_;
        services_.closing = &closing_;
        services_.runtime_dir = [this] { return Result<std::filesystem::path>(folder_.path()); };
        services_.read_connection =
            [this](const std::filesystem::path& folder) -> Result<ManagedObsLogin> {
            EXPECT_EQ(folder, folder_.path());
            return ManagedObsLogin{"secret", obs_->port()};
        };
        // Counts each request to close the managed OBS and answers with whatever the test set.
        services_.stop_managed_obs = [this]() -> Result<bool> {
            ++obs_closes_;
            return close_answer_;
        };
        services_.manifest = [this] { return manifest_; };
        // Records the module path it was handed, then answers as the current `registration_` says.
        services_.registrar = [this](const std::filesystem::path& module) {
            registered_.push_back(module);
            return registration_();
        };
        preview_ = std::make_shared<PreviewState>(runtime());
    }

    // Teardown runs from the preview outwards. The state goes first, so that watchdog work on the
    // pool finds none. The fake OBS, built on `io_`, goes before the io threads are stopped and
    // joined.
    ~PreviewTest() override {
        preview_.reset();
        pool_.join();  // watchdog checks in flight end; later ones find no state
        obs_.reset();
        work_.reset();
        io_.stop();
        for (auto& thread : threads_)
            thread.join();
    }

    // Short limits keep a failing start or stop from holding a test for long.
    PreviewRuntime runtime() {
        ObsLimits limits;
        limits.deadline = 3s;
        limits.ready_retry = 20ms;
        limits.outputs_deadline = 2s;
        limits.outputs_poll = 10ms;
        limits.virtual_camera_deadline = 500ms;
        limits.virtual_camera_poll = 10ms;
        limits.virtual_camera_start = 1s;
        // Work the preview spawns, such as watchdog checks, runs on the fixture's own pool, which
        // the destructor joins.
        return PreviewRuntime{
            .obs = io_.get_executor(),
            .spawn = [this](std::function<void()> work) { net::post(pool_, std::move(work)); },
            .limits = limits,
            // Long enough never to come by itself: the tests run the checks.
            .watchdog_tick = 1h,
            .idle_limit = 4s,
            .now =
                [this] {
                    // The clock is whatever `clock_ns_` holds, so only `advance` moves it.
                    return std::chrono::steady_clock::time_point(
                        std::chrono::nanoseconds(clock_ns_.load()));
                },
            .section = section_,
            .video_devices = {},
        };
    }

    // Takes negative steps too; WatchdogKeepsASessionThatAsksForFrames moves the clock back.
    void advance(std::chrono::nanoseconds by) { clock_ns_ += by.count(); }

    // A start whose camera reports active at the first poll; afterwards the
    // camera reads as off, so a stop needs no "StopVirtualCam".
    Result<std::string> start() {
        // Queued replies are used before the standing one. The first status says off, so the start
        // sends StartVirtualCam, and the second says on, so the start's poll ends. Later statuses
        // fall back to the standing off.
        obs_->reply_once("GetVirtualCamStatus", camera(false));
        obs_->reply_once("GetVirtualCamStatus", camera(true));
        return start_raw();
    }
    Result<std::string> start_raw() { return start_live_preview(preview_, services_); }

    // The virtual-camera requests since the last clear.
    std::vector<std::string> camera_requests() const {
        std::vector<std::string> out;
        for (const auto& type : obs_->types()) {
            if (type.find("VirtualCam") != std::string::npos)
                out.push_back(type);
        }
        return out;
    }

    // Reads the session under the state's mutex, as the preview's own threads also reach it.
    bool open_session(const std::string& id) {
        std::lock_guard lock(preview_->mutex);
        return preview_->session && preview_->session->id == id;
    }

    net::io_context io_;
    net::executor_work_guard<net::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    net::thread_pool pool_{2};
    std::unique_ptr<FakeObs> obs_;
    // Starts at 1000 hours, so stepping back 10 s still leaves a positive time point.
    std::atomic<std::int64_t> clock_ns_{std::chrono::nanoseconds(1000h).count()};
    // The process id and test name keep concurrent runs and separate tests from sharing a section.
    std::string section_ = "/veltrano-preview-test-" + std::to_string(::getpid()) + "-" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    test_support::TempFolder folder_{"veltrano-preview-test"};
    std::string component_ = "virtual camera component\n";
    std::string manifest_ = "{\n  \"version\": \"29.0.2\",\n  \"previewComponentSha256\": \"" +
                            sha256_hex(component_) + "\"\n}\n";
    ManagedObsLock launcher_;
    Closing closing_;
    PreviewServices services_;
    // Each InstallsTheVirtualCamera row sets this back to a successful registration.
    std::function<RegistrationResult()> registration_ = [] {
        return RegistrationResult::registered;
    };
    std::vector<std::filesystem::path> registered_;
    Result<bool> close_answer_ = true;
    int obs_closes_ = 0;
    Preview preview_;
};

TEST_F(PreviewTest, StartsServesFramesAndStops) {
    obs_->reply_once("GetVirtualCamStatus", camera(false));
    obs_->reply_once("GetVirtualCamStatus", camera(true));
    const auto id = start_raw();
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(is_uuid_v4(*id)) << *id;
    EXPECT_EQ(camera_requests(), (std::vector<std::string>{"GetVirtualCamStatus", "StartVirtualCam",
                                                           "GetVirtualCamStatus"}));
    // One identify for the whole start shows a single authenticated connection.
    EXPECT_EQ(obs_->identifies().size(), 1u);

    // OBS has not published a frame yet: an empty answer, no error.
    auto frame = live_preview_frame(*preview_, *id);
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_TRUE(frame->empty());

    VirtualCameraWriter writer(1280, 720, section_);
    writer.fill(0, {235, 128, 128});
    frame = live_preview_frame(*preview_, *id);
    ASSERT_TRUE(frame) << frame.error();
    // 1280 x 720 scales to 640 x 360. Byte 12 is the first pixel's red channel, 255 for the white
    // fill.
    ASSERT_EQ(frame->size(), 12u + 640 * 360 * 4);
    EXPECT_EQ(static_cast<std::uint8_t>((*frame)[12]), 255);

    // Another id reads nothing and stops nothing.
    const std::string other = "00000000-0000-4000-8000-000000000000";
    frame = live_preview_frame(*preview_, other);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error(), stopped);
    obs_->clear_requests();
    EXPECT_TRUE(stop_live_preview(*preview_, other));
    EXPECT_TRUE(camera_requests().empty());
    EXPECT_TRUE(open_session(*id));

    // The camera is still on when asked once after the stop: the stop waits
    // for it to go off.
    obs_->reply("GetVirtualCamStatus", camera(false));
    obs_->reply_once("GetVirtualCamStatus", camera(true));
    obs_->reply_once("GetVirtualCamStatus", camera(true));
    obs_->reply_once("StopVirtualCam", answer(nullptr));
    const auto done = stop_live_preview(*preview_, *id);
    ASSERT_TRUE(done) << done.error();
    EXPECT_FALSE(open_session(*id));
    EXPECT_EQ(camera_requests(),
              (std::vector<std::string>{"GetVirtualCamStatus", "StopVirtualCam",
                                        "GetVirtualCamStatus", "GetVirtualCamStatus"}));
    frame = live_preview_frame(*preview_, *id);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error(), stopped);
    // Stopping again with the old id is no error.
    EXPECT_TRUE(stop_live_preview(*preview_, *id));
}

TEST_F(PreviewTest, ReadsTheVirtualCameraDevice) {
    // On Linux the frames come from the loopback device the camera writes.
    auto devices = std::make_shared<preview::test_support::FakeVideoDevices>();
    preview::test_support::FakeVideoDevice device;
    device.node = "/dev/video0";
    device.format = preview::test_support::video_format(preview::PixelLayout::yuyv, 1280, 720);
    devices->add(device);
    PreviewRuntime with_devices = runtime();
    with_devices.video_devices = devices;
    preview_ = std::make_shared<PreviewState>(std::move(with_devices));

    // Another program's camera streams into the device: refused before OBS is asked.
    auto id = start_raw();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), "Another OBS virtual camera is in use. Still preview is available.");
    EXPECT_EQ(obs_->connections(), 0);
    // The refusal comes before OBS is contacted or the device is read.
    EXPECT_EQ(devices->count("read", "/dev/video0"), 0);

    // The device waits for a writer: the start goes ahead.
    auto& camera_device = devices->device("/dev/video0");
    // Output only: the device waits for a writer, so the start goes ahead.
    camera_device.capability.capture = false;
    camera_device.capability.output = true;
    id = start();
    ASSERT_TRUE(id) << id.error();
    // OBS has not switched the device to capture yet: nothing to show.
    auto frame = live_preview_frame(*preview_, *id);
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_TRUE(frame->empty());

    // OBS writes: its frames reach the page.
    camera_device.capability.capture = true;
    camera_device.capability.output = false;
    // A YUYV frame with a stride of 2560 bytes, two per pixel across 1280; its luma 235 with
    // neutral chroma reads as white.
    camera_device.frames.push_back(
        preview::test_support::TestFrame({preview::PixelLayout::yuyv, 1280, 720, 2560},
                                         {235, 128, 128})
            .bytes());
    frame = live_preview_frame(*preview_, *id);
    ASSERT_TRUE(frame) << frame.error();
    ASSERT_EQ(frame->size(), 12u + 640 * 360 * 4);
    EXPECT_EQ(static_cast<std::uint8_t>((*frame)[12]), 255);
    // Repeated reads share one open handle, which is released only when the session ends.
    EXPECT_EQ(devices->open_handles(), 1);

    // An unreadable format is the session's error, not the end of the program.
    camera_device.format.pixel_format = platform::fourcc('M', 'J', 'P', 'G');
    frame = live_preview_frame(*preview_, *id);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error(), "OBS returned an unsupported video size.");
    EXPECT_TRUE(open_session(*id));

    // The session's end closes the device.
    const auto stopped_session = stop_live_preview(*preview_, *id);
    ASSERT_TRUE(stopped_session) << stopped_session.error();
    EXPECT_FALSE(open_session(*id));
    EXPECT_EQ(devices->open_handles(), 0);
}

// Each row is refused before any connection to OBS and leaves no session. The rows are: closing in
// progress, no runtime folder, no connection settings, and a section already present under the
// preview's name.
TEST_F(PreviewTest, RefusalsBeforeOBSIsAsked) {
    struct Row {
        std::string name;
        std::function<void()> arrange;
        std::string error;
    };
    // Held outside the lambdas, so a guard or writer made by a row lives until the check and is
    // let go at the end of the row.
    std::optional<Closing::Guard> held;
    std::optional<VirtualCameraWriter> other_camera;
    const std::vector<Row> rows{
        {"closing", [&] { held.emplace(*closing_.try_begin()); },
         "Veltrano is closing or updating."},
        {"no runtime folder",
         [&] {
             services_.runtime_dir = [] {
                 return Result<std::filesystem::path>(
                     Error{"The system could not find your data folder."});
             };
         },
         "The system could not find your data folder."},
        {"no connection settings",
         [&] {
             services_.read_connection =
                 [](const std::filesystem::path&) -> Result<ManagedObsLogin> {
                 return Error{"The OBS WebSocket configuration is missing."};
             };
         },
         "The OBS WebSocket configuration is missing."},
        {"another camera", [&] { other_camera.emplace(64, 36, section_); },
         "Another OBS virtual camera is in use. Still preview is available."},
    };
    // Services are restored before each row, so one row's broken closure does not leak into the
    // next.
    const PreviewServices original = services_;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        services_ = original;
        row.arrange();
        const auto id = start_raw();
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error(), row.error);
        EXPECT_EQ(obs_->connections(), 0);
        EXPECT_FALSE(preview_->session.has_value());
        held.reset();
        other_camera.reset();
    }
}

// A 604 refusal asks for setup, and a camera already on is in use. A status with a null
// outputActive is also taken as in use. A camera that never turns on times out, after which the
// start checks the camera again and stops it.
TEST_F(PreviewTest, OBSRefusalsLeaveNoSession) {
    struct Row {
        std::string name;
        std::vector<FakeReply> statuses;  // the answers to the first status requests
        std::string error;
        std::vector<std::string> requests;
    };
    const std::vector<Row> rows{
        {"no virtual camera (604)", {refuse(604)}, "", {"GetVirtualCamStatus"}},
        {"already in use",
         {camera(true)},
         "The OBS virtual camera is already in use. Still preview is available.",
         {"GetVirtualCamStatus"}},
        {"malformed",
         {answer(bjson::object{{"outputActive", nullptr}})},
         "The OBS virtual camera is already in use. Still preview is available.",
         {"GetVirtualCamStatus"}},
        {"never active", {camera(false)}, "Live preview did not start in time.", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        obs_->clear_requests();
        // Standing replies are reset for each row; the row's queued statuses are answered first.
        obs_->reply("GetVirtualCamStatus", camera(false));
        obs_->reply("StartVirtualCam", answer(nullptr));
        for (const auto& reply : row.statuses)
            obs_->reply_once("GetVirtualCamStatus", reply);
        const auto id = start_raw();
        ASSERT_FALSE(id);
        if (row.error.empty()) {
            EXPECT_TRUE(id.error().starts_with(setup_prefix)) << id.error();
        } else {
            EXPECT_EQ(id.error(), row.error);
        }
        if (!row.requests.empty()) {
            EXPECT_EQ(camera_requests(), row.requests);
        } else {
            // The start was asked for, so the camera was checked again to stop it.
            const auto requests = camera_requests();
            // At least a status, the StartVirtualCam and a later status, with the start second.
            ASSERT_GE(requests.size(), 3u);
            EXPECT_EQ(requests[1], "StartVirtualCam");
        }
        EXPECT_FALSE(preview_->session.has_value());
    }
}

// The first start holds the launcher while each status takes 300 ms to come. A second start, begun
// once the first has connected, waits and then finds the session open. It never connects, as the
// count of one shows.
TEST_F(PreviewTest, SecondStartWaitsAndFindsTheSessionOpen) {
    // The first start holds the launcher while OBS is slow to report the camera.
    obs_->reply_once("GetVirtualCamStatus", camera(false));
    FakeReply slow = camera(true);
    slow.delay = 300ms;
    obs_->reply("GetVirtualCamStatus", slow);
    auto first = std::async(std::launch::async, [this] { return start_raw(); });
    // Waits until the first start has connected, so the second truly overlaps it.
    while (obs_->connections() == 0)
        std::this_thread::sleep_for(5ms);
    auto second = std::async(std::launch::async, [this] { return start_raw(); });
    const auto id = first.get();
    ASSERT_TRUE(id) << id.error();
    const auto refused = second.get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Live preview is already open. Wait a moment and retry.");
    EXPECT_TRUE(open_session(*id));
    EXPECT_EQ(obs_->connections(), 1);
}

// The idle limit is 4 s and each check is run by hand after moving the clock. Checks at 1, 2 and 3
// s keep the session without asking OBS anything. The check at 4 s stops the camera and closes the
// session.
TEST_F(PreviewTest, WatchdogStopsAnIdleSessionAtItsFourthTick) {
    const auto id = start();
    ASSERT_TRUE(id) << id.error();
    const std::weak_ptr<PreviewState> weak = preview_;
    obs_->clear_requests();

    // No frame asked for: ticks at 1, 2 and 3 s keep it, the one at 4 s stops it.
    for (int tick = 1; tick <= 3; ++tick) {
        advance(1s);
        EXPECT_EQ(check_preview_watchdog(weak, *id), WatchdogStep::again) << tick;
    }
    EXPECT_TRUE(camera_requests().empty());
    advance(1s);
    EXPECT_EQ(check_preview_watchdog(weak, *id), WatchdogStep::end);
    EXPECT_FALSE(preview_->session.has_value());
    EXPECT_FALSE(camera_requests().empty());
}

TEST_F(PreviewTest, WatchdogKeepsASessionThatAsksForFrames) {
    const auto id = start();
    ASSERT_TRUE(id) << id.error();
    const std::weak_ptr<PreviewState> weak = preview_;
    obs_->clear_requests();
    for (int i = 0; i < 5; ++i) {
        // 3900 ms stays under the 4 s limit, and each frame request that follows restarts the idle
        // time.
        advance(3900ms);
        EXPECT_EQ(check_preview_watchdog(weak, *id), WatchdogStep::again);
        ASSERT_TRUE(live_preview_frame(*preview_, *id));
    }
    // A clock reading before the last request is not idleness.
    advance(-10s);
    // The clock now reads before the last frame request. The negative gap does not count as idle.
    EXPECT_EQ(check_preview_watchdog(weak, *id), WatchdogStep::again);
    advance(10s);
    EXPECT_TRUE(camera_requests().empty());

    // Exactly the idle limit counts as idle; a stop that fails keeps the
    // session for the next tick.
    advance(4s);
    obs_->reply("GetVirtualCamStatus", camera(true));
    obs_->reply("StopVirtualCam", refuse(500, "Busy."));
    // The refused StopVirtualCam keeps the session open and the watchdog going; the next tick
    // tries again and succeeds.
    EXPECT_EQ(check_preview_watchdog(weak, *id), WatchdogStep::again);
    EXPECT_TRUE(open_session(*id));
    obs_->reply("StopVirtualCam", answer(nullptr));
    obs_->reply("GetVirtualCamStatus", camera(false));
    EXPECT_EQ(check_preview_watchdog(weak, *id), WatchdogStep::end);
    EXPECT_FALSE(preview_->session.has_value());
}

// A watchdog ends once its session's id is no longer the open one, and it leaves any other session
// and OBS alone. reset_preview clears the session with no OBS request. A watchdog whose state has
// expired ends too.
TEST_F(PreviewTest, WatchdogLeavesOtherSessionsAlone) {
    const auto first = start();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(stop_live_preview(*preview_, *first));
    const auto second = start();
    ASSERT_TRUE(second) << second.error();
    obs_->clear_requests();
    advance(10s);
    // The first session's watchdog ends without touching the second.
    EXPECT_EQ(check_preview_watchdog(preview_, *first), WatchdogStep::end);
    EXPECT_TRUE(open_session(*second));
    EXPECT_TRUE(camera_requests().empty());

    // Reset drops the session without a word to OBS; its watchdog then ends.
    reset_preview(*preview_);
    EXPECT_FALSE(preview_->session.has_value());
    EXPECT_EQ(check_preview_watchdog(preview_, *second), WatchdogStep::end);
    EXPECT_TRUE(camera_requests().empty());

    // Without the state the watchdog ends.
    std::weak_ptr<PreviewState> gone;
    {
        // The state is destroyed at the end of this block, so `gone` has expired.
        auto other = std::make_shared<PreviewState>(runtime());
        gone = other;
    }
    EXPECT_EQ(check_preview_watchdog(gone, *second), WatchdogStep::end);
}

// A 20 ms tick, a 100 ms idle limit and the real clock, so the session must close on its own. The
// loop gives up after 10 s.
TEST_F(PreviewTest, WatchdogRunsOnItsOwnTimer) {
    // Real ticks, shortened: the session goes once no frame was asked for.
    PreviewRuntime quick = runtime();
    quick.watchdog_tick = 20ms;
    quick.idle_limit = 100ms;
    quick.now = [] { return std::chrono::steady_clock::now(); };
    preview_ = std::make_shared<PreviewState>(quick);
    const auto id = start();
    ASSERT_TRUE(id) << id.error();
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (open_session(*id) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(open_session(*id));
}

TEST_F(PreviewTest, StopsFailWhileOBSCannotBeReached) {
    // No session open: success without a connection.
    EXPECT_TRUE(stop_active_preview(*preview_));  // nothing open: OBS is not asked
    EXPECT_EQ(obs_->connections(), 0);

    const auto id = start();
    ASSERT_TRUE(id) << id.error();
    const std::uint16_t port = obs_->port();
    // With OBS gone, both stops fail with a sentence and the session stays open, so a later stop
    // can still end it.
    obs_.reset();  // OBS quits
    auto done = stop_live_preview(*preview_, *id);
    ASSERT_FALSE(done);
    EXPECT_FALSE(done.error().empty());
    EXPECT_TRUE(open_session(*id));
    done = stop_active_preview(*preview_);
    ASSERT_FALSE(done);
    EXPECT_TRUE(open_session(*id));
    (void)port;
}

TEST_F(PreviewTest, CommandsAnswerThroughTheDispatcher) {
    // The dispatcher runs each handler inline, so every answer is in `answers` once invoke_handler
    // returns.
    Dispatcher dispatcher([](const std::function<void()>& work) { work(); });
    register_preview_commands(dispatcher, preview_,
                              std::make_shared<const PreviewServices>(services_));
    std::vector<NativeAnswer> answers;
    const auto call = [&](std::string_view name, std::string arguments) {
        EXPECT_TRUE(
            dispatcher.invoke_handler(name, std::move(arguments), {"main", "/"},
                                      [&](NativeAnswer a) { answers.push_back(std::move(a)); }));
        return answers.back();
    };
    obs_->reply_once("GetVirtualCamStatus", camera(false));
    obs_->reply_once("GetVirtualCamStatus", camera(true));
    const NativeAnswer started = call("start_live_preview", "{}");
    ASSERT_TRUE(started.ok) << started.body;
    EXPECT_FALSE(started.binary);
    // The id comes back as a JSON string, 36 characters between two quotes, which makes 38.
    ASSERT_EQ(started.body.size(), 38u);
    const std::string id = started.body.substr(1, 36);

    // Made after the start, because a section already present before the start is refused as
    // another camera in RefusalsBeforeOBSIsAsked.
    VirtualCameraWriter writer(64, 36, section_);
    const NativeAnswer frame = call("live_preview_frame", "{\"id\":\"" + id + "\"}");
    EXPECT_TRUE(frame.ok);
    EXPECT_TRUE(frame.binary);
    EXPECT_EQ(frame.body.size(), 12u + 64 * 36 * 4);

    const NativeAnswer refused = call("live_preview_frame", R"({"id":"old"})");
    EXPECT_FALSE(refused.ok);
    // Errors reach the page as JSON strings, and a missing argument is named with its command.
    EXPECT_EQ(refused.body, "\"Live preview has stopped.\"");
    EXPECT_EQ(call("live_preview_frame", "{}").body,
              "\"Command live_preview_frame is missing the argument id.\"");

    const NativeAnswer stop = call("stop_live_preview", "{\"id\":\"" + id + "\"}");
    EXPECT_TRUE(stop.ok) << stop.body;
    EXPECT_EQ(stop.body, "null");
}

// A changed component, a bad manifest digest or a missing component stops the setup before OBS or
// the registrar is asked. Active outputs stop it before the registrar is reached. Registrar
// failures end it without closing OBS. Success, outputs that started meanwhile, and a failed close
// are the only rows that close the managed OBS.
TEST_F(PreviewTest, InstallsTheVirtualCamera) {
    struct Row {
        std::string name;
        std::function<void()> arrange;
        std::string error;    // empty: set up; "*": any text
        bool registers;       // the registrar was reached
        bool closes = false;  // the managed OBS was closed
    };
    const std::string original_manifest = manifest_;
    const std::vector<Row> rows{
        {"set up", [] {}, "", true, true},
        {"refused or failed", [&] { registration_ = [] { return RegistrationResult::failed; }; },
         "Live-preview setup failed: the video loopback module did not load. Retry, or ask an "
         "administrator to load it. Still preview is available.",
         true},
        {"cancelled", [&] { registration_ = [] { return RegistrationResult::cancelled; }; },
         "Live-preview setup was cancelled: administrator permission was not given. Still "
         "preview is available.",
         true},
        {"not startable", [&] { registration_ = [] { return RegistrationResult::not_started; }; },
         "Could not open the preview setup.", true},
        {"registration ended abnormally",
         [&] { registration_ = []() -> RegistrationResult { throw std::runtime_error("lost"); }; },
         "Live-preview setup did not finish.", true},
        {"component one byte longer",
         [&] {
             // One appended byte changes the digest.
             std::ofstream(folder_.path() / preview_component_path,
                           std::ios::binary | std::ios::app)
                 << 'x';
         },
         "The preview component checksum failed. Repair Veltrano and retry.", false},
        {"digest missing from the manifest", [&] { manifest_ = R"({"version":"29.0.2"})"; },
         "The preview component checksum failed. Repair Veltrano and retry.", false},
        {"digest not a text", [&] { manifest_ = R"({"previewComponentSha256":7})"; },
         "The preview component checksum failed. Repair Veltrano and retry.", false},
        {"digest in upper case",
         [&] {
             // The same digest in upper case is refused, so the comparison is exact and only lower
             // case matches.
             std::string upper = sha256_hex(component_);
             for (char& c : upper)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             manifest_ = "{\"previewComponentSha256\":\"" + upper + "\"}";
         },
         "The preview component checksum failed. Repair Veltrano and retry.", false},
        {"manifest not an object", [&] { manifest_ = "[]"; },
         "The preview component checksum failed. Repair Veltrano and retry.", false},
        {"component missing",
         [&] { std::filesystem::remove(folder_.path() / preview_component_path); },
         "The bundled preview installer is missing. Repair Veltrano and retry.", false},
        {"component is a folder",
         [&] {
             // A folder where the component belongs counts as missing.
             std::filesystem::remove(folder_.path() / preview_component_path);
             std::filesystem::create_directory(folder_.path() / preview_component_path);
         },
         "The bundled preview installer is missing. Repair Veltrano and retry.", false},
        {"recording", [&] { obs_->reply("GetRecordStatus", answer(testing::record_status(true))); },
         "Stop streaming and recording before setting up live preview.", false},
        {"virtual camera running", [&] { obs_->reply("GetVirtualCamStatus", camera(true)); },
         "Stop streaming and recording before setting up live preview.", false},
        {"OBS unreachable",
         [&] {
             services_.read_connection =
                 [](const std::filesystem::path&) -> Result<ManagedObsLogin> {
                 // Nothing listens on port 1, so the connection fails; the row accepts any error
                 // text.
                 return ManagedObsLogin{"secret", 1};
             };
         },
         "*", false},
        {"outputs started meanwhile", [&] { close_answer_ = false; },
         "Restart broadcast controls to finish enabling live preview.", true, true},
        {"OBS could not close", [&] { close_answer_ = Error{"OBS did not close."}; },
         "OBS did not close.", true, true},
    };
    // Every row starts from the same state: the services, the manifest, a successful registrar and
    // a successful close, and standing replies with nothing active. The component is copied back
    // from the master copy.
    const PreviewServices original = services_;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        services_ = original;
        manifest_ = original_manifest;
        registration_ = [] { return RegistrationResult::registered; };
        close_answer_ = true;
        obs_->reply("GetRecordStatus", answer(testing::record_status(false)));
        obs_->reply("GetVirtualCamStatus", camera(false));
        std::filesystem::remove_all(folder_.path() / "data");
        std::filesystem::create_directories(
            (folder_.path() / preview_component_path).parent_path());
        std::filesystem::copy_file(folder_ / "component", folder_.path() / preview_component_path);
        registered_.clear();
        obs_closes_ = 0;

        row.arrange();
        const auto done = install_live_preview(*preview_, services_);
        if (row.error.empty()) {
            EXPECT_TRUE(done) << done.error();
        } else {
            ASSERT_FALSE(done);
            if (row.error != "*") {
                EXPECT_EQ(done.error(), row.error);
            }
        }
        ASSERT_EQ(registered_.size(), row.registers ? 1u : 0u);
        if (row.registers) {
            EXPECT_EQ(registered_[0], folder_.path() / preview_component_path);
        }
        EXPECT_EQ(obs_closes_, row.closes ? 1 : 0);
        // The closing flag is let go whatever the outcome.
        EXPECT_FALSE(closing_.is_set());
    }
}

TEST_F(PreviewTest, AnUnloadedLoopbackModuleIsSetUpByVeltranoNeverByOBS) {
    // OBS offers its camera while the module is merely installed and loads
    // it with a prompt of its own at the start: the start never gets there.
    struct Row {
        std::string name;
        std::function<void(test_support::LoopbackStandIn&)> arrange;
        std::string error;  // empty: the camera starts
    };
    const test_support::LoopbackStandIn texts;
    const std::vector<Row> rows{
        {"loaded",
         [](auto& s) { test_support::write_text(s.system.modules, test_support::loaded_line); },
         ""},
        {"installed, not loaded: the setup is offered", [](auto&) {},
         std::string(virtual_camera_setup_required)},
        {"not installed", [](auto& s) { s.program(s.system.modinfo, "exit 1"); },
         video_loopback_unavailable(VideoLoopbackState::not_installed, texts.system)},
        {"no pkexec", [](auto& s) { std::filesystem::remove(s.system.pkexec); },
         video_loopback_unavailable(VideoLoopbackState::no_pkexec, texts.system)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test_support::LoopbackStandIn stand;
        row.arrange(stand);
        services_.camera_readiness = [&] { return video_loopback_readiness(stand.system); };
        obs_->clear_requests();
        const auto id = start();
        if (row.error.empty()) {
            ASSERT_TRUE(id) << id.error();
            EXPECT_TRUE(stop_live_preview(*preview_, *id));
        } else {
            ASSERT_FALSE(id);
            EXPECT_EQ(id.error(), row.error);
            EXPECT_TRUE(camera_requests().empty());
            EXPECT_FALSE(preview_->session.has_value());
        }
        EXPECT_FALSE(stand.pkexec_ran());
    }
}

TEST_F(PreviewTest, TheLoopbackSetupSaysEachOutcome) {
    struct Row {
        std::string name;
        std::function<void(test_support::LoopbackStandIn&)> arrange;
        std::string error;  // empty: loaded
        bool asked;         // pkexec ran
        bool obs_asked;     // OBS was asked about its outputs
    };
    const test_support::LoopbackStandIn texts;
    const std::vector<Row> rows{
        {"loaded by the setup", [](auto&) {}, "", true, true},
        {"not installed: nothing stopped, nothing asked",
         [](auto& s) { s.program(s.system.modinfo, "exit 1"); },
         video_loopback_unavailable(VideoLoopbackState::not_installed, texts.system), false, false},
        {"no pkexec: what an administrator runs",
         [](auto& s) { std::filesystem::remove(s.system.pkexec); },
         video_loopback_unavailable(VideoLoopbackState::no_pkexec, texts.system), false, false},
        {"prompt dismissed", [](auto& s) { s.pkexec_then("exit 126"); },
         "Live-preview setup was cancelled: administrator permission was not given. Still "
         "preview is available.",
         true, true},
        {"failed", [](auto& s) { s.pkexec_then("exit 127"); },
         "Live-preview setup failed: the video loopback module did not load. Retry, or ask an "
         "administrator to load it. Still preview is available.",
         true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test_support::LoopbackStandIn stand;
        row.arrange(stand);
        services_.camera_readiness = [&] { return video_loopback_readiness(stand.system); };
        services_.registrar = video_loopback_registrar(stand.system);
        obs_->clear_requests();
        obs_closes_ = 0;
        const auto done = install_live_preview(*preview_, services_);
        if (row.error.empty()) {
            EXPECT_TRUE(done) << done.error();
            EXPECT_EQ(video_loopback_state(stand.system), VideoLoopbackState::loaded);
        } else {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error(), row.error);
        }
        EXPECT_EQ(stand.pkexec_ran(), row.asked);
        EXPECT_EQ(obs_->types().empty(), !row.obs_asked);
        EXPECT_EQ(obs_closes_, row.error.empty() ? 1 : 0);
        EXPECT_FALSE(closing_.is_set());
    }
}

TEST_F(PreviewTest, InstallationStopsThePreviewAndHoldsClosing) {
    // A second holder is refused and leaves the flag to the first.
    {
        // While another holder has the flag, the setup is refused with its own sentence, never
        // reaches the registrar, and leaves the flag held until the holder's guard goes.
        auto held = closing_.try_begin();
        ASSERT_TRUE(held);
        const auto refused = install_live_preview(*preview_, services_);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Veltrano is already closing or installing an update.");
        EXPECT_TRUE(closing_.is_set());
        EXPECT_TRUE(registered_.empty());
    }
    EXPECT_FALSE(closing_.is_set());

    // The flag is held while the registrar runs.
    bool held_while_registering = false;
    // Records whether the closing flag is held at the moment the registrar runs.
    registration_ = [&] {
        held_while_registering = closing_.is_set();
        return RegistrationResult::registered;
    };
    // An open session is stopped first; a stop that fails ends the setup.
    const auto id = start();
    ASSERT_TRUE(id) << id.error();
    obs_->reply("GetVirtualCamStatus", camera(true));
    obs_->reply("StopVirtualCam", refuse(500, "Busy."));
    // An open session is stopped before the registrar. Here the stop is refused, so the setup ends
    // with OBS's reason, the session stays open and the flag is let go.
    auto done = install_live_preview(*preview_, services_);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "OBS: Busy.");
    EXPECT_TRUE(open_session(*id));
    EXPECT_TRUE(registered_.empty());
    EXPECT_FALSE(closing_.is_set());

    obs_->reply("StopVirtualCam", answer(nullptr));
    obs_->reply("GetVirtualCamStatus", camera(false));
    done = install_live_preview(*preview_, services_);
    ASSERT_TRUE(done) << done.error();
    EXPECT_FALSE(preview_->session.has_value());
    EXPECT_TRUE(held_while_registering);
    EXPECT_FALSE(closing_.is_set());
}

}  // namespace
}  // namespace veltrano
