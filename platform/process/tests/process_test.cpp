/*
 * Exercises the process helpers end to end by spawning copies of the program at VELTRANO_STAND_IN,
 * which writes its arguments, working directory, umask, session, descriptors, signal state and
 * environment to the file named by VELTRANO_STAND_IN_REPORT, then exits, raises a signal or sleeps
 * as VELTRANO_STAND_IN says. The helpers copy that program under a chosen folder and name, build a
 * SpawnRequest whose environment holds only the mode plus given extras, and poll try_wait for up
 * to five seconds. Killer sends SIGKILL at scope exit, so sleeping children do not outlive a
 * failed assertion.
 */
#include "platform/process.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_folder.hpp"

namespace veltrano::platform {
namespace {

using namespace std::chrono_literals;
using test_support::TempFolder;

// Ids up to 4294967295, the 32-bit maximum, parse; one past it is none, 0 is none, and any sign,
// space or other non-digit makes the name no id, as with "self".
TEST(ProcessIdTest, OnlyPlainDecimalIdsCount) {
    struct Row {
        std::string_view name;
        std::optional<std::uint32_t> id;
    };
    const Row rows[] = {
        {"1", 1u},          {"1234", 1234u}, {"4294967295", 4294967295u},
        {"4294967296", {}}, {"0", {}},       {"", {}},
        {"+12", {}},        {"-1", {}},      {" 12", {}},
        {"12 ", {}},        {"self", {}},    {"12a", {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(parse_process_id(row.name), row.id) << "'" << row.name << "'";
}

TEST(ExitStatusTest, TextsNameTheCodeOrTheSignal) {
    struct Row {
        ExitStatus status;
        std::string text;
    };
    const Row rows[] = {
        {{false, 0}, "exit code: 0"},     {{false, 1}, "exit code: 1"},
        {{false, 255}, "exit code: 255"}, {{true, 6}, "signal: 6"},
        {{true, 9}, "signal: 9"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(exit_status_text(row.status), row.text);
}

// A copy of the stand-in program under `folder` with the file name `name`.
std::filesystem::path install_stand_in(const std::filesystem::path& folder,
                                       const std::string& name = "obs64") {
    std::filesystem::create_directories(folder);
    const auto target = folder / name;
    // overwrite_existing lets a repeated call with the same folder and name replace the earlier
    // copy instead of throwing.
    std::filesystem::copy_file(VELTRANO_STAND_IN, target,
                               std::filesystem::copy_options::overwrite_existing);
    return target;
}

SpawnRequest request_for(const std::filesystem::path& executable, std::string mode,
                         std::vector<std::string> extra_environment = {}) {
    SpawnRequest request;
    request.executable = executable;
    // Tests that want another working directory overwrite this default.
    request.working_directory = executable.parent_path();
    // The environment is only the mode and the extras, so the child's report lists exactly these
    // entries, in this order.
    request.environment = {"VELTRANO_STAND_IN=" + std::move(mode)};
    request.environment.insert(request.environment.end(), extra_environment.begin(),
                               extra_environment.end());
    return request;
}

// Waits up to five seconds for the child to end and returns its status.
std::optional<ExitStatus> wait_end(ChildProcess& child) {
    // 500 polls 10 ms apart make the five seconds; a failed try_wait is recorded as a test failure
    // and, like a timeout, returns none.
    for (int i = 0; i < 500; ++i) {
        auto status = child.try_wait();
        EXPECT_TRUE(status) << status.error();
        if (!status || *status)
            return status ? *status : std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

bool proc_entry_exists(std::uint32_t pid) {
    // A /proc entry stays while the process is uncollected, zombie included, so its disappearance
    // shows the process was reaped.
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

// Ends a process the test started, whatever happened in between.
struct Killer {
    std::uint32_t pid;
    // The result of kill is ignored because the process may already have ended.
    ~Killer() { ::kill(static_cast<pid_t>(pid), SIGKILL); }
};

// One spawn per umask choice, each compared with the whole report, so any stray argument,
// descriptor, signal setting or environment entry shows up as a text difference.
TEST(SpawnTest, StartsInOwnSessionWithExactlyTheGivenSetup) {
    TempFolder folder("veltrano-process");
    const auto exe = install_stand_in(folder / "bin");
    // Descriptors of ours opened without close-on-exec (as a library may
    // open them) stay ours all the same: a listening socket and a pipe.
    FileDescriptor listener(::socket(AF_INET, SOCK_STREAM, 0));
    // The listener and pipe are descriptors the child must not hold; "fds=0 1 2" in the report
    // shows that it holds none of them.
    ASSERT_TRUE(listener.valid());
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    FileDescriptor read_end(pipe_ends[0]), write_end(pipe_ends[1]);
    // Blocked and ignored here; the child starts with the defaults.
    sigset_t blocked, before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    struct sigaction ignore {
    }, old_action{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &old_action), 0);

    // The same setup whether the child keeps this program's umask or gets
    // one of its own.
    const mode_t ours = ::umask(022);
    ::umask(ours);
    // ours was read by setting a umask and restoring it at once, since umask only reports the old
    // value while replacing it; the first pass expects that value in the report, the second 077.
    for (const std::optional<unsigned> mask : {std::optional<unsigned>{}, std::optional(077U)}) {
        SCOPED_TRACE(mask ? "umask of its own" : "this program's umask");
        char umask_line[32];
        // %04o prints 022 as 0022, the same form the child writes.
        std::snprintf(umask_line, sizeof umask_line, "umask=%04o\n",
                      mask ? *mask : static_cast<unsigned>(ours));
        const auto report = folder / "report.txt";
        SpawnRequest request = request_for(
            exe, "exit 0",
            {"VELTRANO_STAND_IN_REPORT=" + report.string(), "XDG_CONFIG_HOME=/x/config"});
        request.arguments = {"--one", "two words", "--three"};
        // Overrides the default from request_for, so "cwd=" shows the folder itself rather than
        // its bin folder.
        request.working_directory = folder.path();
        request.file_mode_mask = mask;
        auto child = spawn_detached(request);
        ASSERT_TRUE(child) << child.error();
        ASSERT_EQ(wait_end(*child), (ExitStatus{false, 0}));

        // argv[0] is the executable path itself, "sid=self" means the child leads a new session,
        // all three standard descriptors point to /dev/null, and sigmask=0 and sigign=0 show that
        // SIGUSR1 blocked and SIGUSR2 ignored here were not inherited.
        const std::string expected = "arg=" + exe.string() +
                                     "\n"
                                     "arg=--one\narg=two words\narg=--three\n"
                                     "cwd=" +
                                     folder.path().string() + "\n" + umask_line +
                                     "sid=self\n"
                                     "fd0=/dev/null\nfd1=/dev/null\nfd2=/dev/null\n"
                                     "fds=0 1 2\n"
                                     "sigmask=0\nsigign=0\n"
                                     "env=VELTRANO_STAND_IN=exit 0\n"
                                     "env=VELTRANO_STAND_IN_REPORT=" +
                                     report.string() +
                                     "\n"
                                     "env=XDG_CONFIG_HOME=/x/config\n";
        EXPECT_EQ(test_support::read_text(report), expected);
    }
    ::sigaction(SIGUSR2, &old_action, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST(SpawnTest, AChildWithAUmaskOfItsOwnCreatesPrivateFiles) {
    TempFolder folder("veltrano-process");
    const auto exe = install_stand_in(folder.path());
    const auto report = folder / "report.txt";
    // Under a umask that lets everyone read what this program creates.
    const mode_t ours = ::umask(022);
    SpawnRequest request =
        request_for(exe, "exit 0", {"VELTRANO_STAND_IN_REPORT=" + report.string()});
    request.file_mode_mask = 077;
    // This program's umask is still 022 during the spawn, so a 0600 report can only come from the
    // requested mask.
    auto child = spawn_detached(request);
    ::umask(ours);
    ASSERT_TRUE(child) << child.error();
    ASSERT_EQ(wait_end(*child), (ExitStatus{false, 0}));
    struct stat info {};
    ASSERT_EQ(::stat(report.c_str(), &info), 0);
    // fopen creates the report with mode 0666 reduced by the child's umask: 0666 & ~077 gives
    // 0600, whereas 022 would give 0644.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
}

TEST(SpawnTest, ReportsHowTheChildEnded) {
    TempFolder folder("veltrano-process");
    const auto exe = install_stand_in(folder.path());
    struct Row {
        std::string mode;
        ExitStatus status;
        std::string text;
    };
    // For "signal N" the program restores the default action and raises N, so the status is
    // signalled with code N.
    const Row rows[] = {
        {"exit 1", {false, 1}, "exit code: 1"},
        {"exit 0", {false, 0}, "exit code: 0"},
        {"signal 6", {true, 6}, "signal: 6"},
        {"signal 15", {true, 15}, "signal: 15"},
    };
    for (const auto& row : rows) {
        auto child = spawn_detached(request_for(exe, row.mode));
        ASSERT_TRUE(child) << child.error();
        const auto status = wait_end(*child);
        ASSERT_TRUE(status) << row.mode;
        EXPECT_EQ(*status, row.status) << row.mode;
        EXPECT_EQ(exit_status_text(*status), row.text);
        // Asked again, the remembered status comes back.
        EXPECT_EQ(child->try_wait().value(), status);
    }
}

TEST(SpawnTest, FailsWithTheSystemTextWhenNothingCanStart) {
    TempFolder folder("veltrano-process");
    // Run by any shell, the script would create marker in its working directory, this folder;
    // marker's absence, checked below, shows nothing ran it.
    test_support::write_text(folder / "plain", "#!/bin/sh\ntouch marker\n");
    // The same three failures are expected with and without a requested umask: a missing
    // executable, a script lacking execute permission, and a missing working directory.
    for (const std::optional<unsigned> mask : {std::optional<unsigned>{}, std::optional(077U)}) {
        SCOPED_TRACE(mask ? "umask of its own" : "this program's umask");
        auto missing_request = request_for(folder / "obs64", "exit 0");
        missing_request.file_mode_mask = mask;
        auto missing = spawn_detached(missing_request);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error(), "No such file or directory");

        // Not run through a shell: a script without execute permission stays a file.
        auto plain_request = request_for(folder / "plain", "exit 0");
        plain_request.file_mode_mask = mask;
        auto plain = spawn_detached(plain_request);
        ASSERT_FALSE(plain);
        EXPECT_EQ(plain.error(), "Permission denied");
        EXPECT_FALSE(std::filesystem::exists(folder / "marker"));

        // The executable is the original program, which exists and can run, so only the missing
        // working directory can make this spawn fail.
        auto nowhere_request = request_for(VELTRANO_STAND_IN, "exit 0");
        nowhere_request.working_directory = folder / "no such folder";
        nowhere_request.file_mode_mask = mask;
        auto nowhere = spawn_detached(nowhere_request);
        ASSERT_FALSE(nowhere);
        EXPECT_EQ(nowhere.error(), "No such file or directory");
    }
}

// The child is dropped inside the block while still sleeping; its /proc entry vanishing after
// SIGTERM shows that something collected it, since an uncollected child would linger as a zombie.
TEST(SpawnTest, AChildLeftRunningIsReapedWhenItEnds) {
    TempFolder folder("veltrano-process");
    const auto exe = install_stand_in(folder.path());
    std::uint32_t pid = 0;
    {
        auto child = spawn_detached(request_for(exe, "sleep"));
        ASSERT_TRUE(child) << child.error();
        pid = child->pid();
        auto still = child->try_wait();
        ASSERT_TRUE(still);
        EXPECT_FALSE(*still);
    }
    // Dropped while running: it lives on.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(proc_entry_exists(pid));
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
    // Once it ends, nothing of it stays behind as a zombie.
    for (int i = 0; i < 500 && proc_entry_exists(pid); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(proc_entry_exists(pid));
}

// wait(0ms) and wait(50ms) both return none while the child sleeps; a second thread then sends
// SIGTERM after 50 ms, so the unlimited wait has an end to return.
TEST(SpawnTest, WaitsForTheEndWithinItsLimitOrWithout) {
    TempFolder folder("veltrano-process");
    const auto exe = install_stand_in(folder.path());
    auto child = spawn_detached(request_for(exe, "sleep"));
    ASSERT_TRUE(child) << child.error();
    // Still running when the limit passes: no status, and it runs on.
    auto status = child->wait(0ms);
    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE(*status);
    status = child->wait(50ms);
    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE(*status);

    // Only the pid is captured, so the thread never touches child while the main thread is inside
    // wait.
    std::thread stop([pid = child->pid()] {
        std::this_thread::sleep_for(50ms);
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    });
    status = child->wait(std::nullopt);
    stop.join();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, (ExitStatus{true, SIGTERM}));
    // Asked again, the remembered status comes back at once.
    EXPECT_EQ(child->wait(0ms).value(), (ExitStatus{true, SIGTERM}));

    // "exit 3" ends at once, so the five-second limit is only a bound and the status arrives well
    // before it.
    auto quick = spawn_detached(request_for(exe, "exit 3"));
    ASSERT_TRUE(quick) << quick.error();
    EXPECT_EQ(quick->wait(5000ms).value(), (ExitStatus{false, 3}));
}

// Of the four sleepers only first and second match: foreign runs under the searched name from
// another file, and misnamed runs the managed file under another command name.
TEST(ProcessLookupTest, FindsOnlyTheNamedProcessesOfThatExecutable) {
    TempFolder folder("veltrano-process");
    const auto managed = install_stand_in(folder / "runtime" / "bin" / "64bit");
    // Same name, another executable: a user's own copy.
    const auto other = install_stand_in(folder / "elsewhere");
    // The managed executable under another name.
    const auto renamed = install_stand_in(folder / "runtime" / "bin" / "64bit", "obs-other");

    auto first = spawn_detached(request_for(managed, "sleep"));
    auto second = spawn_detached(request_for(managed, "sleep"));
    auto foreign = spawn_detached(request_for(other, "sleep"));
    auto misnamed = spawn_detached(request_for(renamed, "sleep"));
    ASSERT_TRUE(first && second && foreign && misnamed);
    Killer k1{first->pid()}, k2{second->pid()}, k3{foreign->pid()}, k4{misnamed->pid()};

    auto found = find_processes_of("obs64", managed);
    ASSERT_TRUE(found) << found.error();
    std::vector<std::uint32_t> expected{first->pid(), second->pid()};
    // find_processes_of returns ids in ascending order, so the expected pair is sorted before
    // comparing.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(*found, expected);

    // The same file reached through a link in its path is the same executable.
    std::filesystem::create_directory_symlink(folder / "runtime", folder / "link");
    EXPECT_EQ(find_processes_of("obs64", folder / "link" / "bin" / "64bit" / "obs64").value(),
              expected);

    // An executable that does not exist runs nowhere.
    EXPECT_TRUE(find_processes_of("obs64", folder / "missing" / "obs64").value().empty());

    // An ended process no longer counts, even before anyone collected it.
    ASSERT_EQ(::kill(static_cast<pid_t>(first->pid()), SIGKILL), 0);
    auto handle = ProcessHandle::open(first->pid());
    ASSERT_TRUE(handle) << handle.error();
    ASSERT_TRUE(handle->wait_for_end(5000ms).value());
    EXPECT_EQ(find_processes_of("obs64", managed).value(),
              std::vector<std::uint32_t>{second->pid()});
}

TEST(ProcessHandleTest, WatchesOneProcessUntilItEnds) {
    TempFolder folder("veltrano-process");
    const auto exe = install_stand_in(folder.path());
    auto child = spawn_detached(request_for(exe, "sleep"));
    ASSERT_TRUE(child);
    // Killer ends the child if an assertion returns early; after the SIGTERM below, its SIGKILL
    // finds nothing to end.
    Killer killer{child->pid()};
    auto handle = ProcessHandle::open(child->pid());
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_FALSE(handle->wait_for_end(0ms).value());
    EXPECT_FALSE(handle->wait_for_end(100ms).value());
    // process_executable reports the resolved path, so it is compared with the canonical form of
    // the copy.
    EXPECT_EQ(process_executable(child->pid()), std::filesystem::canonical(exe));
    ::kill(static_cast<pid_t>(child->pid()), SIGTERM);
    // The pidfd reports the end as soon as the child dies, before wait_end collects its status.
    EXPECT_TRUE(handle->wait_for_end(5000ms).value());
    EXPECT_EQ(wait_end(*child), (ExitStatus{true, SIGTERM}));

    // An id that names no process cannot be opened; asked whether it
    // exists, it is simply gone.
    EXPECT_FALSE(ProcessHandle::open(child->pid()));
    const auto gone = ProcessHandle::open_if_exists(child->pid());
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_FALSE(gone->has_value());
    const auto self = ProcessHandle::open_if_exists(static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(self) << self.error();
    EXPECT_TRUE(self->has_value());
}

}  // namespace
}  // namespace veltrano::platform
