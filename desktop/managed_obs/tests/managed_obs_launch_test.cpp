// Starting the managed OBS, played by a stand-in program of ours installed as
// bin/64bit/obs64 in a scratch runtime folder; the stand-in does what the
// VELTRANO_STAND_IN variable (inherited from this test) tells it.

#include "managed_obs_launch.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "desktop_test_support.hpp"
#include "http/scoring_server.hpp"
#include "platform/process.hpp"

namespace veltrano {
namespace {

using namespace std::chrono_literals;
using test_support::TempFolder;
using testing_support::free_port;

// Each given environment goes through managed_obs_environment with runtime "/rt". The plugin path
// entries are dropped, even with an empty value, and so are any existing XDG_CONFIG_HOME and
// QT_QPA_PLATFORM. All other entries keep their order, and the two settings are appended last,
// config before x11.
TEST(ManagedObsEnvironmentTest, DropsThePluginPathsAndPointsAtTheRuntimeSettingsOnX11) {
    struct Row {
        std::vector<std::string> given;
        std::vector<std::string> expected;
    };
    // The config home is the runtime folder joined with "config", so "/rt" gives "/rt/config".
    const std::string config = "XDG_CONFIG_HOME=/rt/config";
    const std::string x11 = "QT_QPA_PLATFORM=xcb";
    const Row rows[] = {
        {{}, {config, x11}},
        {{"HOME=/home/a", "DISPLAY=:1"}, {"HOME=/home/a", "DISPLAY=:1", config, x11}},
        {{"OBS_PLUGINS_PATH=/p", "A=1", "OBS_PLUGINS_DATA_PATH=/d"}, {"A=1", config, x11}},
        {{"XDG_CONFIG_HOME=/home/a/.config", "B=2"}, {"B=2", config, x11}},
        // A Wayland session's environment: OBS still runs on X11 (XWayland).
        {{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0", "XDG_SESSION_TYPE=wayland",
          "QT_QPA_PLATFORM=wayland"},
         {"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0", "XDG_SESSION_TYPE=wayland", config, x11}},
        // Only those exact names go.
        {{"OBS_PLUGINS_PATHS=/p", "OBS_PLUGINS_PATH", "XOBS_PLUGINS_PATH=/q"},
         {"OBS_PLUGINS_PATHS=/p", "OBS_PLUGINS_PATH", "XOBS_PLUGINS_PATH=/q", config, x11}},
        {{"OBS_PLUGINS_PATH="}, {config, x11}},
    };
    // Whole vectors are compared, so the order of the entries matters as much as their presence.
    for (const auto& row : rows)
        EXPECT_EQ(managed_obs_environment(row.given, "/rt"), row.expected);
}

// The executable sits at bin/64bit/obs64 under the versioned runtime folder, and the arguments are
// a fixed list in this order.
TEST(ManagedObsEnvironmentTest, ExecutableAndArguments) {
    EXPECT_EQ(managed_obs_executable("/data/obs-runtime/29.0.2"),
              "/data/obs-runtime/29.0.2/bin/64bit/obs64");
    EXPECT_EQ(managed_obs_arguments(),
              (std::vector<std::string>{"--portable", "--multi", "--minimize-to-tray",
                                        "--disable-updater", "--disable-missing-files-check"}));
}

// A listener of another program on `port`.
class Occupier {
  public:
    // SOCK_CLOEXEC keeps this descriptor out of any process started while it is open. A failure of
    // socket, bind or listen is recorded in bound_ rather than thrown.
    explicit Occupier(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int reuse = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 8) == 0;
    }
    ~Occupier() { ::close(fd_); }
    // False when any setup step failed, so a caller must check it before relying on the port being
    // held.
    bool bound() const { return bound_; }

  private:
    int fd_;
    bool bound_ = false;
};

class ManagedObsLaunchTest : public ::testing::Test {
  protected:
    // folder_ is declared before runtime_, so it is built first and runtime_ can be derived from
    // it; swapping the two declarations would build runtime_ from an unconstructed folder.
    ManagedObsLaunchTest() : folder_("veltrano-launch"), runtime_(folder_ / "obs-runtime") {}

    void SetUp() override {
        std::filesystem::create_directories(runtime_ / "bin/64bit");
        std::filesystem::copy_file(VELTRANO_STAND_IN, managed_obs_executable(runtime_));
        ::setenv("VELTRANO_STAND_IN_REPORT", (folder_ / "report.txt").c_str(), 1);
        ::setenv("OBS_PLUGINS_PATH", "/somewhere/plugins", 1);
        ::setenv("OBS_PLUGINS_DATA_PATH", "/somewhere/data", 1);
    }

    // Kills each process still running from this runtime's executable, then unsets the variables.
    // setenv is process-wide and would otherwise leak into the next test.
    void TearDown() override {
        for (auto pid : running())
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        for (const char* name : {"VELTRANO_STAND_IN", "VELTRANO_STAND_IN_REPORT",
                                 "OBS_PLUGINS_PATH", "OBS_PLUGINS_DATA_PATH"})
            ::unsetenv(name);
    }

    void behave(const std::string& how) { ::setenv("VELTRANO_STAND_IN", how.c_str(), 1); }

    // Lists the pids running this runtime's executable. A failed lookup fails the test and yields
    // an empty list.
    std::vector<std::uint32_t> running() {
        auto found = find_managed_obs_processes(managed_obs_executable(runtime_));
        EXPECT_TRUE(found) << found.error();
        return found ? *found : std::vector<std::uint32_t>{};
    }

    // The report of the last start, once the stand-in has written it.
    std::string report() {
        const auto path = folder_ / "report.txt";
        // Polls up to 300 times at 10 ms, about 3 s, until the "env=" lines appear. On timeout it
        // returns whatever text is there, possibly none.
        for (int i = 0; i < 300 && test_support::read_text(path).find("env=") == std::string::npos;
             ++i)
            std::this_thread::sleep_for(10ms);
        return test_support::read_text(path);
    }

    // Timings handed to launches that end in an error, or that wait for a listener the test opens
    // itself.
    static ReadinessTimings quick() { return {2000ms, 100ms, 50ms}; }

    TempFolder folder_;
    std::filesystem::path runtime_;
};

TEST_F(ManagedObsLaunchTest, StartsOnceAndReturnsWhenThePortAnswers) {
    const std::uint16_t port = free_port();
    behave("listen " + std::to_string(port));
    auto launched = launch_managed_obs(runtime_, port);
    ASSERT_TRUE(launched) << launched.error();
    const auto first = running();
    ASSERT_EQ(first.size(), 1u);

    const std::string seen = report();
    const auto exe = managed_obs_executable(runtime_).string();
    // The report shows that the child runs with argv[0] set to the executable and its working
    // directory set to the executable's folder. It also shows a 0077 umask, its own session, and
    // all three standard streams on /dev/null.
    EXPECT_NE(seen.find("arg=" + exe +
                        "\narg=--portable\narg=--multi\narg=--minimize-to-tray\n"
                        "arg=--disable-updater\narg=--disable-missing-files-check\n"
                        "cwd=" +
                        (runtime_ / "bin/64bit").string() +
                        "\numask=0077\nsid=self\nfd0=/dev/null\nfd1=/dev/null\nfd2=/dev/null\n"),
              std::string::npos)
        << seen;
    EXPECT_NE(seen.find("env=XDG_CONFIG_HOME=" + (runtime_ / "config").string() + "\n"),
              std::string::npos);
    EXPECT_NE(seen.find("env=QT_QPA_PLATFORM=xcb\n"), std::string::npos) << seen;
    // The plugin variables set in SetUp must not reach the child.
    EXPECT_EQ(seen.find("OBS_PLUGINS_PATH"), std::string::npos);
    EXPECT_EQ(seen.find("OBS_PLUGINS_DATA_PATH"), std::string::npos);

    // Running already: nothing new starts, and its port answers at once.
    std::filesystem::remove(folder_ / "report.txt");
    // The report was removed just before, so any new start would write one again. Its absence,
    // together with the unchanged pid list, shows the existing process was reused.
    ASSERT_TRUE(launch_managed_obs(runtime_, port));
    EXPECT_EQ(running(), first);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "report.txt"));
}

// Descriptors open in the scoring server must not leak into the child. The report's fds line shows
// only 0, 1 and 2.
TEST_F(ManagedObsLaunchTest, TheStartedOBSHoldsNoneOfTheServersDescriptors) {
    // The scoring server listening, with connections open and answered.
    Runtime runtime(1, 1);
    auto server = ScoringServer::start(runtime, folder_ / "data", 0);
    ASSERT_TRUE(server) << server.error().message;
    net::io_context io;
    std::vector<tcp::socket> clients;
    // Both clients get an answer, so at launch time the server holds accepted connections as well
    // as its listener.
    for (int i = 0; i < 2; ++i) {
        tcp::socket& client = clients.emplace_back(io);
        client.connect(tcp::endpoint(net::ip::address_v4::loopback(), server->info().port));
        net::write(client, net::buffer(std::string("GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n")));
        beast::flat_buffer buffer;
        bhttp::response<bhttp::string_body> answer;
        bhttp::read(client, buffer, answer);
        ASSERT_EQ(answer.result_int(), 200U);
    }

    const std::uint16_t port = free_port();
    behave("listen " + std::to_string(port));
    auto launched = launch_managed_obs(runtime_, port);
    ASSERT_TRUE(launched) << launched.error();
    const std::string seen = report();
    EXPECT_NE(seen.find("\nfds=0 1 2\n"), std::string::npos) << seen;
    // Stops the server on the runtime's io and blocks on the future until the stop coroutine
    // finishes.
    net::co_spawn(runtime.io(), server->stop(), net::use_future).get();
}

TEST_F(ManagedObsLaunchTest, MissingExecutableIsAnIncompleteRuntime) {
    std::filesystem::remove(managed_obs_executable(runtime_));
    const std::string message = "The managed OBS runtime is incomplete. Repair its installation.";
    // A missing executable and a directory in its place give the same message.
    EXPECT_EQ(launch_managed_obs(runtime_, free_port()).error(), message);
    // A folder of that name is no executable either.
    std::filesystem::create_directory(managed_obs_executable(runtime_));
    EXPECT_EQ(launch_managed_obs(runtime_, free_port()).error(), message);
}

TEST_F(ManagedObsLaunchTest, AnOccupiedPortStartsNothing) {
    testing_support::HeldPort other;
    const std::uint16_t port = other.port;
    behave("sleep");
    EXPECT_EQ(launch_managed_obs(runtime_, port, quick()).error(),
              "The managed OBS port is occupied by another program. Close that program and "
              "retry.");
    EXPECT_TRUE(running().empty());
    EXPECT_FALSE(std::filesystem::exists(folder_ / "report.txt"));
}

TEST_F(ManagedObsLaunchTest, AnOBSThatEndsAtOnceIsReportedWithItsStatus) {
    struct Row {
        std::string how;
        std::string status;
    };
    const Row rows[] = {{"exit 1", "exit code: 1"}, {"signal 6", "signal: 6"}};
    for (const auto& row : rows) {
        behave(row.how);
        EXPECT_EQ(launch_managed_obs(runtime_, free_port(), quick()).error(),
                  "Bundled OBS exited before broadcast controls were ready (" + row.status +
                      "). Repair the Veltrano installation and OBS's shared libraries, then "
                      "retry.");
    }
}

TEST_F(ManagedObsLaunchTest, AnOBSThatNeverListensIsLeftRunning) {
    behave("sleep");
    const std::uint16_t port = free_port();
    EXPECT_EQ(launch_managed_obs(runtime_, port, quick()).error(),
              "Bundled OBS did not become ready. Check its window for a startup message and "
              "retry.");
    const auto left = running();
    ASSERT_EQ(left.size(), 1u);

    // A later call finds it and waits for its port without a port check:
    // whoever listens there now counts as ready.
    Occupier listener(port);
    ASSERT_TRUE(listener.bound());
    ASSERT_TRUE(launch_managed_obs(runtime_, port, quick()));
    EXPECT_EQ(running(), left);
}

TEST_F(ManagedObsLaunchTest, AnOBSOfAnotherFolderDoesNotCount) {
    // A user's own OBS with the same process name.
    const auto elsewhere = folder_ / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::copy_file(VELTRANO_STAND_IN, elsewhere / "obs64");
    platform::SpawnRequest request;
    request.executable = elsewhere / "obs64";
    request.working_directory = elsewhere;
    request.environment = {"VELTRANO_STAND_IN=sleep"};
    auto theirs = platform::spawn_detached(request);
    ASSERT_TRUE(theirs);
    // The destructor kills the foreign process on every exit from the test, including a failed
    // ASSERT.
    struct Kill {
        std::uint32_t pid;
        ~Kill() { ::kill(static_cast<pid_t>(pid), SIGKILL); }
    } kill_theirs{theirs->pid()};

    const std::uint16_t port = free_port();
    behave("listen " + std::to_string(port));
    ASSERT_TRUE(launch_managed_obs(runtime_, port));
    const auto ours = running();
    ASSERT_EQ(ours.size(), 1u);
    // The only process found is the newly started one, not the foreign copy.
    EXPECT_NE(ours[0], theirs->pid());
}

}  // namespace
}  // namespace veltrano
