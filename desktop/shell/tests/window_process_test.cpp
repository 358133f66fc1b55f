// The application as a process: it ends with 0 when its window is closed
// through the window manager's protocol, and with 1 and the start-up text
// when no display can be opened; a data folder it cannot find or make does
// not keep its window from opening.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop_test_support.hpp"
#include "window_test_support.hpp"
#include "xvfb.hpp"

namespace veltrano {
namespace {

namespace fs = std::filesystem;

using testing_support::TempFolder;

// Writes `text` to the file at `path`; after fork, so only system calls.
bool write_file(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// Puts the calling process into a network namespace of its own. Without
// root, that namespace sits in a user namespace that maps the process's user
// and group to themselves (as `unshare -rn` does, without the change to
// root); root needs none, and stays free to become another account.
// `uid_map` and `gid_map` are made before the fork: "<id> <id> 1\n".
bool own_network_namespace(const std::string& uid_map, const std::string& gid_map) {
    if (::geteuid() == 0)
        return ::unshare(CLONE_NEWNET) == 0;
    return ::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 &&
           write_file("/proc/self/setgroups", "deny") &&
           write_file("/proc/self/uid_map", uid_map) && write_file("/proc/self/gid_map", gid_map);
}

// Brings the loopback interface of the current network namespace up.
bool loopback_up() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    ::close(s);
    return up;
}

// An account to run a program as: its user and group ids.
struct Account {
    uid_t user;
    gid_t group;
};

// The application with the given environment, its standard error in a file.
// It runs in a network namespace of its own with only loopback up: its page
// checks for updates when it opens, and that must reach nothing outside.
// Another program (`command`, the program first) may stand in for it, with
// its standard output in a file too, and may run as another account. It
// works in the folder of its standard error file, the test's own, which
// that account can enter wherever the checkout is.
class AppProcess {
  public:
    AppProcess(const std::vector<std::string>& environment, const fs::path& stderr_file,
               std::vector<std::string> command = {VELTRANO_APP},
               const std::optional<fs::path>& stdout_file = std::nullopt,
               std::optional<Account> account = std::nullopt) {
        std::vector<std::string> env = environment;
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char*> argv;
        for (auto& a : command)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string uid_map =
            std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1\n";
        const std::string gid_map =
            std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1\n";
        const std::string working_folder = stderr_file.parent_path().string();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = stdout_file
                                ? ::open(stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666)
                                : ::open("/dev/null", O_WRONLY);
            const int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (!own_network_namespace(uid_map, gid_map) || !loopback_up()) {
                static constexpr char why[] = "no network namespace of its own\n";
                (void)!::write(2, why, sizeof why - 1);
                ::_exit(125);
            }
            if (account && (::setgroups(0, nullptr) != 0 ||
                            ::setresgid(account->group, account->group, account->group) != 0 ||
                            ::setresuid(account->user, account->user, account->user) != 0)) {
                static constexpr char why[] = "cannot run as the other account\n";
                (void)!::write(2, why, sizeof why - 1);
                ::_exit(126);
            }
            if (::chdir(working_folder.c_str()) != 0) {
                static constexpr char why[] = "cannot enter the test's folder\n";
                (void)!::write(2, why, sizeof why - 1);
                ::_exit(124);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~AppProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

    // The exit status once it ended within `timeout`, else none.
    std::optional<int> wait(std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

  private:
    pid_t pid_ = -1;
};

std::vector<std::string> base_environment(const fs::path& home) {
    std::vector<std::string> env = {"HOME=" + home.string(),
                                    "XDG_DATA_HOME=" + (home / "data").string(),
                                    "XDG_CONFIG_HOME=" + (home / "config").string(),
                                    "XDG_CACHE_HOME=" + (home / "cache").string(),
                                    "XDG_RUNTIME_DIR=" + home.string(),
                                    "GTK_A11Y=none",
                                    "NO_AT_BRIDGE=1"};
    if (const char* path = std::getenv("PATH"))
        env.push_back(std::string("PATH=") + path);
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
        env.push_back(std::string("ASAN_OPTIONS=") + asan);
    return env;
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(AppProcess, WithoutADisplayReportsAndEndsWithOne) {
    // No server answers on display 65534; the details name what the
    // environment named, the one thing to check when it happens.
    const struct {
        std::vector<std::string> environment;
        std::string details;
    } cases[] = {
        {{}, "Cannot open display: neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {{"DISPLAY=:65534"}, "Cannot open display: DISPLAY=:65534"},
        {{"DISPLAY=:65534", "WAYLAND_DISPLAY=veltrano-none"},
         "Cannot open display: WAYLAND_DISPLAY=veltrano-none, DISPLAY=:65534"},
    };
    for (const auto& c : cases) {
        TempFolder home;
        auto environment = base_environment(home.path());
        environment.insert(environment.end(), c.environment.begin(), c.environment.end());
        AppProcess app(environment, home.path() / "stderr");
        ASSERT_GT(app.pid(), 0);
        const auto status = app.wait(std::chrono::seconds(60));
        ASSERT_TRUE(status.has_value());
        ASSERT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        EXPECT_EQ(read_all(home.path() / "stderr"),
                  "Veltrano could not open its window.\n\nCheck that WebKitGTK is installed, then "
                  "try opening the app again. If this continues, repair or reinstall the "
                  "app.\n\nDetails: " +
                      c.details + "\n");
        // Nothing of the system's own was started.
        EXPECT_FALSE(fs::exists(home.path() / "data" / "app.veltrano.desktop" / "matches.sqlite"));
    }
}

using testing_support::find_window;

// Also without a data folder (neither HOME nor XDG_DATA_HOME): no managed OBS
// can run from none, so nothing keeps the window from closing.
TEST(AppProcess, WindowManagerCloseEndsWithZero) {
    testing_support::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running()) << xvfb.error();
    for (const bool data_folder : {true, false}) {
        SCOPED_TRACE(data_folder ? "with its data folder" : "without HOME or XDG_DATA_HOME");
        TempFolder home;
        auto env = base_environment(home.path());
        if (!data_folder)
            std::erase_if(env, [](const std::string& entry) {
                return entry.starts_with("HOME=") || entry.starts_with("XDG_DATA_HOME=");
            });
        env.push_back("DISPLAY=" + xvfb.display());
        AppProcess app(env, home.path() / "stderr");
        ASSERT_GT(app.pid(), 0);

        Display* display = XOpenDisplay(xvfb.display().c_str());
        ASSERT_NE(display, nullptr);
        // Windows of other clients may vanish while the tree is walked: their
        // errors are ignored instead of ending the test.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        std::optional<Window> window;
        XWindowAttributes attributes{};
        XSizeHints hints{};
        // GTK sets the size hints once the window is realized, which may come
        // a little after the window itself appears.
        const auto settled = [&] {
            long supplied = 0;
            return window && XGetWindowAttributes(display, *window, &attributes) &&
                   XGetWMNormalHints(display, *window, &hints, &supplied) &&
                   (hints.flags & PMinSize) != 0;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!settled() && std::chrono::steady_clock::now() < deadline) {
            if (!window)
                window = find_window(display, app.pid(), "Veltrano");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(window.has_value()) << read_all(home.path() / "stderr");
        ASSERT_TRUE(settled()) << "the window's size hints never came";
        EXPECT_EQ(attributes.width, 1200);
        EXPECT_EQ(attributes.height, 740);
        EXPECT_EQ(hints.min_width, 960);
        EXPECT_EQ(hints.min_height, 620);

        // Still running a moment later: nothing ends it by itself.
        EXPECT_FALSE(app.wait(std::chrono::seconds(1)).has_value());

        testing_support::send_delete_window(display, *window);
        XCloseDisplay(display);

        const auto status = app.wait(std::chrono::seconds(30));
        ASSERT_TRUE(status.has_value()) << "the window did not close";
        ASSERT_TRUE(WIFEXITED(*status)) << read_all(home.path() / "stderr");
        EXPECT_EQ(WEXITSTATUS(*status), 0) << read_all(home.path() / "stderr");
    }
}

// Whether process `pid` has a handler of its own for `signal` now.
bool catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("SigCgt:"))
            return ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0;
    }
    return false;
}

// A stop signal ends the application as its window's close does, with 0,
// whenever it comes: as soon as the program can take one, before its window
// or page exists, or with the window open.
TEST(AppProcess, AStopSignalEndsWithZeroAlsoBeforeThePageStarts) {
    testing_support::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running()) << xvfb.error();
    Display* display = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    struct Row {
        int signal;
        bool window_first;
    };
    for (const Row row :
         {Row{SIGTERM, false}, Row{SIGTERM, true}, Row{SIGINT, true}, Row{SIGHUP, true}}) {
        SCOPED_TRACE(std::string(strsignal(row.signal)) +
                     (row.window_first ? " with the window open" : " as soon as it is taken"));
        TempFolder home;
        auto env = base_environment(home.path());
        env.push_back("DISPLAY=" + xvfb.display());
        AppProcess app(env, home.path() / "stderr");
        ASSERT_GT(app.pid(), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const auto ready = [&] {
            return row.window_first ? find_window(display, app.pid(), "Veltrano").has_value()
                                    : catches(app.pid(), row.signal);
        };
        while (!ready() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(row.window_first ? 100 : 1));
        ASSERT_TRUE(ready()) << read_all(home.path() / "stderr");
        ASSERT_EQ(::kill(app.pid(), row.signal), 0);
        const auto status = app.wait(std::chrono::seconds(30));
        ASSERT_TRUE(status.has_value()) << "the application did not end";
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 0) << read_all(home.path() / "stderr");
    }
    XCloseDisplay(display);
}

// The application's data folder cannot be found (no HOME, no XDG_DATA_HOME)
// or made (a read-only folder, another account's folder): the window opens
// all the same, and its page shows the folder's own start-up error. Run as
// root, the program runs as "nobody", so that the test's folders are another
// account's and read-only holds; it runs from a copy in the test's folder,
// since the build folder may sit where "nobody" cannot reach (a checkout in
// root's home or in a private temporary folder).
TEST(AppProcess, ADataFolderThatCannotBeMadeStillOpensTheWindowWithTheFolderError) {
    testing_support::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running()) << xvfb.error();
    const bool root = ::geteuid() == 0;
    const Account account = root ? Account{65534, 65534} : Account{::geteuid(), ::getegid()};
    TempFolder folder;
    // The program's own folders, which it can write.
    const fs::path home = folder.path() / "home";
    for (const char* own : {"", "cache", "config", "runtime"}) {
        fs::create_directories(home / own);
        ASSERT_EQ(::chown((home / own).c_str(), account.user, account.group), 0);
    }
    ::chmod(folder.path().c_str(), 0755);
    const fs::path driver = folder.path() / "veltrano_window_driver";
    fs::copy_file(VELTRANO_WINDOW_DRIVER, driver);
    fs::permissions(driver, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // Read-only for its owner, the program's account.
    const fs::path read_only = folder.path() / "read-only";
    fs::create_directory(read_only);
    ASSERT_EQ(::chown(read_only.c_str(), account.user, account.group), 0);
    ::chmod(read_only.c_str(), 0555);
    // Another account's data folder, open to everyone: usable, yet not ours
    // to make private.
    const fs::path foreign = folder.path() / "foreign";
    fs::create_directories(foreign / "app.veltrano.desktop");
    ::chmod(foreign.c_str(), 0777);
    ::chmod((foreign / "app.veltrano.desktop").c_str(), 0777);

    struct Row {
        const char* name;
        std::optional<fs::path> data_home;  // XDG_DATA_HOME; none: neither it nor HOME
        const char* title;
        bool needs_another_account;
    };
    const Row rows[] = {
        {"no HOME", std::nullopt, "Cannot locate the match folder", false},
        {"read-only", read_only, "Cannot access the match folder", false},
        {"another account's", foreign, "Cannot access the match folder", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs_another_account && !root)
            continue;  // only root can make a folder of another account
        std::vector<std::string> env = {"DISPLAY=" + xvfb.display(),
                                        "XDG_CACHE_HOME=" + (home / "cache").string(),
                                        "XDG_CONFIG_HOME=" + (home / "config").string(),
                                        "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                                        "GTK_A11Y=none",
                                        "NO_AT_BRIDGE=1"};
        if (row.data_home) {
            env.push_back("HOME=" + home.string());
            env.push_back("XDG_DATA_HOME=" + row.data_home->string());
        }
        if (const char* asan = std::getenv("ASAN_OPTIONS"))
            env.push_back(std::string("ASAN_OPTIONS=") + asan);
        AppProcess app(env, folder.path() / "stderr",
                       {driver.string(), "-", std::to_string(testing_support::free_port()),
                        folder.path().string()},
                       folder.path() / "stdout", account);
        ASSERT_GT(app.pid(), 0);
        const auto status = app.wait(std::chrono::seconds(90));
        ASSERT_TRUE(status.has_value()) << read_all(folder.path() / "stdout");
        EXPECT_EQ(read_all(folder.path() / "stdout"),
                  std::string("failed the home screen did not show: \"") + row.title + "\"\n")
            << read_all(folder.path() / "stderr");
    }
    // Nothing was made where it could not be.
    EXPECT_TRUE(fs::is_empty(read_only));
    EXPECT_TRUE(fs::is_empty(foreign / "app.veltrano.desktop"));
}

}  // namespace
}  // namespace veltrano
