#include "x11_connection.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <mutex>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>

namespace veltrano::platform::x11 {

namespace {

// Xlib's default error handler ends the process, and windows of another
// program come and go while we look at them; yet the process-wide handler
// is the toolkit's to swap (GTK does at each error trap, on its own
// thread), so ours never takes its place. Each connection of ours instead
// turns every error on it into a count of its own, before any handler
// sees it. Connections on several threads (a launch's watch and its hold)
// do not wait for one another.
struct Ours {
    Display* display = nullptr;
    // The one thread that uses it (see `open_display`).
    std::thread::id thread;
    int errors = 0;
    bool lost = false;
};

std::mutex ours_mutex;
// Guarded by ours_mutex: the open connections of ours.
std::vector<Ours> ours;

template <typename Change>
bool change_ours(Display* display, Change change) {
    const std::lock_guard lock(ours_mutex);
    const auto found = std::ranges::find(ours, display, &Ours::display);
    if (found == ours.end())
        return false;
    assert(found->thread == std::this_thread::get_id() && "an X connection used on another thread");
    change(*found);
    return true;
}

// Xlib asks a connection's own converter of each error first, and an
// error that it keeps goes no further.
Bool count_error(Display* display, XErrorEvent* /*error*/, xError* /*wire*/) {
    change_ours(display, [](Ours& c) { ++c.errors; });
    return False;
}

// Xlib calls it as it closes a connection of ours, before it frees it: the
// record goes while no other connection can have its address. (Removed once
// XCloseDisplay returned, it could take with it the record of a connection
// just opened on another thread at the freed address, whose errors and loss
// would then be the toolkit's.) Errors that come after it are still kept.
int forget_closed(Display* display, XExtCodes* /*codes*/) {
    const std::lock_guard lock(ours_mutex);
    std::erase_if(ours, [display](const Ours& c) { return c.display == display; });
    return 0;
}

// The X server went away. Xlib then calls its process-wide I/O error
// handler, whose default ends the process, and the connection's exit
// handler, whose default ends it too. For a connection of ours both return:
// the call under way fails, and so does every later one.
// The handler found when ours went in (GTK's, or Xlib's default); read on
// whichever thread meets a loss, GTK's included.
std::atomic<XIOErrorHandler> toolkit_io_handler = nullptr;

int on_io_error(Display* display) {
    if (change_ours(display, [](Ours& c) { c.lost = true; }))
        return 0;
    // The toolkit's connection, or another's: as before.
    const XIOErrorHandler toolkit = toolkit_io_handler.load();
    return toolkit != nullptr ? toolkit(display) : 0;
}

void on_exit_after_io_error(Display* display, void* /*data*/) {
    change_ours(display, [](Ours& c) { c.lost = true; });
}

// Unlike the error handler, nobody swaps the I/O error handler per call:
// ours is put in once, after the toolkit's (GTK puts its own in as it
// opens its display, before ours open), and hands every connection but
// ours to the one it found.
void install_io_handler() {
    static std::once_flag once;
    std::call_once(once, [] { toolkit_io_handler = XSetIOErrorHandler(on_io_error); });
}

}  // namespace

Display* open_display() {
    install_io_handler();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return nullptr;
    XExtCodes* closing = XAddExtension(display);
    if (closing == nullptr) {
        XCloseDisplay(display);
        return nullptr;
    }
    XESetCloseDisplay(display, closing->extension, forget_closed);
    {
        const std::lock_guard lock(ours_mutex);
        ours.push_back({display, std::this_thread::get_id(), 0, false});
    }
    // Every error code, the extensions' included.
    for (int code = 0; code < 256; ++code)
        XESetWireToError(display, code, count_error);
    XSetIOErrorExitHandler(display, on_exit_after_io_error, nullptr);
    return display;
}

void close_display(Display* display) {
    if (display != nullptr)
        XCloseDisplay(display);
}

bool lost(Display* display) {
    bool gone = false;
    change_ours(display, [&gone](const Ours& c) { gone = c.lost; });
    return gone;
}

Connection::Connection(Display* display, bool owned) : display_(display), owned_(owned) {
    if (display_ != nullptr && !owned_)
        change_ours(display_, [](Ours& c) { c.errors = 0; });
}

Connection::~Connection() {
    if (display_ == nullptr)
        return;
    if (owned_) {
        close_display(display_);
        return;
    }
    if (!lost(display_))
        XFlush(display_);
}

bool Connection::failed() {
    if (!lost(display_))
        XSync(display_, False);
    bool failed = false;
    change_ours(display_, [&failed](const Ours& c) { failed = c.lost || c.errors != 0; });
    return failed;
}

void Connection::forget_failures() {
    if (!lost(display_))
        XSync(display_, False);
    change_ours(display_, [](Ours& c) { c.errors = 0; });
}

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

Atom atom(Connection& c, const char* name) {
    return XInternAtom(c.display(), name, False);
}

std::optional<std::string> window_title(Connection& c, Window window) {
    if (auto name = read_property(c, window, atom(c, "_NET_WM_NAME")); name && name->format == 8)
        return std::string(name->bytes.begin(), name->bytes.end());
    if (auto name = read_property(c, window, XA_WM_NAME); name && name->format == 8)
        return std::string(name->bytes.begin(), name->bytes.end());
    return std::nullopt;
}

bool belongs_to(Connection& c, Window window, std::uint32_t pid) {
    auto value = read_property(c, window, atom(c, "_NET_WM_PID"));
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

std::vector<Window> with_framed(Connection& c, const std::vector<Window>& tops) {
    std::vector<Window> found;
    for (Window top : tops) {
        found.push_back(top);
        for (Window inner : children_of(c, top))
            found.push_back(inner);
    }
    return found;
}

std::vector<Window> program_windows(Connection& c) {
    return with_framed(c, children_of(c, DefaultRootWindow(c.display())));
}

std::optional<Window> main_window_among(Connection& c, const std::vector<Window>& windows,
                                        std::uint32_t pid, std::string_view prefix) {
    const auto window = std::ranges::find_if(
        windows, [&](Window candidate) { return is_candidate(c, candidate, pid, prefix); });
    c.forget_failures();
    return window != windows.end() ? std::optional<Window>(*window) : std::nullopt;
}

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

bool window_manager_runs(Connection& c) {
    XWindowAttributes root{};
    return XGetWindowAttributes(c.display(), DefaultRootWindow(c.display()), &root) != 0 &&
           (root.all_event_masks & SubstructureRedirectMask) != 0;
}

bool manager_minimises(Connection& c) {
    return window_manager_runs(c) && lists_hidden_state(c);
}

bool lists_hidden_state(Connection& c) {
    const Window root_window = DefaultRootWindow(c.display());
    const Atom hidden = atom(c, "_NET_WM_STATE_HIDDEN");
    const auto supported = read_property(c, root_window, atom(c, "_NET_SUPPORTED"));
    return supported && supported->format == 32 &&
           std::ranges::find(supported->items, static_cast<long>(hidden)) != supported->items.end();
}

bool send_close(Connection& c, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom(c, "WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(atom(c, "WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    return XSendEvent(c.display(), window, False, NoEventMask, &event) != 0;
}

}  // namespace veltrano::platform::x11
