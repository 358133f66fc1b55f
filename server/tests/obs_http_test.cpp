// The OBS endpoints and the server's OBS session slot, against a real
// scoring server and the scripted fake OBS; and the development executable's
// --obs-port start.

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "http_test_support.hpp"
#include "obs/obs_reads.hpp"
#include "obs_test_support.hpp"
#include "obs_world.hpp"

namespace veltrano::testing {
namespace {

using namespace std::chrono_literals;
using test::bearer;
using test::Reply;

// The 502 body that every OBS route returns when the server holds no OBS session.
constexpr std::string_view no_session = R"({"error":"Open broadcast controls first."})";

// Runs a real scoring server with a 3 s OBS deadline. Its after_obs_command hook counts calls and
// records each command name with whether it produced a status.
class ObsHttpTest : public ObsTest {
  protected:
    ObsHttpTest() {
        ServerOptions options = test::fast_options();
        options.obs = limits();
        // 3 s is enough for the 2 s delays in one test and too short for the 4.5 s delay in
        // another.
        options.obs.deadline = 3000ms;
        // The hook may run on a server thread, so the counter is atomic and outcomes_ is guarded
        // by its mutex.
        options.after_obs_command = [this](const ObsCommandOutcome& outcome) {
            std::lock_guard lock(outcomes_mutex_);
            outcomes_.emplace_back(std::string(outcome.command), outcome.status != nullptr);
            ++after_commands_;
        };
        // The server is built only after its options, hook included, are complete; dir_ is
        // declared earlier and so already exists.
        server_.emplace(dir_.path(), options);
    }

    std::uint16_t port() { return server_->port(); }
    std::string admin() { return server_->admin_token(); }

    // Always adds the JSON content type; the one-argument form sends the desktop's bearer token.
    Reply command(const std::string& body, const test::Headers& headers) {
        auto all = headers;
        all.emplace_back("content-type", "application/json");
        return test::request(port(), bhttp::verb::post, "/api/obs/command", all, body, 10s);
    }
    Reply command(const std::string& body) { return command(body, bearer(admin())); }
    Reply get(const std::string& target, const test::Headers& headers) {
        return test::request(port(), bhttp::verb::get, target, headers, std::nullopt, 10s);
    }
    Reply get(const std::string& target) { return get(target, bearer(admin())); }

    // Opens the server's OBS session to the fake's port directly, without going through HTTP.
    Result<ObsStatus> connect(const std::string& password = "") {
        return run(server_->server().connect_broadcast(fake_->port(), password));
    }

    std::atomic<int> after_commands_{0};
    // Each command the hook was told of, and whether it had the status.
    std::mutex outcomes_mutex_;
    std::vector<std::pair<std::string, bool>> outcomes_;
    test::TempDir dir_;
    std::optional<test::TestServer> server_;
};

// "StartStream" and its status, then "StopStream" and its status.
std::vector<std::string> concat_status() {
    std::vector<std::string> out{"StartStream {}"};
    out.insert(out.end(), status_requests.begin(), status_requests.end());
    out.push_back("StopStream {}");
    out.insert(out.end(), status_requests.begin(), status_requests.end());
    return out;
}

// Each route is tried with each credential. Only the desktop token gets past authorisation, and
// without a session it still receives 502 with no_session.
TEST_F(ObsHttpTest, OnlyTheDesktopMayUseTheRoutes) {
    const std::string status = R"({"command":"status"})";
    struct Row {
        std::string name;
        test::Headers headers;
        unsigned status;
        std::string body;
    };
    const std::vector<Row> rows{
        {"no token", {}, 401, R"({"error":"Open the pairing link from the desktop app."})"},
        {"scorer", bearer(server_->scorer_token()), 403,
         R"({"error":"This control is only available on the desktop."})"},
        {"overlay", bearer(server_->overlay_token()), 403,
         R"({"error":"This control is only available on the desktop."})"},
        {"desktop", bearer(admin()), 502, std::string(no_session)},
    };
    for (const auto& row : rows) {
        for (const auto& reply :
             {command(status, row.headers), get("/api/obs/workspace", row.headers),
              get("/api/obs/setup", row.headers)}) {
            EXPECT_EQ(reply.status, row.status) << row.name;
            EXPECT_EQ(reply.body, row.body) << row.name;
        }
    }
}

// The body is checked before the token, so a missing token shows as 401 only once the body is
// valid: 422 for a missing or unknown field, 400 for bad JSON, 415 for a non-JSON type, 405 for
// GET.
TEST_F(ObsHttpTest, BodiesAreReadBeforeTheToken) {
    const auto empty = command("{}", {});
    EXPECT_EQ(empty.status, 422u);
    EXPECT_NE(empty.body.find("missing field `command`"), std::string::npos) << empty.body;
    EXPECT_EQ(command("{not json", {}).status, 400u);
    EXPECT_EQ(command(R"({"command":"set_scene","scene":"A","x":1})", {}).status, 422u);
    const auto plain = test::request(port(), bhttp::verb::post, "/api/obs/command",
                                     {{"content-type", "text/plain"}}, R"({"command":"status"})");
    EXPECT_EQ(plain.status, 415u);
    EXPECT_EQ(get("/api/obs/command").status, 405u);
    EXPECT_EQ(command(R"({"command":"status"})", {}).status, 401u);
    // A command that fails its own checks answers its message, also as 502.
    const auto scene = command(R"({"command":"set_scene","scene":""})");
    EXPECT_EQ(scene.status, 502u);
    EXPECT_EQ(scene.body, R"({"error":"Choose an OBS scene."})");
}

// The extra replies let the workspace and setup reads succeed; the refused screenshot produces the
// preview_error text.
TEST_F(ObsHttpTest, ConnectPreparesObsAndTheRoutesUseTheSession) {
    auto& obs = fake();
    script(obs, World{});
    obs.reply(
        "GetSceneList",
        answer(bjson::object{{"scenes", bjson::array{bjson::object{{"sceneName", "Main"}}}}}));
    obs.reply("GetSpecialInputs", answer(bjson::object{}));
    obs.reply("GetSourceScreenshot", refuse(702));
    obs.reply("GetRecordDirectory", answer(bjson::object{{"recordDirectory", "/rec"}}));
    // Before a connect, the recording folder read fails with the same message as the routes.
    auto before = run(server_->server().recording_directory());
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(), "Open broadcast controls first.");

    auto status = connect();
    ASSERT_TRUE(status) << status.error();
    const auto types = obs.types();
    // Connecting sends two CreateInput requests, and at least one request carries the overlay URL.
    EXPECT_EQ(std::count(types.begin(), types.end(), "CreateInput"), 2);
    const auto sent = obs.requests();
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const std::string& r) {
        return r.find(server_->server().info().overlay_url) != std::string::npos;
    }));

    const auto reply = command(R"({"command":"status"})");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(
        reply.body,
        R"({"connected":true,"streaming":false,"recording":false,"scene":"Main",)"
        R"("stream_phase":null,"record_phase":null,"stream_error":null,"record_error":null})");
    const auto workspace = get("/api/obs/workspace");
    EXPECT_EQ(workspace.status, 200u);
    EXPECT_EQ(
        workspace.body,
        R"({"status":{"connected":true,"streaming":false,"recording":false,"scene":"Main",)"
        R"("stream_phase":null,"record_phase":null,"stream_error":null,"record_error":null},)"
        R"("scenes":["Main"],)"
        R"("audio":[],"preview":null,"preview_error":"OBS preview unavailable. Broadcast controls are still connected.",)"
        R"("overlay_error":null})");
    const auto setup = get("/api/obs/setup");
    EXPECT_EQ(setup.status, 200u) << setup.body;
    // The folder comes from the scripted GetRecordDirectory answer.
    auto folder = run(server_->server().recording_directory());
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, "/rec");
}

// The desktop narrows what OBS may have saved after each command; reads
// make OBS save nothing.
TEST_F(ObsHttpTest, EachCommandIsFollowedByTheAfterCommandHookBeforeItsAnswer) {
    // The hook runs even without a session. Connecting does not trigger it, and neither do the
    // workspace and setup reads.
    EXPECT_EQ(command(R"({"command":"status"})").body, no_session);
    EXPECT_EQ(after_commands_, 1);
    script(fake(), World{});
    ASSERT_TRUE(connect());
    EXPECT_EQ(after_commands_, 1);
    EXPECT_EQ(command(R"({"command":"set_mute","input":"Mic","muted":true})").status, 200u);
    EXPECT_EQ(after_commands_, 2);
    get("/api/obs/workspace");
    get("/api/obs/setup");
    EXPECT_EQ(after_commands_, 2);
    // It is told which command ran and, when it succeeded, its status.
    std::lock_guard lock(outcomes_mutex_);
    EXPECT_EQ(outcomes_,
              (std::vector<std::pair<std::string, bool>>{{"status", false}, {"set_mute", true}}));
}

// The 4.5 s delay misses the 3 s deadline. The session is then dropped, so the later routes answer
// no_session without sending anything to OBS.
TEST_F(ObsHttpTest, AMissedDeadlineEmptiesTheSlot) {
    auto& obs = fake();
    ASSERT_TRUE(connect());
    obs.reply("StartStream", FakeReply{.delay = 4500ms});
    const auto late = command(R"({"command":"start_stream"})");
    EXPECT_EQ(late.status, 502u);
    EXPECT_EQ(late.body, R"({"error":"OBS timed out. Reconnect before sending another command."})");
    // Cleared so the empty check below proves that nothing reached OBS after the timeout.
    obs.clear_requests();
    for (const auto& reply :
         {command(R"({"command":"status"})"), get("/api/obs/workspace"), get("/api/obs/setup")}) {
        EXPECT_EQ(reply.status, 502u);
        EXPECT_EQ(reply.body, no_session);
    }
    EXPECT_TRUE(obs.requests().empty());
    auto folder = run(server_->server().recording_directory());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Open broadcast controls first.");
    // The desktop connects again.
    ASSERT_TRUE(connect());
    EXPECT_EQ(command(R"({"command":"status"})").status, 200u);
}

// A refused setup read reports OBS's comment but keeps the session. An invalid scene list, here a
// number, ends the session.
TEST_F(ObsHttpTest, AFailedWorkspaceReadClosesTheSessionButAFailedSetupDoesNot) {
    auto& obs = fake();
    ASSERT_TRUE(connect());
    obs.reply("GetInputList", answer(bjson::object{{"inputs", bjson::array{}}}));
    obs.reply("GetSpecialInputs", answer(bjson::object{}));
    obs.reply("GetRecordDirectory", refuse(600, "No folder."));
    const auto setup = get("/api/obs/setup");
    EXPECT_EQ(setup.status, 502u);
    EXPECT_EQ(setup.body, R"({"error":"OBS: No folder."})");
    EXPECT_EQ(command(R"({"command":"status"})").status, 200u);
    obs.reply("GetSceneList", answer(bjson::object{{"scenes", 1}}));
    const auto workspace = get("/api/obs/workspace");
    EXPECT_EQ(workspace.status, 502u);
    EXPECT_EQ(workspace.body, R"({"error":"OBS returned an invalid scene list."})");
    EXPECT_EQ(command(R"({"command":"status"})").body, no_session);
}

TEST_F(ObsHttpTest, TheSlotServesOneHolderAtATimeAndWaitingCostsNoDeadline) {
    auto& obs = fake();
    ASSERT_TRUE(connect());
    // Each command takes 2 s of a 3 s deadline; the second waits for the
    // first and still has its whole deadline.
    obs.reply("StartStream", FakeReply{.delay = 2000ms});
    obs.reply("StopStream", FakeReply{.delay = 2000ms});
    obs.clear_requests();
    auto first =
        std::async(std::launch::async, [&] { return command(R"({"command":"start_stream"})"); });
    // The second is sent once the first holds the session.
    const auto arrived = [&] {
        const auto types = obs.types();
        return std::find(types.begin(), types.end(), "StartStream") != types.end();
    };
    for (int i = 0; i < 500 && !arrived(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(arrived());
    auto second =
        std::async(std::launch::async, [&] { return command(R"({"command":"stop_stream"})"); });
    // If waiting counted, the second command's wait of up to 2 s plus its own 2 s would pass the 3
    // s deadline.
    const auto a = first.get();
    const auto b = second.get();
    EXPECT_EQ(a.status, 200u) << a.body;
    EXPECT_EQ(b.status, 200u) << b.body;
    // No interleaving: each command's requests and its status read are together.
    EXPECT_EQ(obs.requests(), concat_status());
}

// A streaming OBS at connect gets only the stream status check and the status reads, nothing that
// changes it.
TEST_F(ObsHttpTest, ConnectingWhileStreamingChangesNothing) {
    auto& obs = fake();
    obs.reply("GetStreamStatus", answer(stream_status(true)));
    auto status = connect();
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->streaming);
    EXPECT_EQ(obs.requests(), then_status({"GetStreamStatus {}"}));
}

// A failed second connect also empties the slot held by the first, working session; obs is
// otherwise unused.
TEST_F(ObsHttpTest, AFailedConnectEmptiesTheSlot) {
    auto& obs = fake({.password = "right"});
    ASSERT_TRUE(connect("right"));
    auto wrong = connect("wrong");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(command(R"({"command":"status"})").body, no_session);
    (void)obs;
}

// ---- the development executable ------------------------------------------

class ServerProcess {
  public:
    // Starts the server binary found under bin next to the test binary's parent directory, with
    // stdout piped back. The password is passed through VELTRANO_OBS_PASSWORD.
    ServerProcess(const std::filesystem::path& data_dir, std::uint16_t obs_port,
                  const std::string& password) {
        const auto exe =
            std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" /
            "veltrano-server";
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        // In the child, stdout becomes the pipe's write end; exit code 127 means exec failed.
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            setenv("VELTRANO_OBS_PASSWORD", password.c_str(), 1);
            const std::string dir = data_dir.string();
            const std::string obs = std::to_string(obs_port);
            execl(exe.c_str(), exe.c_str(), "--data-dir", dir.c_str(), "--port", "0", "--obs-port",
                  obs.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent keeps only the read end, so a read returns end-of-file once the child's
        // stdout closes.
        close(out[1]);
        out_ = out[0];
    }
    // SIGTERM followed by waitpid, so no zombie process is left behind.
    ~ServerProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        close(out_);
    }
    // The first line of standard output, within 10 s.
    std::string first_line() {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + 10s;
        // Reads in 100 ms poll steps and stops early on end-of-file or a read error.
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            line.append(buffer, static_cast<std::size_t>(n));
        }
        // Returns the text up to the first newline, or all of it if no newline arrived.
        return line.substr(0, line.find('\n'));
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// The first stdout line is a JSON pairing record with the port and admin token. No authentication
// failure, a successful status and two CreateInput requests show that the process connected to OBS
// and prepared it with the password from the environment.
TEST_F(ObsHttpTest, TheExecutableConnectsWithThePasswordFromTheEnvironment) {
    auto& obs = fake({.password = "from-env"});
    script(obs, World{});
    test::TempDir data;
    ServerProcess process(data.path(), obs.port(), "from-env");
    const auto pairing = bjson::parse(process.first_line());
    const auto server_port = static_cast<std::uint16_t>(pairing.at("port").to_number<int>());
    const std::string token(pairing.at("admin_token").as_string());
    EXPECT_EQ(obs.authentication_failures(), 0);
    const auto reply =
        test::request(server_port, bhttp::verb::post, "/api/obs/command",
                      {{"authorization", "Bearer " + token}, {"content-type", "application/json"}},
                      R"({"command":"status"})", 10s);
    EXPECT_EQ(reply.status, 200u) << reply.body;
    const auto types = obs.types();
    EXPECT_EQ(std::count(types.begin(), types.end(), "CreateInput"), 2);
}

}  // namespace
}  // namespace veltrano::testing
