#pragma once

// The running scoring server as the desktop's commands share it.

#include <mutex>
#include <optional>

#include "http/scoring_server.hpp"

namespace veltrano {

// The running server, empty until the first successful bootstrap; then kept
// for the rest of the process. The lock is held across a whole start, so
// calls that arrive meanwhile find the started server.
struct Service {
    std::mutex mutex;
    std::optional<ScoringServer> server;
};

}  // namespace veltrano
