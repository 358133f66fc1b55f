// Starting the scoring server: the start-up failures as the desktop shows
// them, a restart on the same folder, and the development executable.

#include <fstream>

#include <boost/json.hpp>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "failing_disk.hpp"
#include "http/obs_slot.hpp"
#include "http_test_support.hpp"
#include "json/writer.hpp"
#include "store/store.hpp"

namespace veltrano::test {
namespace {

// A port free a moment ago, for tests that must name the port they start on.
std::uint16_t free_port() {
    net::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(net::ip::address_v4::any(), 0));
    return probe.local_endpoint().port();
}

TEST(ServerStart, PortInUseIsReportedAndNothingIsCreated) {
    TempDir dir;
    net::io_context io;
    tcp::acceptor holder(io, tcp::endpoint(net::ip::address_v4::any(), 0));
    const auto port = holder.local_endpoint().port();
    Runtime runtime(1, 1);
    const auto data_dir = dir.path() / "data";
    auto started = ScoringServer::start(runtime, data_dir, port);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().title, "Scoring port is already in use");
    EXPECT_EQ(started.error().message,
              fmt::format("Close the other Veltrano window, then try again. If no other window is "
                          "open, another application may be using port {}.",
                          port));
    EXPECT_FALSE(started.error().details.empty());
    EXPECT_FALSE(std::filesystem::exists(data_dir));
}

TEST(ServerStart, FolderFailureReleasesThePort) {
    TempDir dir;
    const auto blocker = dir.path() / "file";
    std::ofstream(blocker) << "x";
    const auto port = free_port();
    Runtime runtime(1, 1);
    auto failed = ScoringServer::start(runtime, blocker / "data", port);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().title, "Cannot access the match folder");
    EXPECT_EQ(
        failed.error().message,
        "Check that the folder is available and your account can write to it, then try again.");
    EXPECT_TRUE(failed.error().details.starts_with((blocker / "data").string() + "\n"));
    // Once the folder is fixed the same port can be bound again.
    auto started = ScoringServer::start(runtime, dir.path() / "data", port);
    ASSERT_TRUE(started) << started.error().details;
    EXPECT_EQ(started->info().port, port);
}

TEST(ServerStart, UnopenableDatabaseIsReported) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "matches.sqlite");
    Runtime runtime(1, 1);
    auto failed = ScoringServer::start(runtime, dir.path(), 0);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().title, "Cannot open the saved match");
    EXPECT_TRUE(failed.error().message.starts_with("Close any other app using the match database"));
    EXPECT_TRUE(failed.error().details.starts_with((dir.path() / "matches.sqlite").string() +
                                                   "\nLocal database error: "))
        << failed.error().details;
}

TEST(ServerStart, RestartKeepsTokensAndState) {
    TempDir dir;
    PairingInfo first_info;
    std::string scorer;
    std::string overlay;
    std::string applied;
    {
        TestServer server(dir.path());
        first_info = server.server().info();
        scorer = server.scorer_token();
        overlay = server.overlay_token();
        auto reply = post_json(server.port(), action_body(0, new_match_command(), 1),
                               bearer(server.admin_token()));
        ASSERT_EQ(reply.status, 200U) << reply.body;
        applied = reply.body;
    }
    TestServer again(dir.path());
    EXPECT_EQ(again.admin_token(), first_info.admin_token);
    EXPECT_EQ(again.scorer_token(), scorer);
    EXPECT_EQ(again.overlay_token(), overlay);
    auto state = request(again.port(), bhttp::verb::get, "/api/state", bearer(again.admin_token()));
    ASSERT_EQ(state.status, 200U);
    auto before = boost::json::parse(applied).as_object();
    auto after = boost::json::parse(state.body).as_object();
    EXPECT_EQ(after.at("game"), before.at("game"));
    EXPECT_EQ(after.at("record_id"), before.at("record_id"));
    // Scoring control held by the desktop is released on opening.
    EXPECT_TRUE(after.at("controller").is_null());
    EXPECT_EQ(after.at("revision").as_int64(), before.at("revision").as_int64() + 1);
}

// A full disk at the start: the saved match is served and every action is
// answered with the storage's error, 507 while the disk is full and 503
// while it fails or another process holds the database's write lock, until
// it works again; nothing is lost.
TEST(ServerStart, OnAFullDiskTheMatchIsServedAndActionsWaitForSpace) {
    TempDir dir;
    std::string admin;
    {
        TestServer server(dir.path());
        admin = server.admin_token();
        ASSERT_EQ(
            post_json(server.port(), action_body(0, new_match_command(), 1), bearer(admin)).status,
            200U);
    }
    // The desktop held scoring control: the open releases it, one revision on.
    std::optional<testing::FailingDisk> disk(std::in_place, sqlite::StorageFault::full);
    TestServer server(dir.path());
    const auto port = server.port();
    auto state = request(port, bhttp::verb::get, "/api/state", bearer(admin));
    ASSERT_EQ(state.status, 200U) << state.body;
    EXPECT_EQ(revision_of(state.body), 2U);
    const std::string overlay_size = R"({"type":"set_overlay_size","size_percent":80})";
    // `busy`: the disk works, and another connection (a backup, the sqlite3
    // shell) holds the write lock past the server's wait.
    const struct {
        std::optional<sqlite::StorageFault> fault;  // none: the disk works again
        unsigned status;
        std::string body;
    } rows[] = {
        {sqlite::StorageFault::full, 507,
         R"({"error":"Local database error: database or disk is full"})"},
        {sqlite::StorageFault::io, 503, R"({"error":"Local database error: disk I/O error"})"},
        {sqlite::StorageFault::busy, 503,
         R"({"error":"Local database error: database is locked"})"},
        {sqlite::StorageFault::full, 507,
         R"({"error":"Local database error: database or disk is full"})"},
        {std::nullopt, 200, ""},
    };
    int number = 10;
    for (const auto& row : rows) {
        disk.reset();
        std::optional<sqlite::Connection> holder;
        if (row.fault == sqlite::StorageFault::busy) {
            auto other = sqlite::Connection::open((dir.path() / "matches.sqlite").string());
            ASSERT_TRUE(other) << other.error();
            holder.emplace(std::move(*other));
            ASSERT_TRUE(holder->execute_batch("BEGIN IMMEDIATE")) << holder->last_error();
        } else if (row.fault) {
            disk.emplace(*row.fault);
        }
        // The server waits its 5 s for the lock before it answers.
        Headers headers = bearer(admin);
        headers.emplace_back("content-type", "application/json");
        auto reply = request(port, bhttp::verb::post, "/api/action", headers,
                             action_body(2, overlay_size, ++number), 15s);
        EXPECT_EQ(reply.status, row.status) << reply.body;
        if (row.status != 200) {
            EXPECT_EQ(reply.body, row.body);
            EXPECT_EQ(
                revision_of(request(port, bhttp::verb::get, "/api/state", bearer(admin)).body), 2U);
        } else {
            EXPECT_EQ(revision_of(reply.body), 3U);
        }
    }
}

// Connections live on every I/O thread's own context, and an accept in
// progress holds a socket of another context than its own: ending the
// runtime with all of them open must release each once, in any order.
TEST(ServerStart, RuntimeEndsWithConnectionsOpenOnEveryThread) {
    TempDir dir;
    net::io_context client_io;
    std::vector<tcp::socket> clients;
    std::vector<std::unique_ptr<EventReader>> streams;
    {
        Runtime runtime(3, 1);
        auto server = ScoringServer::start(runtime, dir.path(), 0);
        ASSERT_TRUE(server) << server.error().details;
        const auto port = server->info().port;
        const auto token = server->info().admin_token;
        for (int i = 0; i < 4; ++i) {
            streams.push_back(std::make_unique<EventReader>(port, "/api/events", bearer(token)));
            ASSERT_EQ(streams.back()->head().status, 200U);
        }
        for (int i = 0; i < 5; ++i) {
            // Half a request head: each connection waits inside its read.
            auto& client = clients.emplace_back(client_io);
            client.connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
            net::write(client, net::buffer(std::string_view("GET /api/health HTTP/1.1\r\nHo")));
        }
        // Every connection is being served before the runtime goes.
        EXPECT_EQ(request(port, bhttp::verb::get, "/api/health").status, 200U);
    }
    for (auto& client : clients) {
        std::array<char, 256> scratch{};
        boost::system::error_code ec;
        const auto n = client.read_some(net::buffer(scratch), ec);
        EXPECT_EQ(n, 0U);
        EXPECT_TRUE(ec == net::error::eof || ec == net::error::connection_reset) << ec.message();
    }
    for (auto& stream : streams) {
        while (stream->next(2s)) {
        }
        EXPECT_TRUE(stream->ended());
    }
}

TEST(ServerStart, JsonFormsOfPairingInfoAndUserError) {
    PairingInfo info{"http://127.0.0.1:3210",
                     "a",
                     {"http://10.0.0.7:3210/phone#token=s"},
                     "http://127.0.0.1:3210/overlay#token=o",
                     3210};
    EXPECT_EQ(
        json::to_json(info),
        R"({"api_base":"http://127.0.0.1:3210","admin_token":"a","phone_urls":["http://10.0.0.7:3210/phone#token=s"],"overlay_url":"http://127.0.0.1:3210/overlay#token=o","port":3210})");
    EXPECT_EQ(json::to_json(UserError::create("T", "M", "D")),
              R"({"title":"T","message":"M","details":"D"})");
    auto other = port_error(80, std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(other.title, "Cannot start the scoring service");
    EXPECT_EQ(other.message,
              "Could not open port 80. Check whether security software or a network policy is "
              "blocking this app, then try again.");
}

TEST(OptionalObsConnection, HoldersFollowOneAnotherInArrivalOrder) {
    net::io_context io;
    ObsSessionSlot slot;
    std::vector<std::string> steps;
    auto holder = [&](std::string name) -> net::awaitable<void> {
        auto guard = co_await slot.lock();
        steps.push_back(name + " in");
        EXPECT_TRUE(guard);
        if (!guard)
            co_return;
        EXPECT_FALSE(guard->session());  // empty until the desktop connects
        net::steady_timer pause(io, std::chrono::milliseconds(5));
        co_await pause.async_wait(net::use_awaitable);
        steps.push_back(name + " out");
    };
    for (const char* name : {"a", "b", "c"})
        net::co_spawn(io, holder(name), net::detached);
    io.run_for(std::chrono::seconds(5));
    EXPECT_EQ(steps, (std::vector<std::string>{"a in", "a out", "b in", "b out", "c in", "c out"}));
}

// The development executable, run as a child process; `prefix` is a
// command that runs it (nsenter into another namespace), exec'ing it in turn.
class ServerExecutable {
  public:
    ServerExecutable(const std::filesystem::path& data_dir, std::uint16_t port,
                     std::vector<std::string> prefix = {}) {
        const auto exe =
            std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" /
            "veltrano-server";
        std::vector<std::string> args = std::move(prefix);
        for (std::string arg : {exe.string(), std::string("--data-dir"), data_dir.string(),
                                std::string("--port"), std::to_string(port)}) {
            args.push_back(std::move(arg));
        }
        // Made before the fork: the child of a process with threads only execs.
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int out[2];
        int err[2];
        if (pipe(out) != 0 || pipe(err) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            close(out[0]);
            close(err[0]);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~ServerExecutable() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }

    // One line of standard output, waiting at most `deadline`.
    std::string read_line(std::chrono::milliseconds deadline) const {
        return read_until(out_, deadline, true);
    }
    std::string read_all_errors(std::chrono::milliseconds deadline) const {
        return read_until(err_, deadline, false);
    }

    // The exit status, waiting at most `deadline`; -1 when it did not exit.
    int wait_exit(std::chrono::milliseconds deadline) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    void terminate() const { kill(pid_, SIGTERM); }

  private:
    static std::string read_until(int fd, std::chrono::milliseconds deadline, bool one_line) {
        std::string text;
        const auto until = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return text;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return text;
            char c = 0;
            if (::read(fd, &c, 1) != 1)
                return text;
            if (one_line && c == '\n')
                return text;
            text += c;
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool exited_ = false;
};

// A file system of its own, mounted on a folder in a mount namespace that a
// child process holds; this process reaches it through /proc/<child>/root.
// A tmpfs needs no root (`unshare -rm` maps the caller to root in a user
// namespace of its own); an ext4 image on a loop device does.
class MountedFileSystem {
  public:
    enum class Kind { tmpfs, ext4 };

    MountedFileSystem(Kind kind, const std::filesystem::path& scratch) : kind_(kind) {
        mount_point_ = scratch / "mounted";
        std::filesystem::create_directories(mount_point_);
        std::vector<std::string> args;
        const std::string point = mount_point_.string();
        if (kind == Kind::tmpfs) {
            const std::string script =
                "mount -t tmpfs -o size=4m,mode=0700 veltrano \"$1\" && echo mounted && "
                "exec sleep 600";
            args = {"unshare", "-rm", "--propagation", "private", "sh", "-c", script, "sh", point};
        } else {
            // Small images get 1 KiB blocks, several to a memory page; -m 0
            // leaves no blocks reserved for root.
            const std::string image = (scratch / "disk.img").string();
            if (!run({"truncate", "-s", "8M", image}) ||
                !run({"mkfs.ext4", "-q", "-m", "0", image})) {
                throw std::runtime_error("cannot make the ext4 image");
            }
            args = {"unshare",
                    "-m",
                    "--propagation",
                    "private",
                    "sh",
                    "-c",
                    "mount -o loop \"$2\" \"$1\" && echo mounted && exec sleep 600",
                    "sh",
                    point,
                    image};
        }
        auto argv = argv_of(args);
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        pollfd p{out[0], POLLIN, 0};
        std::array<char, 8> said{};
        const bool mounted = poll(&p, 1, 10000) == 1 && ::read(out[0], said.data(), 7) == 7 &&
                             std::string_view(said.data(), 7) == "mounted";
        close(out[0]);
        if (!mounted)
            throw std::runtime_error("the file system could not be mounted");
    }
    ~MountedFileSystem() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    MountedFileSystem(const MountedFileSystem&) = delete;
    MountedFileSystem& operator=(const MountedFileSystem&) = delete;

    // The mounted folder as this process sees it. SQLite resolves symbolic
    // links in a database's name, so a database there is opened from inside.
    std::filesystem::path path() const {
        return std::filesystem::path(fmt::format("/proc/{}/root", pid_)) /
               mount_point_.relative_path();
    }
    // The mounted folder as a program run through `enter` sees it.
    const std::filesystem::path& inside() const { return mount_point_; }
    // A command prefix that runs a program in the namespaces of the mount.
    std::vector<std::string> enter() const {
        std::vector<std::string> prefix{"nsenter", "-t", std::to_string(pid_), "-m"};
        if (kind_ == Kind::tmpfs) {
            prefix.insert(prefix.end(), {"-U", "--preserve-credentials"});
        }
        return prefix;
    }

    // Writes a ballast file until the file system refuses a single byte more.
    void fill() const {
        const auto ballast = (path() / "ballast").string();
        const int fd = ::open(ballast.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string chunk(std::size_t{64} * 1024, 'b');
        for (std::size_t size : {chunk.size(), std::size_t{1}}) {
            while (::write(fd, chunk.data(), size) > 0) {
            }
            ASSERT_EQ(errno, ENOSPC);
        }
        close(fd);
    }
    void free_space() const { std::filesystem::remove(path() / "ballast"); }

  private:
    // Built before a fork: the child of a process with threads only execs.
    static std::vector<char*> argv_of(std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        return argv;
    }

    static bool run(std::vector<std::string> args) {
        auto argv = argv_of(args);
        const pid_t child = fork();
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    Kind kind_;
    std::filesystem::path mount_point_;
    pid_t pid_ = -1;
};

struct FullDiskCase {
    std::string name;
    MountedFileSystem::Kind file_system;
    bool killed;  // how the last run ended: SIGKILL, or SIGTERM
};

class FullFileSystemStart : public ::testing::TestWithParam<FullDiskCase> {};

// A stored match on a file system with no free block left: the start
// neither crashes nor fails. The match is served, an action is answered with
// the full disk's error, and once space is freed the same action is applied.
TEST_P(FullFileSystemStart, ServesTheMatchAndAppliesActionsOnceSpaceIsFreed) {
    const auto& row = GetParam();
    if (row.file_system == MountedFileSystem::Kind::ext4 && geteuid() != 0)
        GTEST_SKIP() << "mounting an ext4 image needs root";
    TempDir scratch;
    MountedFileSystem disk(row.file_system, scratch.path());
    const auto data_dir = disk.inside() / "data";
    const auto pairing = [](ServerExecutable& server) {
        const std::string line = server.read_line(std::chrono::seconds(20));
        if (line.empty()) {
            ADD_FAILURE() << "the server ended with status "
                          << server.wait_exit(std::chrono::seconds(5)) << ": "
                          << server.read_all_errors(std::chrono::seconds(1));
            return boost::json::object{};
        }
        return boost::json::parse(line).as_object();
    };

    std::string record_id;
    {
        ServerExecutable first(data_dir, 0, disk.enter());
        const auto info = pairing(first);
        ASSERT_FALSE(info.empty());
        const auto port = static_cast<std::uint16_t>(info.at("port").as_int64());
        const auto admin = bearer(std::string(info.at("admin_token").as_string()));
        auto applied = post_json(port, action_body(0, new_match_command(), 1), admin);
        ASSERT_EQ(applied.status, 200U) << applied.body;
        record_id = boost::json::parse(applied.body).at("record_id").as_string();
        if (!row.killed) {
            first.terminate();
            ASSERT_EQ(first.wait_exit(std::chrono::seconds(10)), 0);
        }
        // Else the destructor's SIGKILL leaves the log and its index behind.
    }
    disk.fill();

    ServerExecutable server(data_dir, 0, disk.enter());
    const auto info = pairing(server);
    ASSERT_FALSE(info.empty());
    const auto port = static_cast<std::uint16_t>(info.at("port").as_int64());
    const auto admin = bearer(std::string(info.at("admin_token").as_string()));
    auto state = request(port, bhttp::verb::get, "/api/state", admin);
    ASSERT_EQ(state.status, 200U) << state.body;
    EXPECT_EQ(boost::json::parse(state.body).at("record_id").as_string(), record_id);
    const auto revision = revision_of(state.body);
    const std::string overlay_size = R"({"type":"set_overlay_size","size_percent":80})";
    auto refused = post_json(port, action_body(revision, overlay_size, 2), admin);
    EXPECT_EQ(refused.status, 507U);
    EXPECT_EQ(refused.body, R"({"error":"Local database error: database or disk is full"})");

    disk.free_space();
    auto applied = post_json(port, action_body(revision, overlay_size, 3), admin);
    ASSERT_EQ(applied.status, 200U) << applied.body;
    EXPECT_EQ(revision_of(applied.body), revision + 1);
    server.terminate();
    EXPECT_EQ(server.wait_exit(std::chrono::seconds(10)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Disks, FullFileSystemStart,
    ::testing::Values(FullDiskCase{"TmpfsAfterSigterm", MountedFileSystem::Kind::tmpfs, false},
                      FullDiskCase{"TmpfsAfterSigkill", MountedFileSystem::Kind::tmpfs, true},
                      FullDiskCase{"Ext4AfterSigterm", MountedFileSystem::Kind::ext4, false},
                      FullDiskCase{"Ext4AfterSigkill", MountedFileSystem::Kind::ext4, true}),
    [](const ::testing::TestParamInfo<FullDiskCase>& info) { return info.param.name; });

TEST(ServerExecutableTest, PrintsPairingInfoAndStopsOnSigterm) {
    TempDir dir;
    ServerExecutable server(dir.path(), 0);
    const std::string line = server.read_line(std::chrono::seconds(10));
    ASSERT_FALSE(line.empty());
    auto info = boost::json::parse(line).as_object();
    const auto port = static_cast<std::uint16_t>(info.at("port").as_int64());
    EXPECT_EQ(info.at("api_base").as_string(), fmt::format("http://127.0.0.1:{}", port));
    EXPECT_EQ(request(port, bhttp::verb::get, "/api/health").body, R"({"ready":true})");
    server.terminate();
    EXPECT_EQ(server.wait_exit(std::chrono::seconds(10)), 0);
    EXPECT_EQ(server.read_all_errors(std::chrono::milliseconds(100)), "");
}

TEST(ServerExecutableTest, StartFailureGoesToStandardErrorWithStatus1) {
    TempDir dir;
    net::io_context io;
    tcp::acceptor holder(io, tcp::endpoint(net::ip::address_v4::any(), 0));
    const auto port = holder.local_endpoint().port();
    ServerExecutable server(dir.path(), port);
    EXPECT_EQ(server.wait_exit(std::chrono::seconds(10)), 1);
    const std::string errors = server.read_all_errors(std::chrono::seconds(1));
    EXPECT_TRUE(
        errors.starts_with("Scoring port is already in use\nClose the other Veltrano window"))
        << errors;
    EXPECT_EQ(server.read_line(std::chrono::milliseconds(100)), "");
}

}  // namespace
}  // namespace veltrano::test
