#include "platform/x11_keyboard_hold.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x11_connection.hpp"

namespace veltrano::platform {

using namespace x11;

namespace {

// Holds the X server for our requests alone while it lasts: a property read
// and written again in its time cannot have changed in between, and what
// another program wrote meanwhile is neither lost nor taken for ours; nor
// does a window manager show a window in between, with what it read of it
// before our change. While it lasts the whole display waits for us, every
// other program and the toolkit's own connection included: it is taken only
// for a window that said it is the held process's, and inside it nothing
// but requests on this connection is done, nothing that waits for another
// thread, a lock or a program.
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
    // they say it takes some. Under a grab of the caller's.
    void mark_input(Connection& c) {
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

    // Says that the window is a utility window. Under a grab of the caller's.
    void mark_utility(Connection& c) {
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

    // Gives window `id` back the input hint and the type its program gave
    // it, where a hold's record is still on it, and drops the record;
    // whether it was there. A window gone has none, and neither has one
    // made anew under the id of a window held that went.
    static bool give_back(Connection& c, Window id) {
        const ServerGrab grab(c);
        const auto held = recorded(c, id);
        if (!held)
            return false;
        held->restore(c);
        return true;
    }

    // Gives back the input hint and the type, where they are still ours,
    // and drops the record. Under a grab of the caller's.
    void restore(Connection& c) const {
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

// What a hold hears of each window it watches: its properties changed, and
// its own end, wherever it sits.
constexpr long watched_events = PropertyChangeMask | StructureNotifyMask;

// The windows of the process held.
struct KeyboardHold::Held {
    Window root = None;
    std::uint32_t pid = 0;
    std::string title_prefix;
    Scope scope = Scope::every_window;
    std::vector<HeldWindow> windows;
    // Top-level windows watched until they say whose they are.
    std::vector<Window> unclaimed;
    // _NET_WM_PID, asked of each window made.
    Atom pid_name = None;
    // Holding only while another program's window is active: the property
    // in which the window manager names the active window
    // (_NET_ACTIVE_WINDOW), and the process's window that it last named
    // there, or the one that the named window sits in (None when it is none
    // of the process's); unset while no window is named. Followed as it
    // changes, so that a window made is judged at once, without asking the
    // server first.
    Atom active_name = None;
    std::optional<Window> named_active;

    HeldWindow* find(Window id) {
        const auto found = std::ranges::find(windows, id, &HeldWindow::id);
        return found != windows.end() ? &*found : nullptr;
    }

    bool watched(Window id) {
        return find(id) != nullptr || std::ranges::find(unclaimed, id) != unclaimed.end();
    }

    // Whether `event` needs a look at the windows: a top-level window made,
    // a property of one watched changed, or another window named active.
    bool wants(const XEvent& event) {
        return (event.type == CreateNotify && event.xcreatewindow.override_redirect == False &&
                event.xcreatewindow.parent == root) ||
               (event.type == PropertyNotify && watched(event.xproperty.window)) ||
               (event.type == PropertyNotify && event.xproperty.window == root &&
                active_name != None && event.xproperty.atom == active_name);
    }

    // The process's window that `active` is or sits in; None when there is
    // none.
    Window process_window_of(Connection& c, Window active) const {
        while (active != None && active != PointerRoot && active != root) {
            if (belongs_to(c, active, pid))
                return active;
            Window top = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(c.display(), active, &top, &parent, &children, &count) == 0)
                return None;
            if (children != nullptr)
                XFree(children);
            active = parent;
        }
        return None;
    }

    // Reads again which window the window manager names active.
    void follow_active(Connection& c) {
        const auto said = read_property(c, root, active_name);
        if (said && said->format == 32 && said->items.size() == 1)
            named_active = process_window_of(c, static_cast<Window>(said->items.front()));
        else
            named_active.reset();
    }

    // Whether the user works in one of the process's windows: the active
    // window, as the window manager says (_NET_ACTIVE_WINDOW), is one of
    // them. Where no window manager says, the window with the keyboard
    // (or one it sits in) is. A window held is not one the user went to:
    // a window manager gave it the keyboard before it was marked.
    bool process_active(Connection& c) const {
        Window window = None;
        if (named_active) {
            window = *named_active;
        } else {
            Window focus = None;
            int revert = 0;
            XGetInputFocus(c.display(), &focus, &revert);
            window = process_window_of(c, focus);
        }
        return window != None &&
               std::ranges::find(windows, window, &HeldWindow::id) == windows.end();
    }

    // Whether a window the process makes now is to be held.
    bool holding_new(Connection& c) const {
        return scope == Scope::every_window || !process_active(c);
    }

    // Whether window `id` says (_NET_WM_PID) that it is the process's. One
    // that does not say yet is watched until it does; one of another
    // program is no longer watched.
    bool claimed(Connection& c, Window id) {
        const auto owner = read_property(c, id, pid_name);
        if (!owner || owner->format != 32 || owner->items.size() != 1) {
            if (std::ranges::find(unclaimed, id) == unclaimed.end())
                unclaimed.push_back(id);
            return false;
        }
        std::erase(unclaimed, id);
        if (static_cast<unsigned long>(owner->items[0]) != pid) {
            XSelectInput(c.display(), id, NoEventMask);
            return false;
        }
        return true;
    }

    // A top-level window, made now or there already: held when it is the
    // process's, watched until it says whose it is when it does not say
    // yet. Watched first, so that no change of its goes unseen, nor its
    // end, which a window manager that took it into its frame hears in its
    // place. A window that a hold which ended without giving it back left
    // marked is held with what that hold found on it. Only a window of the
    // process's that is to be held is worth holding the server for, and
    // then at once: a program shows a window a moment after it makes it,
    // and a window manager that would show it meanwhile waits until it is
    // marked. Under the grab it is asked again whose it is: it may have
    // gone, or said otherwise, in between.
    void consider(Connection& c, Window id) {
        if (find(id) != nullptr)
            return;
        XSelectInput(c.display(), id, watched_events);
        if (!claimed(c, id))
            return;
        if (!holding_new(c)) {
            XSelectInput(c.display(), id, NoEventMask);
            return;
        }
        const ServerGrab grab(c);
        if (!claimed(c, id))
            return;
        HeldWindow window;
        window.id = id;
        windows.push_back(HeldWindow::recorded(c, id).value_or(std::move(window)));
        windows.back().mark_input(c);
        if (retypes(c, windows.back()))
            windows.back().mark_utility(c);
    }

    // Whether the window is to be said to be a utility window: where a
    // window manager runs that does not minimise windows, and so gives the
    // keyboard whatever the hints say; the window manager reads the type as
    // it shows the window. Holding every window, only the process's main
    // window is, the one that shows as the process starts; held while
    // another program's window is active, each window the process makes (a
    // box about a failure, shown over that window).
    bool retypes(Connection& c, const HeldWindow& window) const {
        return (scope == Scope::made_while_away || is_candidate(c, window.id, pid, title_prefix)) &&
               window_manager_runs(c) && !lists_hidden_state(c);
    }

    // A change that `wants` a look.
    void take(Connection& c, const XEvent& event) {
        if (event.type == CreateNotify) {
            consider(c, event.xcreatewindow.window);
            return;
        }
        const Window id = event.xproperty.window;
        const Atom atom = event.xproperty.atom;
        if (id == root) {
            follow_active(c);
        } else if (HeldWindow* window = find(id)) {
            if (atom == XA_WM_HINTS) {
                const ServerGrab grab(c);
                window->mark_input(c);
            } else if (atom == XA_WM_NAME || atom == XA_WM_TRANSIENT_FOR ||
                       atom == HeldWindow::type_name(c) ||
                       atom == XInternAtom(c.display(), "_NET_WM_NAME", False)) {
                if (retypes(c, *window)) {
                    const ServerGrab grab(c);
                    window->mark_utility(c);
                }
            }
        } else if (atom == pid_name) {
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
            HeldWindow::give_back(c, window.id);
        }
        for (Window id : unclaimed)
            XSelectInput(c.display(), id, NoEventMask);
        windows.clear();
        unclaimed.clear();
    }
};

KeyboardHold::KeyboardHold(std::uint32_t pid, std::string_view title_prefix, Scope scope)
    : display_(open_display()), held_(std::make_unique<Held>()) {
    if (display_ == nullptr)
        return;
    held_->root = DefaultRootWindow(display_);
    held_->pid = pid;
    held_->title_prefix = std::string(title_prefix);
    held_->scope = scope;
    held_->pid_name = XInternAtom(display_, "_NET_WM_PID", False);
    // Windows made from now on come as changes; those made before are
    // looked at once. Holding only while another program's window is
    // active, the windows there already stay as they are, and a change of
    // the active window wakes the wait and is followed from how it stands
    // once the server has the hold in place.
    if (scope == Scope::made_while_away) {
        held_->active_name = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        XSelectInput(display_, held_->root, SubstructureNotifyMask | PropertyChangeMask);
        XSync(display_, False);
        Connection c(display_);
        held_->follow_active(c);
        return;
    }
    XSelectInput(display_, held_->root, SubstructureNotifyMask);
    Connection c(display_);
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
    // Where the X server went away, the windows went with it.
    if (holding()) {
        Connection c(display_);
        held_->release(c);
    }
    close_display(display_);
}

bool KeyboardHold::holding() const {
    return display_ != nullptr && !lost(display_);
}

bool KeyboardHold::wait(std::chrono::milliseconds limit) {
    if (!holding()) {
        std::this_thread::sleep_for(limit);
        return false;
    }
    const bool changed = take_events(display_, limit, [this](const XEvent& event) {
        if (event.type == DestroyNotify)
            held_->forget(event.xdestroywindow.window);
        if (held_->wants(event)) {
            Connection c(display_);
            held_->take(c, event);
        }
    });
    // The user went to one of the process's windows and works there: they
    // take the keyboard as their program says. Looked at on every wait, as
    // where no window manager names the active window, nothing tells when
    // the keyboard moves.
    if (held_->scope == Scope::made_while_away && !held_->windows.empty()) {
        Connection c(display_);
        if (held_->process_active(c))
            held_->release(c);
        c.failed();
    }
    return changed;
}

std::size_t give_back_keyboard(std::uint32_t pid, std::string_view dismissed_title) {
    Connection c;
    if (c.display() == nullptr)
        return 0;
    std::size_t given = 0;
    for (Window window : program_windows(c)) {
        if (!belongs_to(c, window, pid) || !HeldWindow::recorded(c, window))
            continue;
        if (HeldWindow::give_back(c, window)) {
            ++given;
            // A box the ended hold kept from the keyboard, which its process
            // would have closed: closed as it would have been.
            if (!dismissed_title.empty() && is_owned(c, window) &&
                window_title(c, window) == dismissed_title)
                send_close(c, window);
        }
    }
    // Windows that went away meanwhile need nothing back.
    c.failed();
    return given;
}

}  // namespace veltrano::platform
