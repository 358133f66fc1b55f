// The layer's connections beside GTK's in one process, as in the
// application: GTK traps X errors on its own connection on the main thread
// while the layer works on other threads, and the X server the layer talks
// to may go away on its own (XWayland in a Wayland session).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "gtk_display_test.hpp"
#include "platform/x11_keyboard_hold.hpp"
#include "platform/x11_windows.hpp"
#include "xvfb.hpp"

// After the headers above: Xlib's macros (None, Bool…) would clash.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/x11_connection.hpp"

namespace veltrano::platform {
namespace {

using namespace std::chrono_literals;
using testing_support::Xvfb;

// A window id no client has: every request on it fails with BadWindow.
constexpr Window no_window = 0x1fffff0;
// No process has this id (above the kernel's limit of ids).
constexpr std::uint32_t no_pid = 0x7ffffff0;

// GTK opens its display first, as in the application.
class X11ConnectionTest : public testing_support::GtkDisplayTest {};

// A stalled main thread never comes back (it spins in an error handler
// that calls itself): the watchdog says so and ends the test program.
class Watchdog {
  public:
    explicit Watchdog(const std::atomic<long>& progress)
        : thread_([&progress](const std::stop_token& stop) {
              long seen = -1;
              auto since = std::chrono::steady_clock::now();
              while (!stop.stop_requested()) {
                  std::this_thread::sleep_for(100ms);
                  if (progress.load() != seen) {
                      seen = progress.load();
                      since = std::chrono::steady_clock::now();
                  } else if (std::chrono::steady_clock::now() - since > 10s) {
                      std::fprintf(stderr, "The GTK main thread stalled for 10 s.\n");
                      std::_Exit(1);
                  }
              }
          }) {}

  private:
    std::jthread thread_;
};

TEST_F(X11ConnectionTest, GtkErrorTrapsBesideTheLayerNeitherStallNorHideItsFailures) {
    ASSERT_TRUE(GDK_IS_X11_DISPLAY(gdk_display_get_default()));
    std::atomic<bool> done{false};
    std::atomic<long> traps{0};
    std::atomic<long> failures_missed{0};
    std::atomic<long> failures_made{0};
    const Watchdog watchdog(traps);

    // The launch's watch: short connections, one after another.
    std::jthread watch([&] {
        while (!done)
            window_shown(no_pid, "OBS ");
    });
    // The hold: one connection all along, looked at often.
    std::jthread hold([&] {
        while (!done) {
            KeyboardHold held(no_pid, "OBS ", KeyboardHold::Scope::made_while_away);
            held.wait(5ms);
        }
    });
    // A request of the layer's that fails is seen to fail, whatever GTK's
    // traps do meanwhile.
    std::jthread failing([&] {
        while (!done) {
            x11::Connection c;
            ASSERT_NE(c.display(), nullptr);
            XChangeProperty(c.display(), no_window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>("x"), 1);
            ++failures_made;
            if (!c.failed())
                ++failures_missed;
        }
    });

    // GTK's main loop, trapping an error on its own connection now and then.
    GdkDisplay* gdk = gdk_display_get_default();
    Display* gtk_connection = gdk_x11_display_get_xdisplay(gdk);
    const auto until = std::chrono::steady_clock::now() + 3s;
    long trapped = 0;
    while (std::chrono::steady_clock::now() < until) {
        gdk_x11_display_error_trap_push(gdk);
        XWindowAttributes attributes{};
        XGetWindowAttributes(gtk_connection, no_window, &attributes);
        if (gdk_x11_display_error_trap_pop(gdk) == BadWindow)
            ++trapped;
        ++traps;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    done = true;
    watch.join();
    hold.join();
    failing.join();

    EXPECT_EQ(trapped, traps.load()) << "GTK's trap saw each of its own errors";
    EXPECT_GT(failures_made.load(), 0);
    EXPECT_EQ(failures_missed.load(), 0) << "of " << failures_made.load();
}

TEST_F(X11ConnectionTest, LosingTheLayersXServerEndsItsWorkAndNotTheProcess) {
    ASSERT_TRUE(GDK_IS_X11_DISPLAY(gdk_display_get_default()));
    const std::string gtk_display = ::getenv("DISPLAY");
    auto other = std::make_unique<Xvfb>();
    ASSERT_TRUE(other->running()) << other->error();
    ::setenv("DISPLAY", other->display().c_str(), 1);
    {
        KeyboardHold hold(no_pid, "OBS ");
        WindowChanges changes;
        ASSERT_TRUE(hold.holding());
        ASSERT_TRUE(changes.watching());

        other.reset();
        const auto until = std::chrono::steady_clock::now() + 10s;
        while ((hold.holding() || changes.watching()) && std::chrono::steady_clock::now() < until) {
            hold.wait(50ms);
            changes.wait(50ms);
            changes.put_aside_shown(no_pid, "OBS ", true);
        }
        EXPECT_FALSE(hold.holding());
        EXPECT_FALSE(changes.watching());
        // Once lost, waiting only waits.
        EXPECT_FALSE(hold.wait(10ms));
        EXPECT_FALSE(changes.wait(10ms));
        EXPECT_EQ(window_shown(no_pid, "OBS "), std::nullopt);
    }
    ::setenv("DISPLAY", gtk_display.c_str(), 1);
    // GTK's connection is untouched.
    gdk_display_sync(gdk_display_get_default());
}

}  // namespace
}  // namespace veltrano::platform
