#pragma once

// The signals that ask a program to stop (SIGINT, SIGTERM).

namespace veltrano::platform {

// Blocks the stop signals in the calling thread and every thread it starts
// afterwards, so that only `wait_for_stop_signal` sees them. Call it before
// any thread starts.
void block_stop_signals();

// Waits until a stop signal arrives; the signals must be blocked.
void wait_for_stop_signal();

}  // namespace veltrano::platform
