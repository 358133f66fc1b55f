#pragma once

// The signals that ask the desktop application to end (SIGINT, SIGTERM,
// SIGHUP: a terminal, a logout, a service manager), taken from their default
// action, which ends the process at once, and handed to the GTK main loop.

#include <functional>
#include <memory>

namespace veltrano::gtk {

// While it lives, a stop signal no longer ends the process: GLib's own
// handler only notes it, and the main loop calls the handler for it like any
// other event, so that what a signal starts never runs inside the signal
// handler. A signal that comes while no handler is set is kept, and the next
// handler set is called for it at once. Made, used and destroyed on the main
// thread, before the threads that could otherwise take a signal start; no
// GTK display is needed.
class StopSignalWatch {
  public:
    StopSignalWatch();
    // The stop signals end the process again.
    ~StopSignalWatch();
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

    // Called on the main thread for each stop signal from now on; an empty
    // one only keeps the signal for the next.
    void on_signal(std::function<void()> handler);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace veltrano::gtk
