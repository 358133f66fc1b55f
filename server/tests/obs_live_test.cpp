// Against a real OBS Studio (started by scripts/test under Xvfb): the
// handshake, status, scenes, a real recording, the stream destination and
// the broadcast reads. Configured through the environment:
//   VELTRANO_OBS_PORT, VELTRANO_OBS_PASSWORD, VELTRANO_OBS_RECORD_DIR
// Without them every test is skipped.

#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "obs/obs_command.hpp"
#include "obs/obs_reads.hpp"
#include "obs_test_support.hpp"

namespace veltrano::testing {
namespace {

using namespace std::chrono_literals;
using C = ObsCommand;

const std::string overlay = "http://127.0.0.1:3210/overlay#token=live";

struct LiveObs {
    std::uint16_t port = 0;
    std::string password;
    std::string record_dir;
};

std::optional<LiveObs> live_obs() {
    const char* port = std::getenv("VELTRANO_OBS_PORT");
    const char* password = std::getenv("VELTRANO_OBS_PASSWORD");
    const char* record_dir = std::getenv("VELTRANO_OBS_RECORD_DIR");
    if (port == nullptr || password == nullptr || record_dir == nullptr)
        return std::nullopt;
    LiveObs live;
    const std::string_view text(port);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), live.port);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    live.password = password;
    live.record_dir = record_dir;
    return live;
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
            run(connect_obs_with_timeout(live_.password, slot_, live_.port, real_.limits));
        ASSERT_TRUE(status) << status.error();
    }

    ObsResult<ObsStatus> command(ObsCommand c) {
        return run(run_obs_command(slot_, std::move(c), overlay, real_));
    }

    // Polls the status until `done` holds or 10 s have passed.
    ObsStatus wait_for(const std::function<bool(const ObsStatus&)>& done) {
        ObsStatus last;
        for (int i = 0; i < 100; ++i) {
            auto status = command({C::Status{}});
            EXPECT_TRUE(status) << status.error();
            if (!status)
                break;
            last = *status;
            if (done(last))
                break;
            std::this_thread::sleep_for(100ms);
        }
        return last;
    }

    LiveObs live_;
    ObsContext real_;
    ObsSlot slot_;
};

TEST_F(ObsLiveTest, RefusesAWrongPassword) {
    ObsSlot other;
    auto status =
        run(connect_obs_with_timeout(live_.password + "-wrong", other, live_.port, real_.limits));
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

TEST_F(ObsLiveTest, StoresTheStreamDestination) {
    // An unreachable loopback address: nothing is ever streamed.
    const std::string server = "rtmp://127.0.0.1:9/live";
    auto saved = command(
        ObsCommand{C::SetDestination{StreamProvider::custom, server, std::string("live-key")}});
    ASSERT_TRUE(saved) << saved.error();
    auto setup = run(read_obs_setup(slot_, real_));
    ASSERT_TRUE(setup) << setup.error();
    EXPECT_EQ(setup->destination, (StreamDestination{StreamProvider::custom, server, true}));
    EXPECT_FALSE(setup->camera_prepared);  // no DirectShow here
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

TEST_F(ObsLiveTest, SourceKindsAndRequestsThisObsLacksAreItsRefusals) {
    // This platform's OBS has neither DirectShow nor the browser source, and
    // obs-websocket 5.1 has no SetRecordDirectory: OBS's own refusals come back.
    for (auto c : {ObsCommand{C::PrepareCamera{}}, ObsCommand{C::InstallOverlay{}},
                   ObsCommand{C::SetRecordingDirectory{live_.record_dir}}}) {
        auto refused = command(c);
        ASSERT_FALSE(refused) << obs_command_name(c);
        EXPECT_TRUE(refused.error().starts_with("OBS: ")) << refused.error();
        ASSERT_TRUE(slot_.has_value());
    }
    auto setup = run(read_obs_setup(slot_, real_));
    ASSERT_TRUE(setup) << setup.error();
    EXPECT_FALSE(setup->camera_prepared);
}

}  // namespace
}  // namespace veltrano::testing
