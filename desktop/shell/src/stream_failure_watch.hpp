#pragma once

// When a stream start has failed, from what the broadcast commands ended
// with, one after the other: OBS then shows a box of its own about it.

#include <mutex>

#include "http/server_state.hpp"

namespace veltrano {

class StreamFailureWatch {
  public:
    // Whether `outcome` newly tells of a failed stream start: the start's
    // own answer says it failed, or a later status does after a start that
    // was still on its way (OBS gave up after the command's wait). Each
    // failure is told once; a command that failed tells nothing.
    bool newly_failed(const ObsCommandOutcome& outcome);

  private:
    std::mutex mutex_;
    bool failure_known_ = false;
};

}  // namespace veltrano
