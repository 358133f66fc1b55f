/*
 * Finds another process's top-level window or its dialogs and asks them to close, minimise or
 * hide. Each public function except `put_aside_shown` opens its own `Connection`, finds the window
 * with `main_window`, sends its requests and checks `c.failed()` to learn whether the server
 * refused any of them. Minimising falls back to unmapping when `manager_minimises` says no window
 * manager would act on an iconify request. `WindowChanges` keeps one display open, and `wait`
 * collects the windows mapped in the events it takes. `put_aside_shown` then searches only those
 * windows and empties the list.
 */
#include "platform/x11_windows.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include "x11_connection.hpp"

namespace veltrano::platform {

using namespace x11;

namespace {

// Unmaps the window and sends the root window the synthetic UnmapNotify by
// which a window manager learns that a window was withdrawn.
bool unmap(Connection& c, Window window) {
    XWithdrawWindow(c.display(), window, DefaultScreen(c.display()));
    // X errors arrive after the call returns, so success is judged by `c.failed()`; the return
    // value of `XWithdrawWindow` is not used.
    return !c.failed();
}

// Mapped, or iconified by a window manager (which unmaps it): WM_STATE
// Normal (1) or Iconic (3).
bool is_open(Connection& c, Window window) {
    if (viewable(c, window))
        return true;
    const Atom wm_state = XInternAtom(c.display(), "WM_STATE", False);
    auto state = read_property(c, window, wm_state);
    // For example, a window a manager iconified is not viewable, but its WM_STATE reads 3, so it
    // counts as open. A withdrawn one reads 0, or has no WM_STATE, and does not count.
    return state && state->format == 32 && !state->items.empty() &&
           (state->items[0] == NormalState || state->items[0] == IconicState);
}

// Asks the window manager to iconify `window`; hides it where none would.
bool iconify_or_hide(Connection& c, Window window) {
    if (!manager_minimises(c))
        return unmap(c, window);
    // A zero return means the WM_CHANGE_STATE message could not be sent to the root window.
    if (XIconifyWindow(c.display(), window, DefaultScreen(c.display())) == 0)
        return false;
    return !c.failed();
}

struct Dialog {
    Window window;
    std::string title;
};

// A window counts as a dialog only when it belongs to `pid`, has an owner and is open. A dialog
// with no title is listed under an empty string.
std::vector<Dialog> open_dialogs(Connection& c, std::uint32_t pid) {
    std::vector<Dialog> dialogs;
    for (Window window : program_windows(c)) {
        if (belongs_to(c, window, pid) && is_owned(c, window) && is_open(c, window))
            dialogs.push_back({window, window_title(c, window).value_or("")});
    }
    return dialogs;
}

// Sends WM_DELETE_WINDOW to the open dialogs of `pid` (those titled `only`,
// when given) while it has its main window; the titles of those asked.
std::vector<std::string> close_dialogs(std::uint32_t pid, std::string_view title_prefix,
                                       std::optional<std::string_view> only) {
    Connection c;
    std::vector<std::string> asked;
    // With no main window, no dialog is asked to close and the list comes back empty.
    if (!main_window(c, pid, title_prefix))
        return asked;
    for (auto& dialog : open_dialogs(c, pid)) {
        if (only && dialog.title != *only)
            continue;
        // A dialog that went away meanwhile needs no closing.
        if (send_close(c, dialog.window))
            asked.push_back(std::move(dialog.title));
    }
    c.failed();
    return asked;
}

}  // namespace

bool request_window_close(std::uint32_t pid, std::string_view title_prefix) {
    Connection c;
    const auto window = main_window(c, pid, title_prefix);
    if (!window)
        return false;
    if (!send_close(c, *window))
        return false;
    return !c.failed();
}

bool minimise_window(std::uint32_t pid, std::string_view title_prefix) {
    Connection c;
    const auto window = main_window(c, pid, title_prefix);
    // Short-circuits: a window that is not viewable, such as one already minimised, gets no
    // request and the result is false.
    return window && viewable(c, *window) && iconify_or_hide(c, *window);
}

std::optional<bool> minimise_window_and_wait(std::uint32_t pid, std::string_view title_prefix,
                                             std::chrono::milliseconds limit) {
    Connection c;
    const auto window = main_window(c, pid, title_prefix);
    if (!window || !viewable(c, *window))
        return std::nullopt;
    // Told of each unmapping: the window manager's, however brief, and the
    // hiding where none minimises.
    XSelectInput(c.display(), *window, StructureNotifyMask);
    if (!iconify_or_hide(c, *window))
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        XEvent event;
        // Only server-made UnmapNotify events count. A real one proves the window left the screen,
        // even if it was mapped again before the check.
        while (XCheckTypedWindowEvent(c.display(), *window, UnmapNotify, &event) != 0) {
            if (event.xunmap.send_event == False)
                return true;
        }
        // An unmapping whose event was already drained or never selected still counts while the
        // window stays unmapped.
        if (!viewable(c, *window))
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{ConnectionNumber(c.display()), POLLIN, 0};
        ::poll(&ready, 1, static_cast<int>(std::min<long>(left.count(), 10)));
    }
}

std::optional<bool> window_shown(std::uint32_t pid, std::string_view title_prefix) {
    Connection c;
    const auto window = main_window(c, pid, title_prefix);
    if (!window)
        return std::nullopt;
    XWindowAttributes shown{};
    if (XGetWindowAttributes(c.display(), *window, &shown) == 0)
        return std::nullopt;
    // An iconified or hidden window is not viewable, so the result is false. None means the window
    // could not be read, for example because it went away.
    return shown.map_state == IsViewable;
}

bool hide_window(std::uint32_t pid, std::string_view title_prefix) {
    Connection c;
    const auto window = main_window(c, pid, title_prefix);
    return window && unmap(c, *window);
}

WindowChanges::WindowChanges() {
    display_ = open_display();
    if (display_ == nullptr)
        return;
    // Only notifications are asked for (never redirection, which belongs to
    // the window manager), so selecting them on the root cannot fail.
    XSelectInput(display_, DefaultRootWindow(display_),
                 SubstructureNotifyMask | PropertyChangeMask);
    // Flushes so the selection reaches the server before the first `wait`.
    XFlush(display_);
}

WindowChanges::~WindowChanges() {
    close_display(display_);
}

bool WindowChanges::watching() const {
    return display_ != nullptr && !lost(display_);
}

bool WindowChanges::wait(std::chrono::milliseconds limit) {
    if (!watching()) {
        // Sleeping keeps a caller's polling loop at its pace once the display is gone. False says
        // no change came.
        std::this_thread::sleep_for(limit);
        return false;
    }
    return take_events(display_, limit, [this](const XEvent& event) {
        // Only MapNotify events are kept; the other changes just wake the caller.
        if (event.type == MapNotify)
            shown_.push_back(event.xmap.window);
    });
}

bool WindowChanges::put_aside_shown(std::uint32_t pid, std::string_view title_prefix,
                                    bool minimise) {
    if (!watching() || shown_.empty())
        return false;
    // The list is emptied before the search, so each mapped window is looked at once even when no
    // match is found.
    const std::vector<unsigned long> shown = std::exchange(shown_, {});
    Connection c(display_);
    const auto window = main_window_among(c, with_framed(c, shown), pid, title_prefix);
    if (!window || !viewable(c, *window))
        return false;
    return minimise ? iconify_or_hide(c, *window) : unmap(c, *window);
}

std::vector<std::string> open_dialog_titles(std::uint32_t pid) {
    Connection c;
    std::vector<std::string> titles;
    // With no display, no dialogs are listed and the result is an empty vector.
    if (c.display() == nullptr)
        return titles;
    for (auto& dialog : open_dialogs(c, pid))
        titles.push_back(std::move(dialog.title));
    return titles;
}

std::vector<std::string> request_dialogs_close(std::uint32_t pid, std::string_view title_prefix) {
    return close_dialogs(pid, title_prefix, std::nullopt);
}

std::vector<std::string> request_dialogs_close(std::uint32_t pid, std::string_view title_prefix,
                                               std::string_view dialog_title) {
    return close_dialogs(pid, title_prefix, dialog_title);
}

}  // namespace veltrano::platform
