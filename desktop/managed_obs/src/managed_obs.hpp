#pragma once

// The native command that opens the broadcast controls: it makes sure the
// application's own OBS is installed and running, connects the scoring
// server's OBS session to it and, while OBS is idle, prepares the camera and
// the scoreboard overlay.

#include <filesystem>
#include <functional>
#include <string>

#include "expected.hpp"
#include "http/runtime.hpp"
#include "managed_obs_install.hpp"
#include "managed_states.hpp"
#include "native_commands.hpp"
#include "obs/obs_session.hpp"
#include "service.hpp"

namespace veltrano {

using FolderResolver = std::function<Result<std::filesystem::path>()>;
// Installs when needed, launches and waits: `prepare_managed_obs` with its
// seams bound. Blocking.
using PrepareManagedObs = std::function<Result<ManagedConnection>(
    const std::filesystem::path& obs_resources, const std::filesystem::path& app_data_folder)>;

struct ManagedObsCommandSettings {
    FolderResolver resource_folder;  // where the application's resources are shipped
    FolderResolver app_data_folder;
    PrepareManagedObs prepare;
};

// The states the command works with, all owned by the application.
struct ManagedObsStates {
    ManagedObsLock& launcher;
    Closing& closing;
    Service& service;
    Runtime& runtime;
};

// The whole command. Blocking: it runs as one of the commands' tasks and
// holds the launcher lock, then the service lock, until it returns.
Result<ObsStatus> connect_managed_obs(ManagedObsStates states,
                                      const ManagedObsCommandSettings& settings);

// Gives the dispatcher the body of "connect_managed_obs".
void register_managed_obs_commands(Dispatcher& dispatcher, ManagedObsStates states,
                                   ManagedObsCommandSettings settings);

}  // namespace veltrano
