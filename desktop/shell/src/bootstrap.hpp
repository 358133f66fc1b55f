#pragma once

// The first native command of the page: starts the scoring server once, in
// the application data folder on the scoring port, and answers its pairing
// information on every call.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "expected.hpp"
#include "http/pairing.hpp"
#include "http/runtime.hpp"
#include "http/scoring_server.hpp"
#include "http/user_error.hpp"
#include "native_commands.hpp"
#include "service.hpp"

namespace veltrano {

struct BootstrapSettings {
    // Resolves the application data folder; its error text becomes "details".
    std::function<Result<std::filesystem::path>()> data_folder;
    std::uint16_t port = 3210;
    // Draws the overlay for an OBS without a browser source; none: not drawn.
    std::shared_ptr<OverlayPictures> overlay_pictures{};
    // Runs after each broadcast command of the page (the server's option).
    std::function<void(const ObsCommandOutcome&)> after_obs_command{};
};

Result<PairingInfo, UserError> bootstrap(Runtime& runtime, Service& service,
                                         const BootstrapSettings& settings);

// The page's first call; a failure answers the three-part start-up error.
inline constexpr CommandSpec bootstrap_command{.name = "bootstrap",
                                               .arguments = {},
                                               .window_rule = WindowRule::none,
                                               .runs = Runs::task,
                                               .binary_answer = false,
                                               .error_form = ErrorForm::user_error};

}  // namespace veltrano
