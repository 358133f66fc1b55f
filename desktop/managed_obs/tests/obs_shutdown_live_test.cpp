// Starting and closing the real OBS Studio as the managed OBS: a copy of
// Debian's /usr/bin/obs installed as bin/64bit/obs64 in a scratch runtime
// folder with a small profile, under a virtual X server of the test's own.
// OBS checks for updates online as it starts, so these tests run only where
// scripts/test has put them in a network namespace with only loopback
// (VELTRANO_MANAGED_OBS_LIVE=1); elsewhere they are skipped.

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "desktop_test_support.hpp"
#include "expected.hpp"
#include "managed_obs_launch.hpp"
#include "managed_obs_live_support.hpp"
#include "managed_obs_profile.hpp"
#include "obs/obs_command.hpp"
#include "obs_shutdown.hpp"
#include "platform/x11_windows.hpp"
#include "temp_folder.hpp"
#include "xvfb.hpp"

namespace veltrano {
namespace {

using namespace std::chrono_literals;
using test_support::TempFolder;
using testing_support::free_port;

void write_lines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path);
    for (const auto& line : lines)
        out << line << '\n';
}

class ManagedObsLiveTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (std::getenv("VELTRANO_MANAGED_OBS_LIVE") == nullptr)
            return;
        xvfb_ = new testing_support::Xvfb();
        if (xvfb_->running()) {
            ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
            ::unsetenv("WAYLAND_DISPLAY");
            ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        }
    }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }

    ManagedObsLiveTest()
        : folder_("veltrano-obs-live"),
          runtime_(folder_ / "runtime"),
          processes_(managed_obs_executable(runtime_)) {}

    void SetUp() override {
        if (xvfb_ == nullptr)
            GTEST_SKIP() << "set VELTRANO_MANAGED_OBS_LIVE=1 in an isolated network namespace";
        if (!xvfb_->running())
            GTEST_SKIP() << "no virtual X server: " << xvfb_->error();
        if (!std::filesystem::exists("/usr/bin/obs"))
            GTEST_SKIP() << "OBS Studio is not installed";
        std::filesystem::create_directories(runtime_ / "bin/64bit");
        std::filesystem::copy_file("/usr/bin/obs", managed_obs_executable(runtime_));
        connection_.port = free_port();
        connection_.password = "live-test-password-0123456789abcdef";
        const auto settings = runtime_ / "config/obs-studio";
        write_lines(
            settings / "global.ini",
            {"[General]", "FirstRun=true", "EnableAutoUpdates=false", "[Basic]", "Profile=Veltrano",
             "ProfileDir=Veltrano", "SceneCollection=Veltrano", "SceneCollectionFile=Veltrano",
             "[OBSWebSocket]", "FirstLoad=false", "ServerEnabled=true",
             "ServerPort=" + std::to_string(connection_.port), "AlertsEnabled=false",
             "AuthRequired=true", "ServerPassword=" + connection_.password});
        std::filesystem::create_directories(folder_ / "recordings");
        write_lines(
            settings / "basic/profiles/Veltrano/basic.ini",
            {"[General]", "Name=Veltrano", "[Output]", "Mode=Simple", "[SimpleOutput]",
             "FilePath=" + (folder_ / "recordings").string(), "RecFormat=mkv", "RecQuality=Stream",
             "VBitrate=500", "StreamEncoder=x264", "RecEncoder=x264", "[Video]", "BaseCX=640",
             "BaseCY=360", "OutputCX=640", "OutputCY=360", "FPSCommon=30"});
        obs_.connect_to(connection_.password, connection_.port);
        auto launched = launch_managed_obs(runtime_, connection_.port);
        ASSERT_TRUE(launched) << launched.error();
    }

    std::vector<std::uint32_t> running() { return processes_.pids(); }

    // The services of the application, with the question answered by `answer`.
    ShutdownServices services(std::function<bool()> answer) {
        ShutdownServices s;
        s.runtime_dir = [this] { return Result<std::filesystem::path>(runtime_); };
        s.find_processes = find_managed_obs_processes;
        s.reset_preview = [] {};
        s.stop_active_preview = [] { return Result<void>(); };
        s.read_connection = [this](const std::filesystem::path&) {
            return Result<ManagedConnection>(connection_);
        };
        s.close_outputs = [this](const ManagedConnection& c, bool allow_stop) {
            return close_obs_outputs(obs_.io(), c, allow_stop);
        };
        s.confirm_stop_outputs = std::move(answer);
        s.close_processes = [](const std::vector<std::uint32_t>& pids,
                               const std::filesystem::path& exe) {
            return close_managed_obs_processes(pids, exe);
        };
        return s;
    }

    // Runs the shutdown with the question answered `answer`; counts the questions.
    Result<bool> stop(bool answer) {
        ManagedObsLock launcher;
        return stop_managed_obs(launcher, services([this, answer] {
                                    ++asked_;
                                    return answer;
                                }));
    }

    // Runs the shutdown and checks that it closed OBS (process `pid`) without
    // asking anything.
    void expect_closed_without_a_question(std::uint32_t pid) {
        auto stopped = stop(false);
        ASSERT_TRUE(stopped) << stopped.error();
        EXPECT_TRUE(*stopped);
        EXPECT_EQ(asked_, 0);
        EXPECT_TRUE(running().empty());
        EXPECT_TRUE(testing_support::process_gone(pid));
    }

    // A session as the server keeps it for the broadcast controls.
    OptionalObsConnection broadcast_session() {
        OptionalObsConnection slot;
        auto status = obs_.run(connect_obs_with_timeout(connection_.password, slot,
                                                        connection_.port, {}, ObsEvents::outputs));
        EXPECT_TRUE(status) << status.error();
        return slot;
    }
    Result<ObsStatus> command(OptionalObsConnection& slot, ObsCommand command) {
        return obs_.run(run_obs_command(slot, std::move(command), "",
                                        ObsContext{obs_.io().get_executor(), ObsLimits{}}));
    }

    static inline testing_support::Xvfb* xvfb_ = nullptr;
    int asked_ = 0;
    TempFolder folder_;
    std::filesystem::path runtime_;
    // Whatever a failed test left running goes, after the session.
    testing_support::ManagedObsProcesses processes_;
    ManagedConnection connection_;
    testing_support::ObsTestSession obs_;
};

TEST_F(ManagedObsLiveTest, AnIdleOBSIsClosedWithoutAQuestion) {
    const auto pids = running();
    ASSERT_EQ(pids.size(), 1u);
    // Started once: a second launch finds it.
    ASSERT_TRUE(launch_managed_obs(runtime_, connection_.port));
    EXPECT_EQ(running(), pids);

    expect_closed_without_a_question(pids[0]);
}

TEST_F(ManagedObsLiveTest, ARecordingKeptByTheUserGoesOn) {
    obs_.start_recording();
    auto stopped = stop(false);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_FALSE(*stopped);
    EXPECT_EQ(asked_, 1);
    EXPECT_EQ(running().size(), 1u);
    EXPECT_TRUE(obs_.recording());

    // A later connection works, and the recording can then be ended.
    obs_.disconnect();
    ASSERT_TRUE(launch_managed_obs(runtime_, connection_.port));
    ASSERT_TRUE(obs_.request("StopRecord"));
}

TEST_F(ManagedObsLiveTest, ARecordingStoppedByTheUserIsFinishedBeforeOBSCloses) {
    obs_.start_recording();
    obs_.disconnect();
    auto stopped = stop(true);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_TRUE(*stopped);
    EXPECT_EQ(asked_, 1);
    EXPECT_TRUE(running().empty());
    EXPECT_GT(testing_support::bytes_in(folder_ / "recordings"), 0u);
}

TEST_F(ManagedObsLiveTest, WhatOBSSavesAsItQuitsIsPrivateOnceItHasClosed) {
    auto stopped = stop(false);
    ASSERT_TRUE(stopped) << stopped.error();
    ASSERT_TRUE(*stopped);
    const auto settings = runtime_ / "config/obs-studio";
    // OBS wrote these as it quit: the websocket password and the scenes.
    for (const char* file : {"global.ini", "basic/scenes/Veltrano.json"}) {
        ASSERT_TRUE(std::filesystem::exists(settings / file)) << file;
        EXPECT_EQ(test_support::mode_of(settings / file), 0600) << file;
    }
    EXPECT_EQ(testing_support::readable_by_others(runtime_), std::vector<std::string>{});
}

// Sets `name` in global.ini's [OBSWebSocket] section the way OBS's WebSocket
// dialog saves it: the file OBS wrote, with that one line changed.
void set_websocket_setting(const std::filesystem::path& runtime, const std::string& name,
                           const std::string& value) {
    const auto path = runtime / global_ini_path;
    std::istringstream in(test_support::read_text(path));
    std::string text;
    bool changed = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(name + "=")) {
            line.assign(name).append("=").append(value);
            changed = true;
        }
        text += line + "\n";
    }
    ASSERT_TRUE(changed) << name;
    test_support::write_text(path, text);
}

TEST_F(ManagedObsLiveTest, ASettingChangedInOBSsOwnDialogIsReadBackAfterARestart) {
    // config.json as the managed profile writes it; OBS 29 never reads it.
    write_lines(
        runtime_ / websocket_config_path,
        {R"({"alerts_enabled":false,"auth_required":true,"first_load":false,)"
         R"("server_enabled":true,"server_password":")" +
         connection_.password + R"(","server_port":)" + std::to_string(connection_.port) + "}"});
    ASSERT_TRUE(stop(false).value_or(false));

    set_websocket_setting(runtime_, "AuthRequired", "false");
    auto off = read_managed_connection(runtime_);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(),
              "Managed OBS authentication or its server was disabled. Restore its managed "
              "configuration before reconnecting.");
    // OBS really runs without a password then: any password is let in.
    ASSERT_TRUE(launch_managed_obs(runtime_, connection_.port));
    obs_.connect_to("not the password of this OBS at all", connection_.port);
    EXPECT_TRUE(obs_.request("GetVersion"));
    obs_.disconnect();
    ASSERT_TRUE(stop(false).value_or(false));

    const ManagedConnection changed{"A password of the user's own, 0123456789", free_port()};
    set_websocket_setting(runtime_, "AuthRequired", "true");
    set_websocket_setting(runtime_, "ServerPort", std::to_string(changed.port));
    set_websocket_setting(runtime_, "ServerPassword", changed.password);
    auto read = read_managed_connection(runtime_);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->port, changed.port);
    EXPECT_EQ(read->password, changed.password);
    // OBS listens there with that password.
    ASSERT_TRUE(launch_managed_obs(runtime_, read->port));
    obs_.connect_to(read->password, read->port);
    EXPECT_TRUE(obs_.request("GetVersion"));
    obs_.disconnect();
    connection_ = changed;
    ASSERT_TRUE(stop(false).value_or(false));
}

TEST_F(ManagedObsLiveTest, AStreamThatCannotConnectIsReportedAndOBSStillCloses) {
    // A destination nothing listens on: a closed port on this machine.
    ASSERT_TRUE(obs_.request(
        "SetStreamServiceSettings",
        {{"streamServiceType", "rtmp_custom"},
         {"streamServiceSettings",
          bjson::object{
              {"server", "rtmp://127.0.0.1:1/live"}, {"key", "k"}, {"use_auth", false}}}}));
    OptionalObsConnection slot = broadcast_session();
    ASSERT_TRUE(slot);
    auto started = command(slot, {ObsCommand::StartStream{}});
    ASSERT_TRUE(started) << started.error();
    EXPECT_FALSE(started->streaming);
    EXPECT_EQ(started->stream_phase, OutputPhase::idle);
    EXPECT_EQ(started->stream_error,
              "Streaming did not start: OBS could not reach the streaming destination. Check the "
              "server and stream key, then try again.");

    // OBS says so too, in a modal box of its own over its main window.
    const auto pids = running();
    ASSERT_EQ(pids.size(), 1u);
    std::vector<std::string> dialogs;
    for (int i = 0; i < 100 && dialogs.empty(); ++i) {
        std::this_thread::sleep_for(50ms);
        dialogs = platform::open_dialog_titles(pids[0]);
    }
    EXPECT_EQ(dialogs, std::vector<std::string>{"Failed to connect"});

    // Closing is not held up by it.
    obs_.disconnect();
    expect_closed_without_a_question(pids[0]);
}

TEST_F(ManagedObsLiveTest, OBSQuitUnderTheBroadcastSessionReadsAsDisconnected) {
    OptionalObsConnection slot = broadcast_session();
    ASSERT_TRUE(slot);
    obs_.disconnect();
    // The user quits OBS from its own window.
    const auto pids = running();
    ASSERT_EQ(pids.size(), 1u);
    auto closed = close_managed_obs_processes(pids, managed_obs_executable(runtime_));
    ASSERT_TRUE(closed) << closed.error();
    for (int i = 0; i < 2; ++i) {
        auto status = command(slot, {ObsCommand::Status{}});
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), "OBS disconnected. Reconnect to continue.");
    }
}

}  // namespace
}  // namespace veltrano
