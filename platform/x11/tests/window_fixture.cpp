// A program with one X11 window standing in for OBS's main window in the
// tests of closing it. The window carries _NET_WM_PID and the title in
// VELTRANO_FIXTURE_TITLE; VELTRANO_FIXTURE_FLAGS holds any of:
//   ignore     the close message is ignored
//   owned      the titled window is owned by another (WM_TRANSIENT_FOR)
//   framed     the window sits inside a frame, as a window manager puts it
//   hidden     the window is never mapped
//   wm-name    the title is only in WM_NAME, not _NET_WM_NAME
//   churn      it keeps making and destroying other windows of its own
//   manager    it is also the window manager: asked to iconify a window
//              (WM_CHANGE_STATE), it unmaps it and writes "iconified" to
//              VELTRANO_FIXTURE_READY followed by ".iconified"; told that a
//              window was withdrawn, it writes "withdrawn" to the same
//              followed by ".withdrawn"; it says it minimises windows (_NET_WM_STATE_HIDDEN among
//              the hints in _NET_SUPPORTED on the root window)
//   stubborn   as the window manager, it ignores requests to iconify
//   unhinted   as the window manager, it lists no hints (as weston's for
//              X11 windows)
//   reshow     shown again 200 ms after it was unmapped, three times over
//              (as a program that shows its window again as it starts)
//   insists    shown again at once the first time it is unmapped (as OBS,
//              which asks for its window as it starts, and a window manager
//              that shows it again when asked)
//   modal      a dialog "Failed to connect" owned by the window is open, and
//              the window ignores its close while it is (as Qt's modal boxes
//              do); the dialog goes on WM_DELETE_WINDOW
//   stuck      with modal: the dialog ignores its close too
//   deaf       with modal: the dialog ignores its first close (as a Qt box
//              asked to close before its own loop runs)
//   hinted     the window's hints (WM_HINTS) say that it takes keyboard
//              input, as Qt's do; without it the window has no hints
//   typed      the window says that it is a normal window
//              (_NET_WM_WINDOW_TYPE), as Qt's do
//   late       the window is shown 300 ms after it is made (as a program
//              that makes its window as it starts and shows it once ready);
//              with hinted, it writes its hints again halfway, as Qt does
//   box        as the window manager, once it has iconified the window or
//              been told that it was withdrawn, and when a message
//              _VELTRANO_FIXTURE_FAIL comes to the window (a stream start
//              that failed while it is shown), the program makes a box
//              "Failed to connect" owned by it (its hints say that it takes
//              keyboard input), shows it 50 ms later and writes "box <id>" to
//              VELTRANO_FIXTURE_READY followed by ".box" (as OBS tells of a
//              stream that failed while minimised, or hidden where the window
//              manager does not minimise)
//   focus      as the window manager, it gives the keyboard to each window
//              it shows and to each window it is asked to activate
//              (_NET_ACTIVE_WINDOW), as openbox does, unless the window's
//              hints say that it takes no keyboard input; with unhinted, as
//              weston does, to each window it shows whatever its hints say
//              unless it is a utility window, and to none when asked; as
//              both do, it names the window it gave the keyboard the active
//              one (_NET_ACTIVE_WINDOW on the root window), and none once
//              that window is iconified or withdrawn
// When the window exists it writes "ready <window id>" to
// VELTRANO_FIXTURE_READY. It ends with code 0 on WM_DELETE_WINDOW unless
// told to ignore it.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

namespace {

bool has_flag(const std::string& flags, const char* flag) {
    const std::string padded = " " + flags + " ";
    return padded.find(std::string(" ") + flag + " ") != std::string::npos;
}

Window make_window(Display* display, Window parent) {
    return XCreateSimpleWindow(display, parent, 10, 10, 200, 100, 0, 0, 0);
}

void set_pid(Display* display, Window window) {
    const long pid = ::getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
}

void set_title(Display* display, Window window, const std::string& title, bool wm_name_only) {
    XStoreName(display, window, title.c_str());
    if (!wm_name_only) {
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                        XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(title.size()));
    }
}

// Writes the file named VELTRANO_FIXTURE_READY followed by `suffix`, to
// say what happened.
void write_marker(const std::string& suffix) {
    const char* ready = std::getenv("VELTRANO_FIXTURE_READY");
    if (ready == nullptr)
        return;
    if (std::FILE* out = std::fopen((std::string(ready) + suffix).c_str(), "w")) {
        std::fputs((suffix.substr(1) + "\n").c_str(), out);
        std::fclose(out);
    }
}

void set_hints(Display* display, Window window) {
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(display, window, &hints);
}

// Whether the window manager that `flags` play gives `window` the keyboard:
// as it shows it (`showing`), or when asked.
bool gives_keyboard(Display* display, Window window, const std::string& flags, bool showing) {
    if (has_flag(flags, "unhinted")) {
        if (!showing)
            return false;
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const Atom utility = XInternAtom(display, "_NET_WM_WINDOW_TYPE_UTILITY", False);
        bool is_utility = false;
        if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False),
                               0, 1, False, XA_ATOM, &type, &format, &count, &after,
                               &data) == Success &&
            data != nullptr && count == 1)
            is_utility = *reinterpret_cast<Atom*>(data) == utility;
        if (data != nullptr)
            XFree(data);
        return !is_utility;
    }
    XWMHints* hints = XGetWMHints(display, window);
    const bool refuses = hints != nullptr && (hints->flags & InputHint) != 0 && !hints->input;
    if (hints != nullptr)
        XFree(hints);
    return !refuses;
}

// As the window manager, the window named the active one.
Window active_now = None;

// As the window manager: the window the user works in now, with the
// keyboard; none gives the keyboard back to the root window.
void activate(Display* display, Window window) {
    active_now = window;
    XSetInputFocus(display, window != None ? window : PointerRoot, RevertToPointerRoot,
                   CurrentTime);
    const long active = static_cast<long>(window);
    XChangeProperty(display, DefaultRootWindow(display),
                    XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&active), 1);
}

}  // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 2;
    const char* title_env = std::getenv("VELTRANO_FIXTURE_TITLE");
    const char* flags_env = std::getenv("VELTRANO_FIXTURE_FLAGS");
    const std::string title = title_env != nullptr ? title_env : "OBS 29.0.2 - Profile: Veltrano";
    const std::string flags = flags_env != nullptr ? flags_env : "";

    const Window root = DefaultRootWindow(display);
    // As a window manager does; its own requests are not redirected to it.
    if (has_flag(flags, "manager")) {
        XSelectInput(display, root, SubstructureRedirectMask | SubstructureNotifyMask);
        // Its own hints replace any a window manager before it left.
        const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
        XDeleteProperty(display, root, XInternAtom(display, "_NET_ACTIVE_WINDOW", False));
        if (has_flag(flags, "unhinted")) {
            XDeleteProperty(display, root, supported);
        } else {
            const long hidden =
                static_cast<long>(XInternAtom(display, "_NET_WM_STATE_HIDDEN", False));
            XChangeProperty(display, root, supported, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&hidden), 1);
        }
    }
    Window parent = root;
    if (has_flag(flags, "framed"))
        parent = make_window(display, root);  // the frame: no pid, no title
    const Window window = make_window(display, parent);
    set_pid(display, window);
    set_title(display, window, title, has_flag(flags, "wm-name"));
    if (has_flag(flags, "hinted"))
        set_hints(display, window);
    if (has_flag(flags, "typed")) {
        const Atom normal = XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", False);
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False),
                        XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&normal), 1);
    }
    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &delete_window, 1);
    if (has_flag(flags, "owned")) {
        // Its owner is a window of the same program without a title.
        const Window owner = make_window(display, root);
        set_pid(display, owner);
        XSetTransientForHint(display, window, owner);
    }
    int reshows = has_flag(flags, "reshow") ? 3 : 0;
    bool insists = has_flag(flags, "insists");
    if (reshows > 0 || insists)
        XSelectInput(display, window, StructureNotifyMask);
    if (has_flag(flags, "late")) {
        XSync(display, False);
        ::usleep(150 * 1000);
        if (has_flag(flags, "hinted"))
            set_hints(display, window);
        XSync(display, False);
        ::usleep(150 * 1000);
    }
    const bool focus = has_flag(flags, "manager") && has_flag(flags, "focus");
    // A window that went meanwhile cannot take the keyboard: no reason to end.
    if (focus)
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (!has_flag(flags, "hidden")) {
        if (parent != root)
            XMapWindow(display, parent);
        XMapWindow(display, window);
        // Its own window is not redirected to it: it looks at it as it
        // looks at a window it is asked to show.
        if (focus && gives_keyboard(display, window, flags, true))
            activate(display, window);
    }
    Window dialog = None;
    if (has_flag(flags, "modal")) {
        dialog = make_window(display, root);
        set_pid(display, dialog);
        set_title(display, dialog, "Failed to connect", false);
        XSetWMProtocols(display, dialog, &delete_window, 1);
        XSetTransientForHint(display, dialog, window);
        XMapWindow(display, dialog);
    }
    XSync(display, False);
    if (const char* ready = std::getenv("VELTRANO_FIXTURE_READY")) {
        // Whole once it is there.
        const std::string written = std::string(ready) + ".part";
        if (std::FILE* out = std::fopen(written.c_str(), "w")) {
            std::fprintf(out, "ready %lu\n", window);
            std::fclose(out);
            std::rename(written.c_str(), ready);
        }
    }
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom change_state = XInternAtom(display, "WM_CHANGE_STATE", False);
    const Atom active_window = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    const Atom fail = XInternAtom(display, "_VELTRANO_FIXTURE_FAIL", False);
    // The window that goes out of sight is no longer the one worked in.
    const auto leave = [&](Window gone) {
        if (focus && active_now == gone)
            activate(display, None);
    };
    const bool churn = has_flag(flags, "churn");
    bool deaf = has_flag(flags, "deaf");
    // The box about a failure, made once the window is out of sight.
    const auto show_box = [&] {
        if (!has_flag(flags, "box") || dialog != None)
            return;
        dialog = make_window(display, root);
        set_pid(display, dialog);
        set_title(display, dialog, "Failed to connect", false);
        set_hints(display, dialog);
        XSetWMProtocols(display, dialog, &delete_window, 1);
        XSetTransientForHint(display, dialog, window);
        XSync(display, False);
        ::usleep(50 * 1000);
        XMapWindow(display, dialog);
        if (focus && gives_keyboard(display, dialog, flags, true))
            activate(display, dialog);
        XSync(display, False);
        if (const char* ready = std::getenv("VELTRANO_FIXTURE_READY")) {
            if (std::FILE* out = std::fopen((std::string(ready) + ".box").c_str(), "w")) {
                std::fprintf(out, "box %lu\n", dialog);
                std::fclose(out);
            }
        }
    };
    for (;;) {
        while (churn && XPending(display) == 0) {
            // Windows that vanish while someone looks at them.
            for (int i = 0; i < 20; ++i) {
                const Window passing = make_window(display, root);
                set_pid(display, passing);
                set_title(display, passing, "passing", false);
                XMapWindow(display, passing);
                XDestroyWindow(display, passing);
            }
            XFlush(display);
            ::usleep(200);
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == UnmapNotify && event.xunmap.window == window && insists &&
            event.xunmap.send_event == False) {
            insists = false;
            XMapWindow(display, window);
            XFlush(display);
            continue;
        }
        // The notice by which a program tells the window manager that it
        // withdrew a window (ICCCM 4.1.4).
        if (event.type == UnmapNotify && event.xunmap.send_event != False &&
            event.xunmap.event == root && has_flag(flags, "manager")) {
            leave(event.xunmap.window);
            write_marker(".withdrawn");
            if (event.xunmap.window == window)
                show_box();
            continue;
        }
        if (event.type == UnmapNotify && event.xunmap.window == window && reshows > 0) {
            --reshows;
            ::usleep(200 * 1000);
            XMapWindow(display, window);
            XFlush(display);
            continue;
        }
        if (event.type == MapRequest) {
            XMapWindow(display, event.xmaprequest.window);
            if (focus && gives_keyboard(display, event.xmaprequest.window, flags, true))
                activate(display, event.xmaprequest.window);
            XSync(display, False);
            continue;
        }
        if (focus && event.type == ClientMessage && event.xclient.message_type == active_window) {
            if (gives_keyboard(display, event.xclient.window, flags, false))
                activate(display, event.xclient.window);
            XSync(display, False);
            continue;
        }
        if (event.type == ClientMessage && event.xclient.message_type == fail &&
            event.xclient.window == window) {
            show_box();
            continue;
        }
        if (event.type == ClientMessage && event.xclient.message_type == change_state &&
            event.xclient.data.l[0] == IconicState && !has_flag(flags, "stubborn")) {
            XUnmapWindow(display, event.xclient.window);
            leave(event.xclient.window);
            XSync(display, False);
            write_marker(".iconified");
            show_box();
            continue;
        }
        const bool close = event.type == ClientMessage && event.xclient.message_type == protocols &&
                           static_cast<Atom>(event.xclient.data.l[0]) == delete_window;
        if (close && dialog != None && event.xclient.window == dialog) {
            if (deaf) {
                deaf = false;
                continue;
            }
            if (!has_flag(flags, "stuck")) {
                XDestroyWindow(display, dialog);
                XSync(display, False);
                dialog = None;
            }
            continue;
        }
        if (close && dialog == None && !has_flag(flags, "ignore")) {
            XCloseDisplay(display);
            return 0;
        }
    }
}
