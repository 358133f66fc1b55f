#include "stream_failure_watch.hpp"

#include <utility>

namespace veltrano {

bool StreamFailureWatch::newly_failed(const ObsCommandOutcome& outcome) {
    if (outcome.status == nullptr)
        return false;
    const bool failed = outcome.status->stream_error.has_value();
    std::lock_guard lock(mutex_);
    const bool known = std::exchange(failure_known_, failed);
    // A start forgets the failure before it: its own is a new one.
    return failed && (!known || outcome.command == "start_stream");
}

}  // namespace veltrano
