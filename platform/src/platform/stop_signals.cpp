/*
 * Both functions build the same SIGINT and SIGTERM set. Blocking it first keeps those signals
 * pending for sigwait instead of letting their default action run.
 */
#include "platform/stop_signals.hpp"

#include <csignal>

#include <pthread.h>

namespace veltrano::platform {

namespace {

sigset_t stop_signal_set() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

void block_stop_signals() {
    const sigset_t signals = stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void wait_for_stop_signal() {
    const sigset_t signals = stop_signal_set();
    int signal = 0;
    // Which signal arrived is not kept.
    sigwait(&signals, &signal);
}

}  // namespace veltrano::platform
