/*
 * Runs the blocking "connect_managed_obs" command. Under the launcher lock it refuses while
 * closing, resolves the resource and app-data folders, and runs the prepare step, mapping any
 * exception to one message. It then takes the service lock, runs the server's `connect_broadcast`
 * on the runtime's io context, and waits on its future. Finally it narrows the managed OBS files
 * and returns the status. The registration wraps the call, turning success into a JSON answer and
 * failure into an error answer.
 */
#include "managed_obs.hpp"

#include <exception>
#include <mutex>

#include "expected.hpp"
#include "json/writer.hpp"

namespace veltrano {

namespace {

constexpr std::string_view closing_message = "Wait for Veltrano to finish closing or updating.";
constexpr std::string_view prepare_failed_message = "Could not prepare bundled OBS.";
constexpr std::string_view no_service_message = "Wait for the scoring service to connect first.";

}  // namespace

Result<ObsStatus> connect_managed_obs(ManagedObsStates states,
                                      const ManagedObsCommandSettings& settings) {
    // Held until return, so a second connect cannot prepare or launch OBS at the same time. The
    // closing flag is read only after this lock is taken.
    const auto launching = states.launcher.lock();
    if (states.closing.is_set())
        return Error{closing_message};
    auto resources = settings.resource_folder();
    if (!resources)
        return Error{resources.error()};
    auto data = settings.app_data_folder();
    if (!data)
        return Error{data.error()};

    // Starts as an error so the variable has a value before the try block assigns it.
    Result<ManagedConnection> connection = Error{prepare_failed_message};
    try {
        connection = settings.prepare(*resources / "obs", *data);
    } catch (...) {
        return Error{prepare_failed_message};
    }
    if (!connection)
        return Error{connection.error()};

    // Taken only after the blocking prepare step, always in launcher-then-service order.
    std::lock_guard serving(states.service.mutex);
    if (!states.service.server)
        return Error{no_service_message};
    // Locks the server's OBS session slot, connects, and prepares the camera
    // and the overlay unless OBS is on air.
    auto connected = net::co_spawn(
        states.runtime.io(),
        states.service.server->connect_broadcast(connection->port, std::move(connection->password)),
        net::use_future);
    Result<ObsStatus> status;
    try {
        // An exception thrown inside the spawned task comes out of `get()`, and its text becomes
        // the error.
        status = connected.get();
    } catch (const std::exception& error) {
        status = Error{error.what()};
    }
    // OBS saved its scene collection as the camera and the overlay went in.
    narrow_managed_obs_files(*data);
    return status;
}

namespace {

constexpr CommandSpec connect_managed_obs_command{.name = "connect_managed_obs",
                                                  .arguments = {},
                                                  .window_rule = WindowRule::none,
                                                  .runs = Runs::task,
                                                  .binary_answer = false};

}  // namespace

void register_managed_obs_commands(Dispatcher& dispatcher, ManagedObsStates states,
                                   ManagedObsCommandSettings settings) {
    dispatcher.register_command(
        connect_managed_obs_command,
        [states, settings = std::move(settings)](const Arguments&, const CallingWindow&) {
            auto status = connect_managed_obs(states, settings);
            if (!status)
                return NativeAnswer::error(status.error());
            return NativeAnswer::json(json::to_json(*status));
        });
}

}  // namespace veltrano
