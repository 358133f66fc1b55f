/*
 * Drives connect_managed_obs through a fixture with a temp folder, a runtime, a scoring server
 * started only on request, the launcher lock, the closing flag and a FakeObs that speaks
 * obs-websocket. A successful call passes the closing flag and resolves both folders. It runs
 * prepare under the launcher lock, needs the scoring server, and logs in with the prepared
 * password and port. It then adds a camera and an overlay browser source unless OBS is already on
 * air. The tests swap callbacks to fail each step, then check the message and which later steps
 * never ran.
 */
#include "managed_obs.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "desktop_test_support.hpp"
#include "expected.hpp"
#include "obs_fake.hpp"
#include "obs_shutdown.hpp"
#include "obs_world.hpp"

namespace veltrano {
namespace {

namespace fs = std::filesystem;

using testing::answer;
using testing::FakeObs;
using testing::World;
using testing_support::TempFolder;

// FakeObs is built with this password and the default outcome hands it back, so login succeeds
// unless a test changes outcome.
constexpr std::string_view password = "0123456789abcdef0123456789abcdef";

// The command's states with a scoring server that runs only when asked,
// and an obs-websocket double standing in for the prepared OBS.
struct ManagedObsCommand : ::testing::Test {
    TempFolder folder;
    Runtime runtime;
    Service service;
    ManagedObsLock launcher;
    Closing closing;
    FakeObs obs{runtime.io(), {.password = std::string(password)}};
    // Atomic because one test reads it while connect runs on another thread.
    std::atomic<int> prepared{0};
    std::vector<std::pair<fs::path, fs::path>> prepared_with;
    // What prepare returns; tests reassign it to fail, throw or give a wrong password.
    std::function<Result<ManagedConnection>()> outcome = [this] {
        return ManagedConnection{std::string(password), obs.port()};
    };
    // The folder callbacks return paths under the temp folder; prepare counts calls, records its
    // arguments and defers to outcome.
    ManagedObsCommandSettings settings{
        .resource_folder = [this] { return Result<fs::path>(folder / "app"); },
        .app_data_folder = [this] { return Result<fs::path>(folder / "data"); },
        .prepare =
            [this](const fs::path& resources, const fs::path& data) {
                ++prepared;
                prepared_with.emplace_back(resources, data);
                return outcome();
            },
    };

    ManagedObsCommand() { testing::script(obs, World{}); }
    // Stopping the server is a coroutine on the runtime; waiting on its future finishes the stop
    // before the members are destroyed.
    ~ManagedObsCommand() override {
        if (service.server)
            net::co_spawn(runtime.io(), service.server->stop(), net::use_future).get();
    }

    void start_server() {
        // Port 0 lets the system pick a free port.
        auto started = ScoringServer::start(runtime, folder / "store", 0);
        ASSERT_TRUE(started) << started.error().details;
        service.server.emplace(std::move(*started));
    }
    ManagedObsStates states() { return {launcher, closing, service, runtime}; }
    Result<ObsStatus> connect() { return connect_managed_obs(states(), settings); }
    // Counts CreateInput requests whose JSON names the given inputKind, matched as a substring.
    long created(std::string_view kind) const {
        const auto sent = obs.requests();
        return std::count_if(sent.begin(), sent.end(), [&](const std::string& r) {
            return r.starts_with("CreateInput ") &&
                   r.find("\"inputKind\":\"" + std::string(kind) + "\"") != std::string::npos;
        });
    }
};

TEST_F(ManagedObsCommand, ConnectsAndPreparesAnIdleObs) {
    start_server();
    auto status = connect();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, (ObsStatus{true, false, false, "Main", {}, {}, {}, {}}));
    ASSERT_EQ(prepared_with.size(), 1U);
    // prepare receives the obs folder inside the resources, not the resources folder itself.
    EXPECT_EQ(prepared_with[0].first, folder / "app" / "obs");
    EXPECT_EQ(prepared_with[0].second, folder / "data");
    EXPECT_EQ(created("v4l2_input"), 1);
    EXPECT_EQ(created("browser_source"), 1);
    const auto sent = obs.requests();
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const std::string& r) {
        return r.find(service.server->info().overlay_url) != std::string::npos;
    }));
    EXPECT_EQ(obs.authentication_failures(), 0);

    // A second call replaces the session with its own.
    ASSERT_TRUE(connect());
    // Prepare runs again on every call, and the fake sees a second connection.
    EXPECT_EQ(obs.connections(), 2);
    EXPECT_EQ(prepared, 2);
}

TEST_F(ManagedObsCommand, LeavesAnObsOnAirAsItIs) {
    start_server();
    obs.reply("GetRecordStatus", answer(bjson::object{{"outputActive", true},
                                                      {"outputPaused", false},
                                                      {"outputTimecode", "00:00:01.000"},
                                                      {"outputDuration", 1000},
                                                      {"outputBytes", 10}}));
    auto status = connect();
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->recording);
    // Nothing is added to an OBS that is already recording.
    EXPECT_EQ(created("v4l2_input") + created("browser_source"), 0);
}

TEST_F(ManagedObsCommand, FailsWithEachStepsText) {
    start_server();
    {
        // While the closing flag is held, connect refuses before prepare runs.
        auto held = closing.try_begin();
        ASSERT_TRUE(held);
        auto refused = connect();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Wait for Veltrano to finish closing or updating.");
        EXPECT_EQ(prepared, 0);
    }
    settings.resource_folder = [] { return Result<fs::path>(Error{"no exe"}); };
    EXPECT_EQ(connect().error(), "no exe");
    settings.resource_folder = [this] { return Result<fs::path>(folder / "app"); };
    settings.app_data_folder = [] { return Result<fs::path>(Error{"no data"}); };
    EXPECT_EQ(connect().error(), "no data");
    EXPECT_EQ(prepared, 0);
    settings.app_data_folder = [this] { return Result<fs::path>(folder / "data"); };

    outcome = []() -> Result<ManagedConnection> {
        return Error{"Bundled OBS checksum failed. Repair the installation."};
    };
    EXPECT_EQ(connect().error(), "Bundled OBS checksum failed. Repair the installation.");
    // A thrown exception becomes a fixed message instead of escaping connect.
    outcome = []() -> Result<ManagedConnection> { throw std::runtime_error("lost"); };
    EXPECT_EQ(connect().error(), "Could not prepare bundled OBS.");
    outcome = [this] { return ManagedConnection{"wrong password, at least 32 bytes", obs.port()}; };
    auto refused = connect();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "The broadcast engine rejected the connection. Reopen broadcast controls and retry.");
    // The fake counts the rejected login once.
    EXPECT_EQ(obs.authentication_failures(), 1);

    // A failed camera step ends it before the overlay.
    outcome = [this] { return ManagedConnection{std::string(password), obs.port()}; };
    obs.reply("CreateInput", testing::refuse(600, "No camera kind."));
    auto camera = connect();
    ASSERT_FALSE(camera);
    EXPECT_EQ(camera.error(), "OBS: No camera kind.");
    // The error carries an OBS: prefix, and no browser source follows the failed camera.
    EXPECT_EQ(created("browser_source"), 0);
}

TEST_F(ManagedObsCommand, PreparesObsEvenBeforeTheScoringServerRuns) {
    auto early = connect();
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), "Wait for the scoring service to connect first.");
    // Prepare ran before the missing server was noticed, but no connection to OBS was opened.
    EXPECT_EQ(prepared, 1);
    EXPECT_EQ(obs.connections(), 0);
    start_server();
    EXPECT_TRUE(connect());
    EXPECT_EQ(prepared, 2);
}

TEST_F(ManagedObsCommand, WaitsForTheLauncherLock) {
    start_server();
    auto held = std::make_unique<ManagedObsLock::Guard>(launcher.lock());
    std::thread call([this] { EXPECT_TRUE(connect()); });
    // Spins until the call is queued on the lock; prepare must not run while the guard is held.
    while (launcher.waiting() == 0)
        std::this_thread::yield();
    EXPECT_EQ(prepared, 0);
    held.reset();
    call.join();
    EXPECT_EQ(prepared, 1);
}

TEST_F(ManagedObsCommand, NothingLaunchesOnceTheExitHasBegun) {
    start_server();
    ShutdownServices nothing_installed;
    // An empty runtime path and a no-op preview reset leave the close task nothing to stop.
    nothing_installed.runtime_dir = [] { return Result<fs::path>(fs::path()); };
    nothing_installed.reset_preview = [] {};
    std::atomic<int> exits{0};
    // The window's close and then a connect both queue behind a holder.
    auto held = std::make_unique<ManagedObsLock::Guard>(launcher.lock());
    std::thread close([&] {
        close_app_task(
            closing, launcher, nothing_installed, [&] { ++exits; }, [](const std::string&) {},
            [](const std::string&) {});
    });
    // The close task queues first, then the connect; releasing the holder lets both go on.
    while (launcher.waiting() < 1)
        std::this_thread::yield();
    Result<ObsStatus> queued;
    std::thread call([&] { queued = connect(); });
    while (launcher.waiting() < 2)
        std::this_thread::yield();
    held.reset();
    close.join();
    call.join();
    EXPECT_EQ(exits.load(), 1);
    ASSERT_FALSE(queued);
    EXPECT_EQ(queued.error(), "Wait for Veltrano to finish closing or updating.");
    // Nor does one that arrives after the close task has given its flag back.
    auto late = connect();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "Wait for Veltrano to finish closing or updating.");
    // Neither the queued connect nor the late one reached prepare or OBS, and the exit ran once.
    EXPECT_EQ(prepared, 0);
    EXPECT_EQ(obs.connections(), 0);
}

TEST_F(ManagedObsCommand, AnswersThePageThroughTheDispatcher) {
    start_server();
    // Runs each handler inline, so the answer is set before invoke_handler returns.
    Dispatcher dispatcher([](const std::function<void()>& work) { work(); });
    register_managed_obs_commands(dispatcher, states(), settings);
    std::optional<NativeAnswer> answer;
    ASSERT_TRUE(dispatcher.invoke_handler("connect_managed_obs", "{}", {"main", "/"},
                                          [&](NativeAnswer a) { answer = std::move(a); }));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok) << answer->body;
    EXPECT_EQ(
        answer->body,
        R"({"connected":true,"streaming":false,"recording":false,"scene":"Main",)"
        R"("stream_phase":null,"record_phase":null,"stream_error":null,"record_error":null})");

    outcome = []() -> Result<ManagedConnection> { return Error{"Invalid managed OBS port."}; };
    ASSERT_TRUE(dispatcher.invoke_handler("connect_managed_obs", "{}", {"main", "/"},
                                          [&](NativeAnswer a) { answer = std::move(a); }));
    EXPECT_FALSE(answer->ok);
    // A failing command answers with ok false and its message as a JSON string.
    EXPECT_EQ(answer->body, "\"Invalid managed OBS port.\"");
}

}  // namespace
}  // namespace veltrano
