#include "platform/stop_signal_watch.hpp"

#include <array>
#include <csignal>
#include <utility>

#include <glib-unix.h>

namespace veltrano::gtk {

struct StopSignalWatch::State {
    std::function<void()> handler;
    bool kept = false;  // a signal came while no handler was set
    std::array<guint, 3> sources{};
};

StopSignalWatch::StopSignalWatch() : state_(std::make_unique<State>()) {
    // GLib's handler writes to a wake-up descriptor and nothing else, and
    // its source runs on the default main context, the one GTK's loop runs.
    const std::array<int, 3> signals = {SIGINT, SIGTERM, SIGHUP};
    const GSourceFunc deliver = [](gpointer data) -> gboolean {
        auto* state = static_cast<State*>(data);
        // A copy: the handler may set another.
        if (const auto handler = state->handler)
            handler();
        else
            state->kept = true;
        return G_SOURCE_CONTINUE;
    };
    for (std::size_t i = 0; i < signals.size(); ++i)
        state_->sources.at(i) = g_unix_signal_add(signals.at(i), deliver, state_.get());
}

StopSignalWatch::~StopSignalWatch() {
    for (const guint source : state_->sources)
        g_source_remove(source);
}

void StopSignalWatch::on_signal(std::function<void()> handler) {
    state_->handler = std::move(handler);
    if (state_->handler && std::exchange(state_->kept, false))
        state_->handler();
}

}  // namespace veltrano::gtk
