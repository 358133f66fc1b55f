#pragma once

// What the X11 layer's parts share: a connection of our own to $DISPLAY
// whose errors are its own, and the reads and the search of the windows on
// screen. Only for this library and its tests.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <X11/Xlib.h>
#include <poll.h>

namespace veltrano::platform::x11 {

// Opens a connection of its own to $DISPLAY; null when there is none. Its
// errors never reach Xlib's process-wide error handler, which the toolkit
// swaps at each of its error traps on its own thread: each failed request
// is counted on the connection it was made on (see `Connection::failed`).
// Losing the X server behind it ends nothing but the connection: it is
// then `lost`, and every later request on it fails.
// A connection is used on the thread that opened it, and on no other, until
// that thread closes it: where its X server goes away, Xlib (1.8.4) keeps
// the connection's lock for the thread that met the loss, and another
// thread's next call on it, its close included, waits for good. Whatever
// works on a connection of its own (a hold, a watch) is made, used and
// ended on one thread.
Display* open_display();
// Closes a connection `open_display` opened; null is nothing.
void close_display(Display* display);
// Whether the X server behind a connection of ours went away.
bool lost(Display* display);

// A connection of ours to work with, and whether what was asked on it
// failed.
class Connection {
  public:
    // A connection of its own to $DISPLAY, closed with this.
    Connection() : Connection(open_display(), true) {}
    // An open connection of the caller's (opened by `open_display`), which
    // stays open; the failures counted so far are forgotten.
    explicit Connection(Display* display) : Connection(display, false) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return display_; }
    // Whether any request so far failed, or the X server went away; waits
    // for the server's answers.
    bool failed();
    // Forgets the requests that failed so far; waits for the server's answers.
    void forget_failures();

  private:
    Connection(Display* display, bool owned);

    Display* display_ = nullptr;
    bool owned_ = false;
};

// One property of a window as bytes (8-bit) or 32-bit items (as longs).
struct Property {
    Atom type = None;
    int format = 0;
    std::vector<unsigned char> bytes;
    std::vector<long> items;
};

std::optional<Property> read_property(Connection& c, Window window, Atom name);
Atom atom(Connection& c, const char* name);
std::optional<std::string> window_title(Connection& c, Window window);
// Whether the window says (_NET_WM_PID) that it is process `pid`'s.
bool belongs_to(Connection& c, Window window, std::uint32_t pid);
// Whether another window owns it (WM_TRANSIENT_FOR).
bool is_owned(Connection& c, Window window);
// Whether it is process `pid`'s main window: owned by no other, titled
// `prefix`...
bool is_candidate(Connection& c, Window window, std::uint32_t pid, std::string_view prefix);
std::vector<Window> children_of(Connection& c, Window window);
// `tops` and the windows one level below each, where a window manager's
// frame holds a program's own window.
std::vector<Window> with_framed(Connection& c, const std::vector<Window>& tops);
// The top-level windows and the windows in their frames.
std::vector<Window> program_windows(Connection& c);
// The program's main window among `windows`. Errors while searching were
// windows that went away; they are forgotten, so that only what is done to
// the window counts.
std::optional<Window> main_window_among(Connection& c, const std::vector<Window>& windows,
                                        std::uint32_t pid, std::string_view prefix);
// The program's main window on the whole screen.
std::optional<Window> main_window(Connection& c, std::uint32_t pid, std::string_view prefix);
bool viewable(Connection& c, Window window);
// Whether a window manager runs: it is the one client that redirects the
// root window's children.
bool window_manager_runs(Connection& c);
// Whether a window manager runs that minimises windows: one that does lists
// the hidden state among the hints it supports (_NET_SUPPORTED on the root
// window); weston's, for one, lists none for its X11 windows.
bool manager_minimises(Connection& c);
// The same where a window manager is known to run.
bool lists_hidden_state(Connection& c);
// Asks the window to close (WM_DELETE_WINDOW), as its close button does;
// false when the message could not be sent.
bool send_close(Connection& c, Window window);

// Hands each event `display` has to `take`, waiting up to `limit` for the
// first when none is there yet; true when any came. A connection whose X
// server went away has nothing more to say: nothing comes, at once.
template <typename Take>
bool take_events(Display* display, std::chrono::milliseconds limit, Take take) {
    const auto take_all = [&] {
        bool any = false;
        while (!lost(display) && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            take(event);
            any = true;
        }
        return any;
    };
    if (take_all())
        return true;
    if (lost(display))
        return false;
    pollfd ready{ConnectionNumber(display), POLLIN, 0};
    const int count = ::poll(&ready, 1, static_cast<int>(limit.count()));
    return count > 0 && take_all();
}

}  // namespace veltrano::platform::x11
