#pragma once

// Processes on Linux: finding running copies of one executable through /proc,
// starting a program in a session of its own without a shell, and watching a
// process through a pidfd, which names exactly one process even after its id
// is reused.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expected.hpp"
#include "platform/file_descriptor.hpp"

namespace veltrano::platform {

// A /proc entry name as a process id: plain decimal digits that fit 32 bits
// (and are not 0); anything else is no process.
std::optional<std::uint32_t> parse_process_id(std::string_view name);

// The ids, in ascending order, of the running processes whose command name
// (/proc/PID/comm) is `name` and whose executable (/proc/PID/exe) is exactly
// `executable` after its links are resolved. Processes whose executable
// cannot be read (another user's, a zombie) are left out. Fails only when
// /proc cannot be listed.
Result<std::vector<std::uint32_t>> find_processes_of(std::string_view name,
                                                     const std::filesystem::path& executable);

// The executable of a running process, as the kernel reports it; empty when
// it cannot be read.
std::optional<std::filesystem::path> process_executable(std::uint32_t pid);

// How a process ended, as wait reports it.
struct ExitStatus {
    bool signalled = false;
    int code = 0;  // the exit code, or the signal number when signalled
    bool operator==(const ExitStatus&) const = default;
};

// "exit code: 1", "signal: 6".
std::string exit_status_text(const ExitStatus& status);

// A process referred to by a pidfd.
class ProcessHandle {
  public:
    // Opens the process `pid`; fails with the system's text.
    static Result<ProcessHandle> open(std::uint32_t pid);
    // The same, but none when no process has the id any more (it ended and
    // was collected).
    static Result<std::optional<ProcessHandle>> open_if_exists(std::uint32_t pid);

    std::uint32_t pid() const { return pid_; }
    int fd() const { return fd_.get(); }
    // Whether the process has ended within `timeout` (zero: do not wait).
    // Fails with the system's text.
    Result<bool> wait_for_end(std::chrono::milliseconds timeout) const;

  private:
    ProcessHandle(std::uint32_t pid, FileDescriptor fd) : pid_(pid), fd_(std::move(fd)) {}
    std::uint32_t pid_;
    FileDescriptor fd_;
};

struct SpawnRequest {
    std::filesystem::path executable;
    std::vector<std::string> arguments;  // after argv[0], which is the executable
    std::filesystem::path working_directory;
    std::vector<std::string> environment;  // "NAME=value" entries, the whole environment
    // The child's umask (permission bits), so that what it creates is as
    // private as asked from the first moment; none: this program's.
    std::optional<unsigned> file_mode_mask;
};

// A child started by `spawn_detached`. It runs in a session of its own, so it
// outlives this object and this program; whoever drops the object without
// having seen its end hands it to a reaper, so it never stays a zombie.
class ChildProcess {
  public:
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    std::uint32_t pid() const { return pid_; }
    // Asks, without waiting, whether the child has ended: its status when it
    // has (collected once, then remembered). Fails with the system's text.
    Result<std::optional<ExitStatus>> try_wait();
    // Waits for the child's end for at most `limit` (none: for as long as it
    // takes): its status, or none when the limit passed first. Fails with
    // the system's text.
    Result<std::optional<ExitStatus>> wait(std::optional<std::chrono::milliseconds> limit);

  private:
    friend Result<ChildProcess> spawn_detached(const SpawnRequest& request);
    ChildProcess(std::uint32_t pid, FileDescriptor fd) : pid_(pid), fd_(std::move(fd)) {}
    std::uint32_t pid_ = 0;
    FileDescriptor fd_;
    std::optional<ExitStatus> ended_;
};

// Starts `request.executable` directly (no shell, no search of PATH) in a new
// session, with standard input, output and error on /dev/null and no other
// descriptor, in the given working directory and with exactly the given
// environment. Fails with the system's text.
Result<ChildProcess> spawn_detached(const SpawnRequest& request);

// The current process's environment as "NAME=value" entries.
std::vector<std::string> current_environment();

}  // namespace veltrano::platform
