#include "platform/x11_windows.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

namespace veltrano::platform {

namespace {

// Xlib's default error handler ends the process, and windows of another
// program come and go while we look at them. While one of our connections
// is open, errors on it are counted instead; errors on any other connection
// (the toolkit's) still go to the handler that was installed before.
std::mutex handler_mutex;
Display* our_display = nullptr;
int our_errors = 0;
XErrorHandler previous_handler = nullptr;

int record_error(Display* display, XErrorEvent* event) {
    if (display == our_display) {
        ++our_errors;
        return 0;
    }
    return previous_handler != nullptr ? previous_handler(display, event) : 0;
}

// Our connection with the error handler in place; both go together.
class Connection {
  public:
    // A connection of its own to $DISPLAY, closed with this.
    Connection() : Connection(XOpenDisplay(nullptr), true) {}
    // An open connection of the caller's, which stays open.
    explicit Connection(Display* display) : Connection(display, false) {}
    ~Connection() {
        if (display_ == nullptr)
            return;
        XSync(display_, False);
        XSetErrorHandler(previous_handler);
        our_display = nullptr;
        if (owned_)
            XCloseDisplay(display_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return display_; }
    // Whether any request so far failed; waits for the server's answers.
    bool failed() {
        XSync(display_, False);
        return our_errors != 0;
    }

  private:
    Connection(Display* display, bool owned)
        : lock_(handler_mutex), display_(display), owned_(owned) {
        if (display_ == nullptr)
            return;
        our_display = display_;
        our_errors = 0;
        previous_handler = XSetErrorHandler(record_error);
    }

    std::lock_guard<std::mutex> lock_;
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

std::optional<Property> read_property(Connection& c, Window window, Atom name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(c.display(), window, name, 0, 4096, False,
                                          AnyPropertyType, &type, &format, &count, &after, &data);
    if (status != Success || type == None) {
        if (data != nullptr)
            XFree(data);
        return std::nullopt;
    }
    Property property;
    property.type = type;
    property.format = format;
    if (format == 8)
        property.bytes.assign(data, data + count);
    else if (format == 32)
        property.items.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    XFree(data);
    return property;
}

std::optional<std::string> window_title(Connection& c, Window window) {
    const Atom net_name = XInternAtom(c.display(), "_NET_WM_NAME", False);
    if (auto name = read_property(c, window, net_name); name && name->format == 8)
        return std::string(name->bytes.begin(), name->bytes.end());
    if (auto name = read_property(c, window, XA_WM_NAME); name && name->format == 8)
        return std::string(name->bytes.begin(), name->bytes.end());
    return std::nullopt;
}

bool belongs_to(Connection& c, Window window, std::uint32_t pid) {
    const Atom pid_atom = XInternAtom(c.display(), "_NET_WM_PID", False);
    auto value = read_property(c, window, pid_atom);
    return value && value->format == 32 && value->items.size() == 1 &&
           static_cast<unsigned long>(value->items[0]) == pid;
}

bool is_owned(Connection& c, Window window) {
    Window owner = None;
    return XGetTransientForHint(c.display(), window, &owner) != 0 && owner != None;
}

bool is_candidate(Connection& c, Window window, std::uint32_t pid, std::string_view prefix) {
    if (!belongs_to(c, window, pid) || is_owned(c, window))
        return false;
    const auto title = window_title(c, window);
    return title && !title->empty() && title->starts_with(prefix);
}

std::vector<Window> children_of(Connection& c, Window window) {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;
    if (XQueryTree(c.display(), window, &root, &parent, &children, &count) != 0 &&
        children != nullptr) {
        result.assign(children, children + count);
    }
    if (children != nullptr)
        XFree(children);
    return result;
}

// `tops` and the windows one level below each, where a window manager's
// frame holds a program's own window.
std::vector<Window> with_framed(Connection& c, const std::vector<Window>& tops) {
    std::vector<Window> found;
    for (Window top : tops) {
        found.push_back(top);
        for (Window inner : children_of(c, top))
            found.push_back(inner);
    }
    return found;
}

// The top-level windows and the windows in their frames.
std::vector<Window> program_windows(Connection& c) {
    return with_framed(c, children_of(c, DefaultRootWindow(c.display())));
}

// The program's main window among `windows`. Errors while searching were
// windows that went away; they are forgotten, so that only what is done to
// the window counts.
std::optional<Window> main_window_among(Connection& c, const std::vector<Window>& windows,
                                        std::uint32_t pid, std::string_view prefix) {
    const auto window = std::ranges::find_if(
        windows, [&](Window candidate) { return is_candidate(c, candidate, pid, prefix); });
    c.failed();
    our_errors = 0;
    return window != windows.end() ? std::optional<Window>(*window) : std::nullopt;
}

// The program's main window on the whole screen.
std::optional<Window> main_window(Connection& c, std::uint32_t pid, std::string_view prefix) {
    if (c.display() == nullptr)
        return std::nullopt;
    return main_window_among(c, program_windows(c), pid, prefix);
}

bool viewable(Connection& c, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(c.display(), window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

// Unmaps the window and sends the root window the synthetic UnmapNotify by
// which a window manager learns that a window was withdrawn.
bool unmap(Connection& c, Window window) {
    XWithdrawWindow(c.display(), window, DefaultScreen(c.display()));
    return !c.failed();
}

// Mapped, or iconified by a window manager (which unmaps it): WM_STATE
// Normal (1) or Iconic (3).
bool is_open(Connection& c, Window window) {
    if (viewable(c, window))
        return true;
    const Atom wm_state = XInternAtom(c.display(), "WM_STATE", False);
    auto state = read_property(c, window, wm_state);
    return state && state->format == 32 && !state->items.empty() &&
           (state->items[0] == NormalState || state->items[0] == IconicState);
}

// Whether a window manager runs that minimises windows. It is the one
// client that redirects the root window's children, and one that minimises
// lists the hidden state among the hints it supports (_NET_SUPPORTED on the
// root window); weston's, for one, lists none for its X11 windows.
bool manager_minimises(Connection& c) {
    XWindowAttributes root{};
    const Window root_window = DefaultRootWindow(c.display());
    if (XGetWindowAttributes(c.display(), root_window, &root) == 0 ||
        (root.all_event_masks & SubstructureRedirectMask) == 0)
        return false;
    const Atom hidden = XInternAtom(c.display(), "_NET_WM_STATE_HIDDEN", False);
    const auto supported =
        read_property(c, root_window, XInternAtom(c.display(), "_NET_SUPPORTED", False));
    return supported && supported->format == 32 &&
           std::ranges::find(supported->items, static_cast<long>(hidden)) != supported->items.end();
}

// Asks the window manager to iconify `window`; hides it where none would.
bool iconify_or_hide(Connection& c, Window window) {
    if (!manager_minimises(c))
        return unmap(c, window);
    if (XIconifyWindow(c.display(), window, DefaultScreen(c.display())) == 0)
        return false;
    return !c.failed();
}

struct Dialog {
    Window window;
    std::string title;
};

std::vector<Dialog> open_dialogs(Connection& c, std::uint32_t pid) {
    std::vector<Dialog> dialogs;
    for (Window window : program_windows(c)) {
        if (belongs_to(c, window, pid) && is_owned(c, window) && is_open(c, window))
            dialogs.push_back({window, window_title(c, window).value_or("")});
    }
    return dialogs;
}

bool send_close(Connection& c, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(c.display(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] =
        static_cast<long>(XInternAtom(c.display(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    return XSendEvent(c.display(), window, False, NoEventMask, &event) != 0;
}

// Sends WM_DELETE_WINDOW to the open dialogs of `pid` (those titled `only`,
// when given) while it has its main window; the titles of those asked.
std::vector<std::string> close_dialogs(std::uint32_t pid, std::string_view title_prefix,
                                       std::optional<std::string_view> only) {
    Connection c;
    std::vector<std::string> asked;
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
    return window && viewable(c, *window) && iconify_or_hide(c, *window);
}

std::optional<bool> window_shown(std::uint32_t pid, std::string_view title_prefix) {
    Connection c;
    const auto window = main_window(c, pid, title_prefix);
    if (!window)
        return std::nullopt;
    XWindowAttributes shown{};
    if (XGetWindowAttributes(c.display(), *window, &shown) == 0)
        return std::nullopt;
    return shown.map_state == IsViewable;
}

bool hide_window(std::uint32_t pid, std::string_view title_prefix) {
    Connection c;
    const auto window = main_window(c, pid, title_prefix);
    return window && unmap(c, *window);
}

WindowChanges::WindowChanges() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr)
        return;
    // Only notifications are asked for (never redirection, which belongs to
    // the window manager), so selecting them on the root cannot fail.
    XSelectInput(display_, DefaultRootWindow(display_),
                 SubstructureNotifyMask | PropertyChangeMask);
    XFlush(display_);
}

WindowChanges::~WindowChanges() {
    if (display_ != nullptr)
        XCloseDisplay(display_);
}

bool WindowChanges::wait(std::chrono::milliseconds limit) {
    if (display_ == nullptr) {
        std::this_thread::sleep_for(limit);
        return false;
    }
    const auto take_all = [this] {
        bool any = false;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MapNotify)
                shown_.push_back(event.xmap.window);
            any = true;
        }
        return any;
    };
    if (take_all())
        return true;
    pollfd ready{ConnectionNumber(display_), POLLIN, 0};
    const int count = ::poll(&ready, 1, static_cast<int>(limit.count()));
    // XPending reads what arrived; a connection that broke has nothing more
    // to say, and the caller's own look at the windows tells it so.
    return count > 0 && take_all();
}

bool WindowChanges::put_aside_shown(std::uint32_t pid, std::string_view title_prefix,
                                    bool minimise) {
    if (display_ == nullptr || shown_.empty())
        return false;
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
