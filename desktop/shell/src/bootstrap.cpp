/*
 * Starts the scoring server at most once per service and answers its pairing information on every
 * call. The service's mutex is held for the whole call, so two first calls cannot both start a
 * server. A failed start leaves the service without a server, so the next call tries again.
 */
#include "bootstrap.hpp"

#include "expected.hpp"

namespace veltrano {

Result<PairingInfo, UserError> bootstrap(Runtime& runtime, Service& service,
                                         const BootstrapSettings& settings) {
    std::lock_guard lock(service.mutex);
    if (!service.server) {
        auto folder = settings.data_folder();
        if (!folder) {
            return Error{UserError::create(
                "Cannot locate the match folder",
                "The system could not find your application data folder. Check your user "
                "profile, then try again.",
                folder.error())};
        }
        ServerOptions options;
        options.overlay_pictures = settings.overlay_pictures;
        options.after_obs_command = settings.after_obs_command;
        auto started = ScoringServer::start(runtime, *folder, settings.port, std::move(options));
        if (!started)
            return Error{std::move(started.error())};
        // The server is stored only after a successful start; every early return above leaves
        // service.server empty.
        service.server.emplace(std::move(*started));
    }
    auto info = service.server->pairing_info();
    if (!info)
        return Error{
            UserError::create("Cannot load phone pairing", "Retry the connection.", info.error())};
    return std::move(*info);
}

}  // namespace veltrano
