// Against the real OBS Studio: the connection command installs the shipped
// archive and starts the installed copy on a virtual X display; the test
// checks that OBS takes the written profile and that the command connects. Run by the OBS stage of
// scripts/test inside a network namespace of its own, which passes the
// display in VELTRANO_OBS_LIVE_DISPLAY; without it every test is skipped.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "desktop_test_support.hpp"
#include "expected.hpp"
#include "http_test_support.hpp"
#include "managed_obs.hpp"
#include "managed_obs_launch.hpp"
#include "managed_obs_live_support.hpp"
#include "obs/obs_json.hpp"
#include "obs/obs_reads.hpp"
#include "obs/obs_sources.hpp"
#include "temp_folder.hpp"

namespace veltrano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ManagedObsProcesses;
using testing_support::TempFolder;

const fs::path shipped_resources = fs::path(VELTRANO_OBS_ARCHIVE).parent_path();

template <class T>
T wait_for(net::awaitable<T> work, net::io_context& io) {
    return net::co_spawn(io, std::move(work), net::use_future).get();
}

template <class T>
T on_session(ObsConnection& session, net::awaitable<T> work) {
    return net::co_spawn(session.strand(), std::move(work), net::use_future).get();
}

// As the application wires the command: the real check and the real launch.
ManagedObsCommandSettings live_settings(const fs::path& data) {
    return {
        .resource_folder = [] { return Result<fs::path>(shipped_resources.parent_path()); },
        .app_data_folder = [data] { return Result<fs::path>(data); },
        .prepare =
            [](const fs::path& resources, const fs::path& app_data) {
                PrepareSeams seams;
                seams.launch = [](const fs::path& runtime_dir, std::uint16_t port) {
                    return launch_managed_obs(runtime_dir, port);
                };
                return prepare_managed_obs(resources, app_data, seams);
            },
    };
}

// Watches the managed OBS's settings, for as long as it lives, for anything
// others could read: whatever it saw, however briefly it was so (OBS writes
// each file under a temporary name first).
class ReadableWatch {
  public:
    explicit ReadableWatch(const fs::path& runtime_folder)
        : config_(runtime_folder / "config"), thread_([this](const std::stop_token& stop) {
              while (!stop.stop_requested()) {
                  scan();
                  std::this_thread::sleep_for(2ms);
              }
          }) {}

    std::set<std::string> seen() {
        const std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    void scan() {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(config_, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code gone;
            const auto status = it->symlink_status(gone);
            if (gone || fs::is_symlink(status))
                continue;
            const auto mode = static_cast<unsigned>(status.permissions());
            if ((mode & ~(fs::is_directory(status) ? 0700U : 0600U)) != 0) {
                const std::lock_guard lock(mutex_);
                seen_.insert(fmt::format("{} {:o}", it->path().string(), mode));
            }
        }
    }

    fs::path config_;
    std::mutex mutex_;
    std::set<std::string> seen_;
    std::jthread thread_;  // last: it reads the members above
};

class ManagedObsLive : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* display = std::getenv("VELTRANO_OBS_LIVE_DISPLAY");
        if (display == nullptr)
            GTEST_SKIP() << "no display for OBS (VELTRANO_OBS_LIVE_DISPLAY is not set)";
        // OBS draws with Mesa's software renderer on the test's display.
        ::setenv("DISPLAY", display, 1);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    }
};

// The application's states around a managed OBS of the test's own, which
// is ended afterwards when the test left it running.
struct ManagedRun {
    TempFolder folder;
    Runtime runtime;
    Service service;
    ManagedObsLock launcher;
    Closing closing;
    fs::path data = folder.path() / "data";
    fs::path runtime_folder = data / "obs-runtime" / std::string(managed_obs_version());
    ManagedObsProcesses processes{managed_obs_executable(runtime_folder)};
};

TEST_F(ManagedObsLive, TheInstalledProfileRunsAndTheCommandConnects) {
    ManagedRun run;
    auto& [folder, runtime, service, launcher, closing, data, runtime_folder, processes] = run;
    const ManagedObsCommandSettings settings = live_settings(data);
    const ManagedObsStates states{launcher, closing, service, runtime};

    // Before the scoring server runs: installed and started, then refused.
    auto early = connect_managed_obs(states, settings);
    ASSERT_FALSE(early);
    ASSERT_EQ(early.error(), "Wait for the scoring service to connect first.");
    const auto first = processes.pids();
    EXPECT_EQ(first.size(), 1U);
    auto connection = read_managed_connection(runtime_folder);
    ASSERT_TRUE(connection) << connection.error();

    // OBS took the profile written for it.
    OptionalObsConnection slot;
    auto status = wait_for(connect_obs_with_timeout(connection->password, slot, connection->port),
                           runtime.io());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->scene, "Zivar");
    EXPECT_FALSE(status->streaming || status->recording);
    ObsConnection& session = *slot;
    auto profiles = on_session(session, obs_request_checked(session, "GetProfileList", {}));
    ASSERT_TRUE(profiles) << profiles.error();
    EXPECT_EQ(obs_json_text(profiles->at("currentProfileName")), "\"Veltrano\"");
    auto collections =
        on_session(session, obs_request_checked(session, "GetSceneCollectionList", {}));
    ASSERT_TRUE(collections) << collections.error();
    EXPECT_EQ(obs_json_text(collections->at("currentSceneCollectionName")), "\"Veltrano\"");
    auto folder_answer =
        on_session(session, obs_request_checked(session, "GetRecordDirectory", {}));
    ASSERT_TRUE(folder_answer) << folder_answer.error();
    EXPECT_EQ(obs_json_text(folder_answer->at("recordDirectory")),
              "\"" + (runtime_folder / "recordings").string() + "\"");
    auto special = on_session(session, obs_request_checked(session, "GetSpecialInputs", {}));
    ASSERT_TRUE(special) << special.error();
    EXPECT_EQ(obs_json_text(special->at("mic1")), "\"Microphone\"");
    auto mute = on_session(
        session,
        obs_request_checked(session, "GetInputMute", bjson::object{{"inputName", "Microphone"}}));
    ASSERT_TRUE(mute) << mute.error();
    EXPECT_EQ(obs_json_text(mute->at("inputMuted")), "true");
    // The broadcast workspace reads the microphone as audio.
    auto workspace =
        wait_for(read_obs_workspace(slot, {runtime.blocking().get_executor(), {}}), runtime.io());
    ASSERT_TRUE(workspace) << workspace.error();
    ASSERT_EQ(workspace->audio.size(), 1U);
    EXPECT_EQ(workspace->audio[0].name, "Microphone");
    slot.reset();

    // The password is required.
    OptionalObsConnection refused;
    EXPECT_FALSE(wait_for(connect_obs_with_timeout(std::string(64, '0'), refused, connection->port),
                          runtime.io()));

    // With the server running the command connects to the OBS already
    // running, starts none, and prepares the camera. This OBS has no browser
    // source, so the connect goes on without the overlay and the session
    // keeps why.
    auto started = ScoringServer::start(runtime, folder.path() / "store", 0);
    ASSERT_TRUE(started) << started.error().details;
    service.server.emplace(std::move(*started));
    auto connected = connect_managed_obs(states, settings);
    EXPECT_EQ(processes.pids(), first);
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_TRUE(connected->connected);
    {
        auto held = wait_for(service.server->state()->obs.lock(), runtime.io());
        ASSERT_TRUE(held);
        ASSERT_TRUE(held->session().has_value());
        ObsConnection& shared = *held->session();
        EXPECT_EQ(shared.overlay().unavailable, std::string(overlay_unavailable_message));
        auto inputs = on_session(shared, obs_request_checked(shared, "GetInputList", {}));
        ASSERT_TRUE(inputs) << inputs.error();
        EXPECT_NE(obs_json_text(*inputs).find("\"inputKind\":\"v4l2_input\""), std::string::npos);
    }
    wait_for(service.server->stop(), runtime.io());
}

TEST_F(ManagedObsLive, WhatOBSSavesForACommandStaysPrivate) {
    ManagedRun run;
    auto& [folder, runtime, service, launcher, closing, data, runtime_folder, processes] = run;
    // As the application wires the server.
    ServerOptions options;
    options.after_obs_command = [data](const ObsCommandOutcome&) {
        narrow_managed_obs_files(data);
    };
    auto started = ScoringServer::start(runtime, folder.path() / "store", 0, std::move(options));
    ASSERT_TRUE(started) << started.error().details;
    service.server.emplace(std::move(*started));
    const ManagedObsStates states{launcher, closing, service, runtime};

    // From the install on: OBS's own files are private from the moment it
    // writes them, not only once narrowed after it.
    ReadableWatch watch(runtime_folder);
    auto connected = connect_managed_obs(states, live_settings(data));
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ(testing_support::readable_by_others(runtime_folder), std::vector<std::string>{});

    // OBS saves the profile's streaming service, stream key and all, as it
    // takes the destination.
    const auto info = service.server->info();
    auto headers = test::bearer(info.admin_token);
    headers.emplace_back("content-type", "application/json");
    const auto reply = test::request(
        info.port, bhttp::verb::post, "/api/obs/command", headers,
        R"({"command":"set_destination","provider":"custom","server":"rtmp://127.0.0.1:1935/live",)"
        R"("key":"live-test-stream-key"})",
        10s);
    EXPECT_EQ(reply.status, 200u) << reply.body;
    const fs::path service_json =
        runtime_folder / "config/obs-studio/basic/profiles/Zivar/service.json";
    EXPECT_NE(test_support::read_text(service_json).find("live-test-stream-key"),
              std::string::npos);
    EXPECT_EQ(test_support::mode_of(service_json), 0600);
    EXPECT_EQ(testing_support::readable_by_others(runtime_folder), std::vector<std::string>{});
    wait_for(service.server->stop(), runtime.io());
    EXPECT_EQ(watch.seen(), std::set<std::string>{});
}

}  // namespace
}  // namespace veltrano
