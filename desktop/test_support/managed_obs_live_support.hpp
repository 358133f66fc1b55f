#pragma once

// What the tests against the real OBS Studio share: ending whatever managed
// OBS a test left running, and an obs-websocket session of the test's own
// that starts and watches a recording.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "managed_obs_launch.hpp"
#include "obs/obs_json.hpp"
#include "obs/obs_session.hpp"

namespace veltrano::testing_support {

// Ends every process of the managed executable when it goes (SIGTERM, then
// SIGKILL after 10 s); the launch's reaper collects them.
class ManagedObsProcesses {
  public:
    explicit ManagedObsProcesses(std::filesystem::path executable)
        : executable_(std::move(executable)) {}
    ~ManagedObsProcesses() {
        auto pids = find_managed_obs_processes(executable_);
        if (!pids)
            return;
        for (const std::uint32_t pid : *pids)
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        for (const std::uint32_t pid : *pids) {
            const std::filesystem::path proc = "/proc/" + std::to_string(pid);
            for (int i = 0; i < 100 && std::filesystem::exists(proc); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (std::filesystem::exists(proc))
                ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
    ManagedObsProcesses(const ManagedObsProcesses&) = delete;
    ManagedObsProcesses& operator=(const ManagedObsProcesses&) = delete;

    // The managed OBS processes running now.
    std::vector<std::uint32_t> pids() const {
        auto found = find_managed_obs_processes(executable_);
        EXPECT_TRUE(found) << found.error();
        return found.value_or(std::vector<std::uint32_t>{});
    }

  private:
    std::filesystem::path executable_;
};

// An obs-websocket session of the test's own, opened on first use, with the
// io_context (and its thread) it runs on.
class ObsTestSession {
  public:
    ObsTestSession() : work_(net::make_work_guard(io_)) {
        thread_ = std::thread([this] { io_.run(); });
    }
    ~ObsTestSession() {
        slot_.reset();
        work_.reset();
        io_.stop();
        thread_.join();
    }
    ObsTestSession(const ObsTestSession&) = delete;
    ObsTestSession& operator=(const ObsTestSession&) = delete;

    // Where the session connects; an open session is dropped.
    void connect_to(std::string password, std::uint16_t port) {
        slot_.reset();
        password_ = std::move(password);
        port_ = port;
    }
    // Closes the session; the next request opens a new one.
    void disconnect() { slot_.reset(); }

    net::io_context& io() { return io_; }

    template <class T>
    T run(net::awaitable<T> work) {
        return net::co_spawn(io_, std::move(work), net::use_future).get();
    }

    // One request; its response data.
    Result<bjson::value> request(std::string_view type, bjson::object data = {}) {
        if (!slot_) {
            auto status = run(connect_obs_with_timeout(password_, slot_, port_));
            if (!status)
                return Error{status.error()};
        }
        return net::co_spawn(slot_->strand(), obs_request_checked(*slot_, type, std::move(data)),
                             net::use_future)
            .get();
    }

    bool recording() {
        auto status = request("GetRecordStatus");
        EXPECT_TRUE(status) << status.error();
        return status && obs_is_true(*status, "outputActive");
    }

    // Starts a recording and lets it run for a second, so that it has
    // written something by the time it stops.
    void start_recording() {
        auto started = request("StartRecord");
        ASSERT_TRUE(started) << started.error();
        for (int i = 0; i < 100 && !recording(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(recording());
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }

  private:
    net::io_context io_;
    net::executor_work_guard<net::io_context::executor_type> work_;
    std::thread thread_;
    std::string password_;
    std::uint16_t port_ = 0;
    OptionalObsConnection slot_;
};

// Whether process `pid` is gone from /proc within 5 s. Ended is not yet
// collected: the launcher's reaper waits for it on a thread of its own, so
// the zombie goes a moment later, never stays.
inline bool process_gone(std::uint32_t pid) {
    const std::filesystem::path entry = "/proc/" + std::to_string(pid);
    for (int i = 0; i < 100 && std::filesystem::exists(entry); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !std::filesystem::exists(entry);
}

// The bytes of the files in `folder` (a recording folder).
inline std::uintmax_t bytes_in(const std::filesystem::path& folder) {
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::uintmax_t size = entry.is_regular_file(ec) ? entry.file_size(ec) : 0;
        if (!ec)
            bytes += size;
    }
    return bytes;
}

// The files and folders of the managed OBS's settings under `runtime` that
// others than the owner may use, each with its mode in octal. Links are left
// out: a link's own mode is never looked at (PulseAudio leaves one there).
inline std::vector<std::string> readable_by_others(const std::filesystem::path& runtime) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(runtime / "config")) {
        if (entry.is_symlink())
            continue;
        const auto mode = static_cast<unsigned>(entry.symlink_status().permissions());
        if ((mode & ~(entry.is_directory() ? 0700u : 0600u)) != 0)
            found.push_back(fmt::format("{} {:o}", entry.path().string(), mode));
    }
    return found;
}

}  // namespace veltrano::testing_support
