#include "platform/process.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "expected.hpp"

extern char** environ;

namespace veltrano::platform {

namespace {

// Through the system call: glibc 2.36 declares pidfd_open without C linkage.
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

std::string system_text(int error) {
    return std::strerror(error);
}

// The command name of a process (/proc/PID/comm without its line feed);
// empty when it cannot be read.
std::string command_name(std::uint32_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/comm";
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return {};
    // The kernel keeps at most 15 bytes of the name.
    char buffer[64];
    ssize_t got = 0;
    do {
        got = ::read(file.get(), buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        return {};
    std::string name(buffer, static_cast<std::size_t>(got));
    if (name.ends_with('\n'))
        name.pop_back();
    return name;
}

ExitStatus status_of(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED)
        return {false, info.si_status};
    return {true, info.si_status};
}

// Holds the file actions and attributes of one spawn and frees them on
// every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool have_actions = false;
    bool have_attributes = false;
    ~SpawnSetup() {
        if (have_actions)
            posix_spawn_file_actions_destroy(&actions);
        if (have_attributes)
            posix_spawnattr_destroy(&attributes);
    }
};

// In the child of `fork_with_mask`, between fork and exec: only calls that
// are safe there. Sends errno down `report` and ends when a step fails.
[[noreturn]] void become_child(const SpawnRequest& request, mode_t mask, char* const* argv,
                               char* const* envp, int report) {
    const auto fail = [report] {
        const int error = errno;
        (void)!::write(report, &error, sizeof error);
        ::_exit(127);
    };
    ::umask(mask);
    if (::setsid() < 0)
        fail();
    // The defaults for every signal, none blocked, as posix_spawn's
    // POSIX_SPAWN_SETSIGDEF and POSIX_SPAWN_SETSIGMASK give.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal)
        (void)::sigaction(signal, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0)
        fail();
    for (int fd = 0; fd <= 2; ++fd) {
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0)
            fail();
        if (opened != fd) {
            if (::dup2(opened, fd) < 0)
                fail();
            (void)::close(opened);
        }
    }
    // Everything else goes but the report, which closes itself at exec.
    if (report > 3)
        (void)::close_range(3, static_cast<unsigned>(report) - 1, 0);
    (void)::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
    if (::chdir(request.working_directory.c_str()) != 0)
        fail();
    ::execve(argv[0], argv, envp);
    fail();
    ::_exit(127);
}

// posix_spawn cannot set the child's umask: a fork that does what
// spawn_detached asks of posix_spawn, and sets it. A failure before the
// program runs is reported as posix_spawn reports it.
Result<pid_t> fork_with_mask(const SpawnRequest& request, mode_t mask, char* const* argv,
                             char* const* envp) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return Error{system_text(errno)};
    FileDescriptor read_end(ends[0]);
    // Above the standard descriptors, which the child replaces.
    FileDescriptor write_end(::fcntl(ends[1], F_DUPFD_CLOEXEC, 3));
    ::close(ends[1]);
    if (!write_end.valid())
        return Error{system_text(errno)};
    const pid_t pid = ::fork();
    if (pid < 0)
        return Error{system_text(errno)};
    if (pid == 0)
        become_child(request, mask, argv, envp, write_end.get());
    write_end = FileDescriptor();
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(read_end.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof error))
        return pid;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Error{system_text(error)};
}

}  // namespace

std::optional<std::uint32_t> parse_process_id(std::string_view name) {
    if (name.empty())
        return std::nullopt;
    for (char c : name) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    std::uint32_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc{} || end != name.data() + name.size() || pid == 0)
        return std::nullopt;
    return pid;
}

std::optional<std::filesystem::path> process_executable(std::uint32_t pid) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec)
        return std::nullopt;
    return target;
}

Result<std::vector<std::uint32_t>> find_processes_of(std::string_view name,
                                                     const std::filesystem::path& executable) {
    // The kernel reports the executable with its links resolved; so is the
    // path compared with it. A file that does not exist runs nowhere.
    std::error_code ec;
    const auto expected = std::filesystem::canonical(executable, ec);
    if (ec)
        return std::vector<std::uint32_t>{};

    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return Error{"Cannot list the running processes: " + system_text(errno)};
    std::vector<std::uint32_t> found;
    while (const dirent* entry = ::readdir(proc)) {
        const auto pid = parse_process_id(entry->d_name);
        if (!pid)
            continue;
        if (command_name(*pid) != name)
            continue;
        const auto image = process_executable(*pid);
        if (image && *image == expected)
            found.push_back(*pid);
    }
    ::closedir(proc);
    std::sort(found.begin(), found.end());
    return found;
}

std::string exit_status_text(const ExitStatus& status) {
    if (status.signalled)
        return "signal: " + std::to_string(status.code);
    return "exit code: " + std::to_string(status.code);
}

Result<ProcessHandle> ProcessHandle::open(std::uint32_t pid) {
    auto handle = open_if_exists(pid);
    if (!handle)
        return Error{handle.error()};
    if (!*handle)
        return Error{system_text(ESRCH)};
    return std::move(**handle);
}

Result<std::optional<ProcessHandle>> ProcessHandle::open_if_exists(std::uint32_t pid) {
    const int fd = open_pidfd(static_cast<pid_t>(pid));
    if (fd < 0) {
        if (errno == ESRCH)
            return std::nullopt;
        return Error{system_text(errno)};
    }
    return ProcessHandle(pid, FileDescriptor(fd));
}

Result<bool> ProcessHandle::wait_for_end(std::chrono::milliseconds timeout) const {
    // A pidfd becomes readable when its process ends.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd_.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return Error{system_text(errno)};
    }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), fd_(std::move(other.fd_)), ended_(other.ended_) {}

ChildProcess::~ChildProcess() {
    if (!fd_.valid() || ended_)
        return;
    // The child lives on; whenever it ends, the reaper collects it.
    std::thread([fd = std::move(fd_)] {
        siginfo_t info{};
        while (::waitid(P_PIDFD, static_cast<id_t>(fd.get()), &info, WEXITED) != 0 &&
               errno == EINTR) {
        }
    }).detach();
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
    if (ended_)
        return ended_;
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(fd_.get()), &info, WEXITED | WNOHANG) != 0)
        return Error{system_text(errno)};
    // WNOHANG leaves si_pid 0 while the child runs.
    if (info.si_pid == 0)
        return std::optional<ExitStatus>{};
    ended_ = status_of(info);
    return ended_;
}

Result<std::optional<ExitStatus>> ChildProcess::wait(
    std::optional<std::chrono::milliseconds> limit) {
    if (ended_)
        return ended_;
    // The pidfd becomes readable when the child ends.
    const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::hours(0));
    for (;;) {
        int timeout = -1;
        if (limit) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<long long>(0, left.count()));
        }
        pollfd p{fd_.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, timeout);
        if (ready > 0)
            return try_wait();
        if (ready == 0)
            return std::optional<ExitStatus>{};
        if (errno != EINTR)
            return Error{system_text(errno)};
    }
}

namespace {

// posix_spawn as spawn_detached asks it: no umask of the child's own.
Result<pid_t> spawn_plain(const SpawnRequest& request, char* const* argv, char* const* envp) {
    SpawnSetup setup;
    if (int e = posix_spawn_file_actions_init(&setup.actions); e != 0)
        return Error{system_text(e)};
    setup.have_actions = true;
    if (int e = posix_spawnattr_init(&setup.attributes); e != 0)
        return Error{system_text(e)};
    setup.have_attributes = true;

    for (int fd = 0; fd <= 2; ++fd) {
        if (int e = posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null",
                                                     fd == 0 ? O_RDONLY : O_WRONLY, 0);
            e != 0)
            return Error{system_text(e)};
    }
    // Nothing else of ours reaches the child, whether or not it was opened
    // close-on-exec: not the scoring server's port, nor its connections.
    if (int e = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3); e != 0)
        return Error{system_text(e)};
    if (int e =
            posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_directory.c_str());
        e != 0)
        return Error{system_text(e)};
    // A session of its own: the child outlives our terminal and our process
    // group. The signal mask and dispositions are reset to the defaults, so
    // it does not inherit what this program blocks or ignores.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    if (int e = posix_spawnattr_setflags(
            &setup.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        e != 0)
        return Error{system_text(e)};

    pid_t pid = 0;
    if (int e = ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv, envp); e != 0)
        return Error{system_text(e)};
    return pid;
}

}  // namespace

Result<ChildProcess> spawn_detached(const SpawnRequest& request) {
    std::string program = request.executable.string();
    std::vector<std::string> arguments;
    arguments.reserve(request.arguments.size() + 1);
    arguments.push_back(program);
    arguments.insert(arguments.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = request.environment;
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    auto spawned =
        request.file_mode_mask
            ? fork_with_mask(request, static_cast<mode_t>(*request.file_mode_mask & 0777),
                             argv.data(), envp.data())
            : spawn_plain(request, argv.data(), envp.data());
    if (!spawned)
        return Error{std::move(spawned.error())};
    const pid_t pid = *spawned;
    // Our own unreaped child: its id cannot be reused before we wait for it.
    const int fd = open_pidfd(pid);
    if (fd < 0) {
        const int error = errno;
        // Without a pidfd the child still must not stay a zombie.
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return Error{system_text(error)};
    }
    return ChildProcess(static_cast<std::uint32_t>(pid), FileDescriptor(fd));
}

std::vector<std::string> current_environment() {
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        entries.emplace_back(*e);
    return entries;
}

}  // namespace veltrano::platform
