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
// program come and go while we look at them. While connections of ours are
// open, errors on them are counted instead, each connection's apart;
// errors on any other connection (the toolkit's) still go to the handler
// that was installed before. Connections of ours on several threads (a
// launch's watch and its hold) do not wait for one another.
std::mutex handler_mutex;
// Guarded by handler_mutex: our open connections with their errors, and
// the handler installed before ours (while any is open).
std::vector<std::pair<Display*, int>> our_connections;
XErrorHandler previous_handler = nullptr;

int record_error(Display* display, XErrorEvent* event) {
    XErrorHandler previous = nullptr;
    {
        const std::lock_guard lock(handler_mutex);
        for (auto& [ours, errors] : our_connections) {
            if (ours == display) {
                ++errors;
                return 0;
            }
        }
        previous = previous_handler;
    }
    return previous != nullptr ? previous(display, event) : 0;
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
        {
            const std::lock_guard lock(handler_mutex);
            std::erase_if(our_connections, [this](const auto& c) { return c.first == display_; });
            if (our_connections.empty())
                XSetErrorHandler(previous_handler);
        }
        if (owned_)
            XCloseDisplay(display_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return display_; }
    // Whether any request so far failed; waits for the server's answers.
    bool failed() {
        XSync(display_, False);
        const std::lock_guard lock(handler_mutex);
        return std::ranges::any_of(our_connections, [this](const auto& c) {
            return c.first == display_ && c.second != 0;
        });
    }
    // Forgets the requests that failed so far; waits for the server's answers.
    void forget_failures() {
        XSync(display_, False);
        const std::lock_guard lock(handler_mutex);
        for (auto& [ours, errors] : our_connections) {
            if (ours == display_)
                errors = 0;
        }
    }

  private:
    Connection(Display* display, bool owned) : display_(display), owned_(owned) {
        if (display_ == nullptr)
            return;
        const std::lock_guard lock(handler_mutex);
        if (our_connections.empty())
            previous_handler = XSetErrorHandler(record_error);
        our_connections.emplace_back(display_, 0);
    }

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
    c.forget_failures();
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

// Whether a window manager runs: it is the one client that redirects the
// root window's children.
bool window_manager_runs(Connection& c) {
    XWindowAttributes root{};
    return XGetWindowAttributes(c.display(), DefaultRootWindow(c.display()), &root) != 0 &&
           (root.all_event_masks & SubstructureRedirectMask) != 0;
}

// Whether a window manager runs that minimises windows: one that does lists
// the hidden state among the hints it supports (_NET_SUPPORTED on the root
// window); weston's, for one, lists none for its X11 windows.
bool manager_minimises(Connection& c) {
    if (!window_manager_runs(c))
        return false;
    const Window root_window = DefaultRootWindow(c.display());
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

// Hands each event `display` has to `take`, waiting up to `limit` for the
// first when none is there yet; true when any came. A connection that broke
// has nothing more to say, and the caller's own look at the windows tells it
// so.
template <typename Take>
bool take_events(Display* display, std::chrono::milliseconds limit, Take take) {
    const auto take_all = [&] {
        bool any = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            take(event);
            any = true;
        }
        return any;
    };
    if (take_all())
        return true;
    pollfd ready{ConnectionNumber(display), POLLIN, 0};
    const int count = ::poll(&ready, 1, static_cast<int>(limit.count()));
    return count > 0 && take_all();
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
        while (XCheckTypedWindowEvent(c.display(), *window, UnmapNotify, &event) != 0) {
            if (event.xunmap.send_event == False)
                return true;
        }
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
    return take_events(display_, limit, [this](const XEvent& event) {
        if (event.type == MapNotify)
            shown_.push_back(event.xmap.window);
    });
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

namespace {

// Holds the X server for our requests alone while it lasts: a property read
// and written again in its time cannot have changed in between, and what
// another program wrote meanwhile is neither lost nor taken for ours.
class ServerGrab {
  public:
    explicit ServerGrab(Connection& c) : display_(c.display()) { XGrabServer(display_); }
    ~ServerGrab() {
        XUngrabServer(display_);
        XFlush(display_);
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

  private:
    Display* display_;
};

}  // namespace

namespace {

// What a hold changed on a window, kept on the window itself as well: a
// process that dies while it holds windows (a crash, a kill, a logout)
// cannot give them back, and the next one that looks finds there what their
// program had said. Its items: the flags below, then the atoms of the type
// the program gave the window.
constexpr const char* held_record_name = "_VELTRANO_KEYBOARD_HELD";
constexpr long takes_input_flag = 1;
constexpr long hinted_flag = 2;
constexpr long retyped_flag = 4;
constexpr long typed_flag = 8;

// One window held, with what its program said of its keyboard input and of
// its type, to give them back.
struct HeldWindow {
    Window id = None;
    // Whether its program was seen saying that it takes keyboard input (its
    // hints say so, or say nothing of it), and whether it said so in a hint
    // of its own. A window whose program says from the start that it takes
    // none keeps that.
    bool takes_input = false;
    bool hinted = false;
    // Whether it was said to be a utility window, and the type its program
    // gave it, if any.
    bool retyped = false;
    bool typed = false;
    std::vector<long> type;

    static Atom record_name(Connection& c) {
        return XInternAtom(c.display(), held_record_name, False);
    }

    // The window as a hold that ended without giving it back left it; none
    // when nothing of it is held.
    static std::optional<HeldWindow> recorded(Connection& c, Window id) {
        const auto record = read_property(c, id, record_name(c));
        if (!record || record->format != 32 || record->items.empty())
            return std::nullopt;
        const long flags = record->items.front();
        HeldWindow window;
        window.id = id;
        window.takes_input = (flags & takes_input_flag) != 0;
        window.hinted = (flags & hinted_flag) != 0;
        window.retyped = (flags & retyped_flag) != 0;
        window.typed = (flags & typed_flag) != 0;
        window.type.assign(record->items.begin() + 1, record->items.end());
        return window;
    }

    // Writes down on the window what is held, in the same go as the change
    // it goes with.
    void record(Connection& c) const {
        std::vector<long> items{(takes_input ? takes_input_flag : 0) | (hinted ? hinted_flag : 0) |
                                (retyped ? retyped_flag : 0) | (typed ? typed_flag : 0)};
        items.insert(items.end(), type.begin(), type.end());
        XChangeProperty(c.display(), id, record_name(c), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(items.data()),
                        static_cast<int>(items.size()));
    }

    static Atom type_name(Connection& c) {
        return XInternAtom(c.display(), "_NET_WM_WINDOW_TYPE", False);
    }
    static std::vector<long> utility(Connection& c) {
        return {static_cast<long>(XInternAtom(c.display(), "_NET_WM_WINDOW_TYPE_UTILITY", False))};
    }

    // Says in the window's hints that it takes no keyboard input, where
    // they say it takes some.
    void mark_input(Connection& c) {
        const ServerGrab grab(c);
        XWMHints* hints = XGetWMHints(c.display(), id);
        XWMHints marked{};
        if (hints != nullptr) {
            marked = *hints;
            XFree(hints);
        }
        const bool hinted_now = (marked.flags & InputHint) != 0;
        if (hinted_now && marked.input == False)
            return;
        takes_input = true;
        hinted = hinted_now;
        record(c);
        marked.flags |= InputHint;
        marked.input = False;
        XSetWMHints(c.display(), id, &marked);
    }

    // Says that the window is a utility window.
    void mark_utility(Connection& c) {
        const ServerGrab grab(c);
        const auto current = read_property(c, id, type_name(c));
        const auto marked = utility(c);
        if (current && current->format == 32 && current->items == marked)
            return;
        typed = current && current->format == 32;
        type = typed ? current->items : std::vector<long>{};
        retyped = true;
        record(c);
        XChangeProperty(c.display(), id, type_name(c), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(marked.data()), 1);
    }

    // Gives the window back the input hint and the type its program gave
    // it, where they are still ours, and drops the record.
    void give_back(Connection& c) const {
        const ServerGrab grab(c);
        XWMHints* hints = XGetWMHints(c.display(), id);
        if (hints != nullptr && takes_input && (hints->flags & InputHint) != 0 &&
            hints->input == False) {
            if (hinted)
                hints->input = True;
            else
                hints->flags &= ~InputHint;
            XSetWMHints(c.display(), id, hints);
        }
        if (hints != nullptr)
            XFree(hints);
        if (retyped)
            restore_type(c);
        XDeleteProperty(c.display(), id, record_name(c));
    }

    void restore_type(Connection& c) const {
        const auto current = read_property(c, id, type_name(c));
        if (!current || current->format != 32 || current->items != utility(c))
            return;
        if (!typed) {
            XDeleteProperty(c.display(), id, type_name(c));
            return;
        }
        XChangeProperty(c.display(), id, type_name(c), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(type.data()),
                        static_cast<int>(type.size()));
    }
};

}  // namespace

// The windows of the process held.
struct KeyboardHold::Held {
    Window root = None;
    std::uint32_t pid = 0;
    std::string title_prefix;
    Scope scope = Scope::every_window;
    // With Scope::made_while_minimised, the process's main window, watched
    // for its showings.
    Window main = None;
    std::vector<HeldWindow> windows;
    // Top-level windows watched until they say whose they are.
    std::vector<Window> unclaimed;

    HeldWindow* find(Window id) {
        const auto found = std::ranges::find(windows, id, &HeldWindow::id);
        return found != windows.end() ? &*found : nullptr;
    }

    bool watched(Window id) {
        return find(id) != nullptr || std::ranges::find(unclaimed, id) != unclaimed.end();
    }

    // Whether `event` needs a look at the windows: a top-level window made,
    // a property of one watched changed, or the main window shown.
    bool wants(const XEvent& event) {
        return (event.type == CreateNotify && event.xcreatewindow.override_redirect == False &&
                event.xcreatewindow.parent == root) ||
               (event.type == PropertyNotify && watched(event.xproperty.window)) ||
               (event.type == MapNotify && main != None && event.xmap.window == main);
    }

    // Whether a window the process makes now is to be held.
    bool holding_new(Connection& c) const {
        return scope == Scope::every_window || main == None || !viewable(c, main);
    }

    // A top-level window, made now or there already: held when it is the
    // process's, watched until it says whose it is when it does not say
    // yet. Watched first, so that no change of its goes unseen. A window
    // that a hold which ended without giving it back left marked is held
    // with what that hold found on it.
    void consider(Connection& c, Window id) {
        if (find(id) != nullptr)
            return;
        XSelectInput(c.display(), id, PropertyChangeMask);
        const auto owner = read_property(c, id, XInternAtom(c.display(), "_NET_WM_PID", False));
        if (!owner || owner->format != 32 || owner->items.size() != 1) {
            if (std::ranges::find(unclaimed, id) == unclaimed.end())
                unclaimed.push_back(id);
            return;
        }
        std::erase(unclaimed, id);
        if (static_cast<unsigned long>(owner->items[0]) != pid || !holding_new(c)) {
            XSelectInput(c.display(), id, NoEventMask);
            return;
        }
        HeldWindow window;
        window.id = id;
        windows.push_back(HeldWindow::recorded(c, id).value_or(std::move(window)));
        windows.back().mark_input(c);
        mark_type(c, windows.back());
    }

    // Where a window manager runs that does not minimise windows, and so
    // gives the keyboard whatever the hints say, says that the window is a
    // utility window; the window manager reads it as it shows the window.
    // Holding every window, only the process's main window is marked, the
    // one that shows as the process starts; held while the main window is
    // aside, each window the process makes (a box about a failure, shown over
    // another program's window).
    void mark_type(Connection& c, HeldWindow& window) const {
        if ((scope == Scope::every_window && !is_candidate(c, window.id, pid, title_prefix)) ||
            !window_manager_runs(c) || manager_minimises(c))
            return;
        window.mark_utility(c);
    }

    // A change that `wants` a look.
    void take(Connection& c, const XEvent& event) {
        if (event.type == CreateNotify) {
            consider(c, event.xcreatewindow.window);
            return;
        }
        if (event.type == MapNotify) {
            // The user brought the main window back and works in it: the
            // process's windows take the keyboard as their program says.
            release(c);
            return;
        }
        const Window id = event.xproperty.window;
        const Atom atom = event.xproperty.atom;
        if (HeldWindow* window = find(id)) {
            if (atom == XA_WM_HINTS)
                window->mark_input(c);
            else if (atom == XA_WM_NAME || atom == XA_WM_TRANSIENT_FOR ||
                     atom == HeldWindow::type_name(c) ||
                     atom == XInternAtom(c.display(), "_NET_WM_NAME", False))
                mark_type(c, *window);
        } else if (atom == XInternAtom(c.display(), "_NET_WM_PID", False)) {
            consider(c, id);
        }
    }

    // A window gone.
    void forget(Window id) {
        std::erase_if(windows, [id](const HeldWindow& window) { return window.id == id; });
        std::erase(unclaimed, id);
    }

    // Gives each window held back what its program gave it.
    void release(Connection& c) {
        for (const HeldWindow& window : windows) {
            XSelectInput(c.display(), window.id, NoEventMask);
            window.give_back(c);
        }
        for (Window id : unclaimed)
            XSelectInput(c.display(), id, NoEventMask);
        windows.clear();
        unclaimed.clear();
    }
};

KeyboardHold::KeyboardHold(std::uint32_t pid, std::string_view title_prefix, Scope scope)
    : display_(XOpenDisplay(nullptr)), held_(std::make_unique<Held>()) {
    if (display_ == nullptr)
        return;
    held_->root = DefaultRootWindow(display_);
    held_->pid = pid;
    held_->title_prefix = std::string(title_prefix);
    held_->scope = scope;
    // Windows made from now on come as changes; those made before are
    // looked at once.
    XSelectInput(display_, held_->root, SubstructureNotifyMask);
    Connection c(display_);
    if (scope == Scope::made_while_minimised) {
        // Told each time the main window shows; the windows there already
        // stay as they are.
        held_->main = main_window(c, pid, title_prefix).value_or(None);
        if (held_->main != None)
            XSelectInput(display_, held_->main, StructureNotifyMask);
        c.failed();
        return;
    }
    for (Window top : children_of(c, held_->root)) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, top, &attributes) != 0 &&
            attributes.override_redirect == False)
            held_->consider(c, top);
    }
}

KeyboardHold::~KeyboardHold() {
    if (display_ == nullptr)
        return;
    {
        Connection c(display_);
        held_->release(c);
    }
    XCloseDisplay(display_);
}

bool KeyboardHold::wait(std::chrono::milliseconds limit) {
    if (display_ == nullptr) {
        std::this_thread::sleep_for(limit);
        return false;
    }
    return take_events(display_, limit, [this](const XEvent& event) {
        if (event.type == DestroyNotify)
            held_->forget(event.xdestroywindow.window);
        if (held_->wants(event)) {
            Connection c(display_);
            held_->take(c, event);
        }
    });
}

std::size_t give_back_keyboard(std::uint32_t pid) {
    Connection c;
    if (c.display() == nullptr)
        return 0;
    std::size_t given = 0;
    for (Window window : program_windows(c)) {
        if (!belongs_to(c, window, pid))
            continue;
        if (const auto held = HeldWindow::recorded(c, window)) {
            held->give_back(c);
            ++given;
        }
    }
    // Windows that went away meanwhile need nothing back.
    c.failed();
    return given;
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
