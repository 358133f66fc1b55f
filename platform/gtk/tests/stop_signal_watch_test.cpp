// The stop signals as the desktop hears them: none ends the process while
// the watch lives; each reaches the handler on the main loop, also one that
// came before a handler was set; once the watch is gone they end the process
// again.

#include "platform/stop_signal_watch.hpp"

#include <chrono>
#include <csignal>

#include <glib.h>
#include <gtest/gtest.h>

namespace veltrano {
namespace {

using namespace std::chrono_literals;

// Runs the default main context, as GTK's loop does, until `count` reaches
// `wanted` or `limit` passes; then a little longer, so that a delivery too
// many would show.
void run_loop_until(const int& count, int wanted, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (count < wanted && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    const auto settle = std::chrono::steady_clock::now() + 100ms;
    while (std::chrono::steady_clock::now() < settle)
        g_main_context_iteration(nullptr, FALSE);
}

TEST(StopSignalWatch, EachSignalReachesTheHandlerOnTheLoopAndTheProcessLivesOn) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        gtk::StopSignalWatch watch;
        int calls = 0;
        watch.on_signal([&] { ++calls; });
        ASSERT_EQ(::raise(signal), 0);
        // Noted by the signal handler, handled only by the loop.
        EXPECT_EQ(calls, 0);
        run_loop_until(calls, 1, 5s);
        EXPECT_EQ(calls, 1);
        // A second one while the first's work would still run: it neither
        // ends the process nor is lost.
        ASSERT_EQ(::raise(signal), 0);
        run_loop_until(calls, 2, 5s);
        EXPECT_EQ(calls, 2);
    }
}

TEST(StopSignalWatch, ASignalBeforeAnyHandlerIsKeptForTheFirstOne) {
    gtk::StopSignalWatch watch;
    ASSERT_EQ(::raise(SIGTERM), 0);
    int none = 0;
    run_loop_until(none, 1, 200ms);
    // An empty handler keeps it too.
    watch.on_signal({});
    int calls = 0;
    watch.on_signal([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    // Delivered once: the loop has nothing more for it.
    run_loop_until(calls, 2, 200ms);
    EXPECT_EQ(calls, 1);
}

TEST(StopSignalWatch, GoneTheSignalsEndTheProcessAgain) {
    { gtk::StopSignalWatch watch; }
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        struct sigaction action {};
        ASSERT_EQ(::sigaction(signal, nullptr, &action), 0);
        EXPECT_EQ(action.sa_handler, SIG_DFL);
    }
    // GLib's worker thread runs beside the test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(::raise(SIGTERM), ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace veltrano
