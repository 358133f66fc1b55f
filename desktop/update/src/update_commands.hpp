#pragma once

// The self-update as the desktop window drives it: the shared `Updates`
// state, its `UpdateStatus`, and the commands that read it, check the feed,
// download and verify the installer, and install it after the managed OBS
// was closed safely. One update operation runs at a time; the others are
// refused at once.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expected.hpp"
#include "managed_states.hpp"
#include "native_commands.hpp"
#include "updater.hpp"

namespace veltrano {

// The host every installer must come from, a build setting.
#ifndef VELTRANO_RELEASE_HOST
#define VELTRANO_RELEASE_HOST "releases.veltrano.app"
#endif
inline constexpr std::string_view release_download_host = VELTRANO_RELEASE_HOST;

enum class UpdatePhase { idle, checking, current, available, downloading, ready, installing };
std::string_view update_phase_name(UpdatePhase phase);

struct UpdateStatus {
    bool enabled = true;
    std::string current_version;
    std::string channel = "beta";
    UpdatePhase phase = UpdatePhase::idle;
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    std::optional<std::string> error;
};
std::string serialize_update_status(const UpdateStatus& status);

struct PendingUpdate {
    std::optional<update::Update> update;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // verified installer
};

class Updates {
  public:
    explicit Updates(std::string current_version);

    // A copy of the status, taken under its short lock.
    UpdateStatus status() const;
    // Changes the status under its lock and answers a copy.
    UpdateStatus change(const std::function<void(UpdateStatus&)>& edit);
    // Phase installing, error cleared.
    UpdateStatus set_update_phase();

    // The one running update operation: holds `pending` until it ends.
    class Operation {
      public:
        PendingUpdate& pending() { return updates_->pending_; }

      private:
        friend class Updates;
        Operation(Updates& updates, std::unique_lock<std::mutex> lock)
            : updates_(&updates), lock_(std::move(lock)) {}
        Updates* updates_;
        std::unique_lock<std::mutex> lock_;
    };
    // Fails with "An update operation is already running." without waiting.
    Result<Operation> try_begin_operation();

    // Ends a running check or download at once, for good: the application
    // is exiting and must not wait for them.
    void stop_transfers() { stopping_ = true; }
    const std::atomic<bool>* transfers_stopped() const { return &stopping_; }

  private:
    mutable std::mutex status_mutex_;
    UpdateStatus status_;
    std::mutex pending_mutex_;
    PendingUpdate pending_;
    std::atomic<bool> stopping_{false};
};

// Whether `url` is where the installer of `version` must come from: https,
// exactly `host`, the default port, no user, query or fragment, and the path
// "/releases/{version}/Veltrano_{version}_x64-setup.exe".
bool download_address_allowed(std::string_view url, std::string_view host,
                              std::string_view version);

// What the update commands need of the application.
struct UpdateEnvironment {
    std::string updater_settings;  // the updater's JSON of the built-in configuration
    std::string release_host = std::string(release_download_host);
    update::UpdaterOptions updater;
    // Closes the managed OBS safely: true when none is left running, false
    // when the user kept active outputs, else why it could not.
    std::function<Result<bool>()> stop_managed_obs;
};

Result<UpdateStatus> check_for_update(Updates& updates, const UpdateEnvironment& environment);
Result<UpdateStatus> download_update(Updates& updates, const UpdateEnvironment& environment);
Result<UpdateStatus> install_update(Updates& updates, Closing& closing,
                                    const UpdateEnvironment& environment);

// Registers the update commands, each for the desktop window only.
void register_update_commands(Dispatcher& dispatcher, const std::shared_ptr<Updates>& updates,
                              Closing& closing, UpdateEnvironment environment);

}  // namespace veltrano
