#pragma once

// Asking another program's window to close, the way a window manager's close
// button does: a WM_DELETE_WINDOW message to the program's own top-level
// window; and minimising it. Works with X11 and XWayland; opens its own
// connection to $DISPLAY.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Xlib's connection, as Xlib itself declares it.
struct _XDisplay;  // NOLINT(bugprone-reserved-identifier): Xlib's own name

namespace veltrano::platform {

// Finds the first window of process `pid` (by _NET_WM_PID) among the
// top-level windows and the windows one level below them (where a window
// manager's frame holds the program's window) that is owned by no other
// window (no WM_TRANSIENT_FOR) and whose title (_NET_WM_NAME, else WM_NAME)
// begins with `title_prefix`, hidden windows included; sends it
// WM_DELETE_WINDOW. False when there is no display, no such window, or the
// message could not be delivered (the window went away meanwhile).
bool request_window_close(std::uint32_t pid, std::string_view title_prefix);

// Minimises the same window when it is shown (viewable): the window manager
// is asked to iconify it, the way its minimise button does; with no window
// manager running, or one that does not minimise windows (the hidden state
// is not among the hints it supports), nothing would act on that, so the
// window is hidden (unmapped, and the window manager told so).
// True when the window was shown and the request went out; false when there
// is no display, no such window, or it is not shown (not yet mapped, already
// minimised, or hidden by its program).
bool minimise_window(std::uint32_t pid, std::string_view title_prefix);

// Minimises that window as `minimise_window` does and waits up to `limit`
// for it to go from the screen: true once it went, even for a moment (where
// its program asks for it again at once, a window manager shows it again),
// false when it stayed shown all along (a window manager that leaves it
// there); none when it was not shown or nothing could be asked.
std::optional<bool> minimise_window_and_wait(std::uint32_t pid, std::string_view title_prefix,
                                             std::chrono::milliseconds limit);

// Whether that window is shown (viewable); none when there is no display or
// no such window.
std::optional<bool> window_shown(std::uint32_t pid, std::string_view title_prefix);

// Hides that window: unmaps it and, as a program withdrawing its own window
// does, tells the window manager so. True when the request went out.
bool hide_window(std::uint32_t pid, std::string_view title_prefix);

// A connection of its own to $DISPLAY that wakes its owner when the windows
// on screen change: a top-level window made, shown, hidden or taken into a
// window manager's frame, or a property of the root window changed (the
// window manager's list of windows, the active window). Lets a caller act
// on another program's window the moment it shows instead of at the next
// poll. Made, used and ended on one and the same thread, as a
// KeyboardHold.
class WindowChanges {
  public:
    WindowChanges();
    ~WindowChanges();
    WindowChanges(const WindowChanges&) = delete;
    WindowChanges& operator=(const WindowChanges&) = delete;

    // Whether the display could be opened and is still there; without it
    // `wait` only sleeps.
    bool watching() const;
    // Waits up to `limit` for a change and takes every change that came
    // with it; true when one came.
    bool wait(std::chrono::milliseconds limit);
    // Puts aside the window that `minimise_window` finds for `pid` and
    // `title_prefix` when it is among the windows shown in the changes taken
    // since the last call (or inside their frames) and still shown: minimised
    // as `minimise_window` does, or with `minimise` false hidden as
    // `hide_window` does. Looks at those windows alone, on this connection,
    // which takes a few requests where a search of the whole screen on a
    // connection of its own takes many: the window is aside within moments
    // of showing. True when it was put aside.
    bool put_aside_shown(std::uint32_t pid, std::string_view title_prefix, bool minimise);

  private:
    ::_XDisplay* display_ = nullptr;
    // Windows shown (mapped) in the changes taken, as X11 window ids.
    std::vector<unsigned long> shown_;
};

// The titles of the open dialogs of process `pid`: its windows, found as
// above, that another window owns (WM_TRANSIENT_FOR) and that are shown or
// iconified; hidden ones do not count. A modal one keeps the program's main
// window from closing.
std::vector<std::string> open_dialog_titles(std::uint32_t pid);

// Sends WM_DELETE_WINDOW to each open dialog of process `pid`, as a user
// dismissing them with their close buttons would, when the process has the
// main window that `request_window_close` would close (else nothing is
// sent); the titles of those asked.
std::vector<std::string> request_dialogs_close(std::uint32_t pid, std::string_view title_prefix);

// The same for the open dialogs titled exactly `dialog_title` only; the
// process's other dialogs are left as they are.
std::vector<std::string> request_dialogs_close(std::uint32_t pid, std::string_view title_prefix,
                                               std::string_view dialog_title);

}  // namespace veltrano::platform
