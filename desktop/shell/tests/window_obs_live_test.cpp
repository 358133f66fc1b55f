// The broadcast controls through the application's own window, against the
// real OBS Studio: the page opens them, which installs the shipped archive,
// starts the managed OBS and connects to it; closing the window then closes
// that OBS safely, asking first while a recording runs. OBS checks for
// updates online as it starts, so these tests run only where scripts/test has
// put them in a network namespace with only loopback
// (VELTRANO_MANAGED_OBS_LIVE=1); elsewhere they are skipped.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/json/serialize.hpp>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app.hpp"
#include "app_test_support.hpp"
#include "broadcast_window_support.hpp"
#include "desktop_test_support.hpp"
#include "gtk_display_test.hpp"
#include "managed_obs_launch.hpp"
#include "managed_obs_live_support.hpp"
#include "managed_obs_manifest.hpp"
#include "managed_obs_profile.hpp"
#include "obs_shutdown.hpp"
#include "platform/process.hpp"
#include "platform/webview_handles.hpp"
#include "platform/x11_windows.hpp"
#include "window_test_support.hpp"
#include "xvfb.hpp"

// After gtest and GDK's X11 header, which brings Xlib: Xlib's atoms and
// GDK's Wayland header.
#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <gdk/gdkwayland.h>

namespace veltrano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Controls;
using testing_support::kept_open;
using testing_support::pump_until;
using testing_support::run_js;
using testing_support::save_snapshot;

// The folder the application's resources are shipped in: it holds "obs".
const fs::path shipped_resources = fs::path(VELTRANO_OBS_ARCHIVE).parent_path().parent_path();

bool live() {
    return std::getenv("VELTRANO_MANAGED_OBS_LIVE") != nullptr;
}

// A message box as the user saw it.
struct Box {
    GtkMessageType type = GTK_MESSAGE_OTHER;
    std::string text;
    bool operator==(const Box&) const = default;
    friend void PrintTo(const Box& box, std::ostream* out) {
        *out << (box.type == GTK_MESSAGE_QUESTION ? "question" : "other") << " \"" << box.text
             << '"';
    }
};

// Answers every message box that shows with `answer` while the main
// context runs (a box runs a loop of its own, so it is answered from a
// timer), and keeps what each one showed.
class BoxAnswerer {
  public:
    explicit BoxAnswerer(GtkResponseType answer) : answer_(answer) {
        source_ = g_timeout_add(
            20,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<BoxAnswerer*>(data);
                if (GtkMessageDialog* box = testing_support::shown_message_box()) {
                    Box seen;
                    gchar* text = nullptr;
                    g_object_get(box, "message-type", &seen.type, "text", &text, nullptr);
                    seen.text = text != nullptr ? text : "";
                    g_free(text);
                    self->boxes.push_back(seen);
                    gtk_dialog_response(GTK_DIALOG(box), self->answer_);
                }
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    ~BoxAnswerer() { g_source_remove(source_); }
    BoxAnswerer(const BoxAnswerer&) = delete;
    BoxAnswerer& operator=(const BoxAnswerer&) = delete;

    std::vector<Box> boxes;

  private:
    GtkResponseType answer_;
    guint source_ = 0;
};

// Set by scripts/test's Wayland stage, which runs these tests inside a
// Wayland session with XWayland (WAYLAND_DISPLAY and DISPLAY set): the window
// then opens on Wayland and the managed OBS runs on XWayland.
bool in_wayland_session() {
    return std::getenv("VELTRANO_WAYLAND_SESSION") != nullptr;
}

// Set by scripts/test's window-manager stage, which runs these tests on an X
// server of its own where openbox manages the windows: it gives the keyboard
// to each window as it shows, as desktops do.
bool in_window_manager_session() {
    return std::getenv("VELTRANO_WINDOW_MANAGER_SESSION") != nullptr;
}

// How many more keys than `allowed` the field is missing when `received` (a
// JSON string) is `typed` less one run of keys; nullopt when it is not.
std::optional<std::size_t> keys_lost_in_one_run(const std::string& typed,
                                                const std::string& received, std::size_t allowed) {
    if (received.size() < 2 || received.front() != '"' || received.back() != '"')
        return std::nullopt;
    const std::string got = received.substr(1, received.size() - 2);
    if (got.size() > typed.size())
        return std::nullopt;
    std::size_t head = 0;
    while (head < got.size() && got[head] == typed[head])
        ++head;
    const std::size_t tail = got.size() - head;
    if (typed.compare(typed.size() - tail, tail, got, head, tail) != 0)
        return std::nullopt;
    const std::size_t lost = typed.size() - got.size();
    return lost > allowed ? lost - allowed : 0;
}

// Whether a window manager runs on $DISPLAY within `wait`: it is the one
// client that redirects the root window's children.
bool window_manager_runs(std::chrono::milliseconds wait) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    bool runs = false;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!runs && std::chrono::steady_clock::now() < deadline) {
        XWindowAttributes root{};
        runs = XGetWindowAttributes(display, DefaultRootWindow(display), &root) != 0 &&
               (root.all_event_masks & SubstructureRedirectMask) != 0;
        if (!runs)
            pump_until([] { return false; }, 100ms);
    }
    XCloseDisplay(display);
    return runs;
}

// Points the keyboard of the X server in which weston shows its screen as a
// window (`host`) at that window: the pointer over it and the focus in it,
// where weston hands the keys on to the window it has focused. Done once,
// before the suite's first window, and never again while one is there: a
// change of that focus takes the keyboard from weston's windows, and weston
// hands it back only when the focus's return and the key map that follows it
// come in one read; on a busy machine they come apart now and then, and the
// window typed into stays without the keyboard until it is mapped anew.
void aim_wayland_keyboard(Display* host) {
    // weston's screen is the one window there.
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(host, DefaultRootWindow(host), &root, &parent, &children, &count) == 0)
        return;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(host, &focus, &revert);
    Window pointer_root = None, pointer_child = None;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(host, root, &pointer_root, &pointer_child, &root_x, &root_y, &x, &y, &mask);
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if ((focus == children[i] && pointer_child == children[i]) ||
            XGetWindowAttributes(host, children[i], &attributes) == 0 ||
            attributes.map_state != IsViewable)
            continue;
        XWarpPointer(host, None, children[i], 0, 0, 0, 0, attributes.width / 2,
                     attributes.height / 2);
        XSetInputFocus(host, children[i], RevertToPointerRoot, CurrentTime);
    }
    if (children != nullptr)
        XFree(children);
    XSync(host, False);
}

// The operator's keyboard: keys typed through the X server that feeds the
// session its input. That is the window's own X server, where the window
// manager (or, with none, the focus) hands them on; in a Wayland session, the
// X server in which weston shows its screen as a window
// (VELTRANO_WAYLAND_KEYBOARD_DISPLAY), aimed at that window. None where the
// session has no keyboard (weston headless).
class Keyboard {
  public:
    explicit Keyboard(GtkWidget* window) {
        GdkDisplay* shown_on = gtk_widget_get_display(window);
        if (GDK_IS_X11_DISPLAY(shown_on)) {
            display_ = GDK_DISPLAY_XDISPLAY(shown_on);
            return;
        }
        const char* host = std::getenv("VELTRANO_WAYLAND_KEYBOARD_DISPLAY");
        if (host == nullptr)
            return;
        display_ = XOpenDisplay(host);
        if (display_ == nullptr)
            return;
        owned_ = true;
        aim_wayland_keyboard(display_);
    }
    ~Keyboard() {
        if (owned_)
            XCloseDisplay(display_);
    }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    bool present() const { return display_ != nullptr; }
    // Presses and releases the key of `digit`.
    void type(char digit) {
        const char name[2] = {digit, '\0'};
        const KeyCode key = XKeysymToKeycode(display_, XStringToKeysym(name));
        XTestFakeKeyEvent(display_, key, True, CurrentTime);
        XTestFakeKeyEvent(display_, key, False, CurrentTime);
        XFlush(display_);
    }

  private:
    Display* display_ = nullptr;
    bool owned_ = false;
};

// Where the X server delivered each key press on $DISPLAY (the X server OBS
// runs on, XWayland in a Wayland session): the presses each client got, by
// the client's resource base (XRecord's delivered events). Keys the
// application's window gets on Wayland never pass through it; keys that reach
// OBS always do. `recording()` is false where the server has no RECORD.
class KeyDeliveries {
  public:
    KeyDeliveries() : control_(XOpenDisplay(nullptr)), data_(XOpenDisplay(nullptr)) {
        int major = 0;
        int minor = 0;
        if (control_ == nullptr || data_ == nullptr ||
            XRecordQueryVersion(control_, &major, &minor) == 0)
            return;
        // Core key presses, and XInput 2's (GenericEvent), which toolkits
        // that select them get instead.
        int event = 0;
        int error = 0;
        if (XQueryExtension(control_, "XInputExtension", &input_opcode_, &event, &error) == 0)
            input_opcode_ = -1;
        XRecordRange* range = XRecordAllocRange();
        range->delivered_events.first = KeyPress;
        range->delivered_events.last = GenericEvent;
        XRecordClientSpec clients = XRecordAllClients;
        context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
        XFree(range);
        XSync(control_, False);
        if (context_ == 0)
            return;
        // Blocks on its own connection until the context is disabled.
        thread_ = std::thread([this] {
            XRecordEnableContext(data_, context_, &KeyDeliveries::take,
                                 reinterpret_cast<XPointer>(this));
        });
        // Recording starts once the server has enabled the context: wait
        // for the first (empty) reply it sends then.
        for (int i = 0; i < 200 && !started_; ++i)
            std::this_thread::sleep_for(10ms);
    }
    ~KeyDeliveries() {
        stop();
        if (data_ != nullptr)
            XCloseDisplay(data_);
        if (control_ != nullptr)
            XCloseDisplay(control_);
    }
    KeyDeliveries(const KeyDeliveries&) = delete;
    KeyDeliveries& operator=(const KeyDeliveries&) = delete;

    bool recording() const { return started_; }

    // Ends the recording; the presses delivered until then stay counted.
    void stop() {
        if (context_ == 0)
            return;
        XRecordDisableContext(control_, context_);
        XSync(control_, False);
        if (thread_.joinable())
            thread_.join();
        XRecordFreeContext(control_, context_);
        XSync(control_, False);
        context_ = 0;
    }

    // How many presses went to the clients that made windows of process
    // `pid` (by _NET_WM_PID, among the top-level windows and those one level
    // below); its windows must still be there.
    std::size_t delivered_to_process(std::uint32_t pid) {
        const XID mask = XRecordIdBaseMask(control_);
        const auto bases = bases_of(pid);
        std::lock_guard lock(mutex_);
        std::size_t count = 0;
        for (const auto& [base, presses] : presses_)
            count += bases.contains(base & mask) ? presses : 0;
        return count;
    }

    // How many times the clients that made windows of process `pid` were
    // told that the keyboard focus came into one of their windows.
    std::size_t focus_given_to_process(std::uint32_t pid) {
        const auto bases = bases_of(pid);
        std::lock_guard lock(mutex_);
        std::size_t count = 0;
        for (const auto& [base, times] : focus_ins_)
            count += bases.contains(base & XRecordIdBaseMask(control_)) ? times : 0;
        return count;
    }

    // Every press delivered, to whichever client.
    std::size_t delivered() {
        std::lock_guard lock(mutex_);
        std::size_t count = 0;
        for (const auto& [base, presses] : presses_)
            count += presses;
        return count;
    }

  private:
    // The resource bases of the clients that made windows of process `pid`.
    std::set<XID> bases_of(std::uint32_t pid) {
        // Windows that go meanwhile are no error here.
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        const XID mask = XRecordIdBaseMask(control_);
        std::set<XID> bases;
        for (Window top : children_of_root()) {
            for (Window window : with_inner(top)) {
                if (window_pid(window) == pid)
                    bases.insert(window & mask);
            }
        }
        XSync(control_, False);
        XSetErrorHandler(previous);
        return bases;
    }

    static void take(XPointer self_pointer, XRecordInterceptData* data) {
        auto* self = reinterpret_cast<KeyDeliveries*>(self_pointer);
        if (data->category == XRecordStartOfData)
            self->started_ = true;
        if (data->category == XRecordFromServer && data->data != nullptr) {
            if (self->key_press(data->data, data->data_len)) {
                std::lock_guard lock(self->mutex_);
                ++self->presses_[data->id_base];
            } else if (focus_in(data->data, data->data_len)) {
                std::lock_guard lock(self->mutex_);
                ++self->focus_ins_[data->id_base];
            }
        }
        XRecordFreeData(data);
    }

    // Whether the recorded event tells a window that the keyboard focus came
    // into it (or into a window inside it), as it does when the focus really
    // moves: not one about the focus following the pointer, nor one sent by
    // a client.
    static bool focus_in(const unsigned char* event, unsigned long length_in_4_bytes) {
        if (length_in_4_bytes < 3 || event[0] != FocusIn)
            return false;
        const int detail = event[1];
        const int mode = event[8];
        return detail <= NotifyNonlinearVirtual &&
               (mode == NotifyNormal || mode == NotifyWhileGrabbed);
    }

    // Whether the recorded event is a key press: its type is its first byte
    // (the top bit marks one sent by a client); an XInput 2 event names its
    // extension in the second and its own type in bytes 8-9 (this machine's
    // byte order, as the server's here).
    bool key_press(const unsigned char* event, unsigned long length_in_4_bytes) const {
        if (length_in_4_bytes == 0)
            return false;
        const int type = event[0] & 0x7f;
        if (type == KeyPress)
            return true;
        if (type != GenericEvent || input_opcode_ < 0 || length_in_4_bytes < 3 ||
            event[1] != input_opcode_)
            return false;
        std::uint16_t evtype = 0;
        std::memcpy(&evtype, event + 8, sizeof evtype);
        return evtype == XI_KeyPress;
    }

    std::vector<Window> children_of_root() { return children(DefaultRootWindow(control_)); }
    std::vector<Window> with_inner(Window top) {
        std::vector<Window> windows{top};
        for (Window inner : children(top))
            windows.push_back(inner);
        return windows;
    }
    std::vector<Window> children(Window window) {
        Window root = None;
        Window parent = None;
        Window* found = nullptr;
        unsigned int count = 0;
        std::vector<Window> result;
        if (XQueryTree(control_, window, &root, &parent, &found, &count) != 0 && found != nullptr)
            result.assign(found, found + count);
        if (found != nullptr)
            XFree(found);
        return result;
    }
    std::uint32_t window_pid(Window window) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::uint32_t pid = 0;
        if (XGetWindowProperty(control_, window, XInternAtom(control_, "_NET_WM_PID", False), 0, 1,
                               False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data != nullptr && items == 1 && format == 32)
            pid = static_cast<std::uint32_t>(*reinterpret_cast<unsigned long*>(data));
        if (data != nullptr)
            XFree(data);
        return pid;
    }

    Display* control_ = nullptr;
    Display* data_ = nullptr;
    XRecordContext context_ = 0;
    int input_opcode_ = -1;
    std::thread thread_;
    std::atomic<bool> started_ = false;
    std::mutex mutex_;
    std::map<XID, std::size_t> presses_;
    std::map<XID, std::size_t> focus_ins_;
};

// Clicks the enabled element among `selector` whose text is `label`, as the
// operator does: on X11 with the pointer, through the X server, so that the
// click is an event with a time of its own, which a script's click is not
// (GTK then dates the window's requests by it); on Wayland from the page.
// False when no such element showed within 25 s (a page that has just been
// reloaded beside an OBS that has just quit takes its time on a busy
// machine).
bool click_as_user(WebKitWebView* view, const std::string& selector, const std::string& label) {
    const std::string find =
        "[...document.querySelectorAll(" + boost::json::serialize(boost::json::string(selector)) +
        ")].find((e) => e.textContent === " + boost::json::serialize(boost::json::string(label)) +
        " && !e.disabled)";
    GtkWidget* widget = GTK_WIDGET(view);
    GdkDisplay* shown_on = gtk_widget_get_display(widget);
    if (!GDK_IS_X11_DISPLAY(shown_on)) {
        return run_js(view, "for (let i = 0; i < 250; ++i) { const e = " + find +
                                "; if (e !== undefined) { e.click(); return true; }"
                                " await new Promise((r) => setTimeout(r, 100)); } return false;")
                   .json == "true";
    }
    const auto centre = run_js(
        view, "for (let i = 0; i < 250; ++i) { const e = " + find +
                  "; if (e !== undefined) { e.scrollIntoView({block: 'center'});"
                  " const r = e.getBoundingClientRect();"
                  " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; }"
                  " await new Promise((r) => setTimeout(r, 100)); } return null;");
    if (!centre.json || *centre.json == "null")
        return false;
    const auto at = boost::json::parse(*centre.json).as_array();
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    if (!gtk_widget_get_has_window(widget)) {
        GtkAllocation allocation{};
        gtk_widget_get_allocation(widget, &allocation);
        x += allocation.x;
        y += allocation.y;
    }
    x += static_cast<int>(at[0].as_int64());
    y += static_cast<int>(at[1].as_int64());
    Display* display = GDK_DISPLAY_XDISPLAY(shown_on);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    pump_until([] { return false; }, 300ms);
    return true;
}

// Whether `window` has the X input focus within `wait`: the window itself
// or, where a window manager hands the focus over (WM_TAKE_FOCUS), GDK's
// focus window inside it. None on Wayland, where the compositor gives the
// keyboard (weston's headless session has none to give).
std::optional<bool> has_keyboard(GtkWidget* window, std::chrono::milliseconds wait) {
    GdkDisplay* shown_on = gtk_widget_get_display(window);
    if (!GDK_IS_X11_DISPLAY(shown_on))
        return std::nullopt;
    Display* display = GDK_DISPLAY_XDISPLAY(shown_on);
    const Window ours = GDK_WINDOW_XID(gtk_widget_get_window(window));
    const auto inside_ours = [&] {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        // PointerRoot (1) and None are no window to walk up from.
        while (focus != None && focus != PointerRoot && focus != ours) {
            Window root = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(display, focus, &root, &parent, &children, &count) == 0)
                return false;
            if (children != nullptr)
                XFree(children);
            if (parent == root)
                return false;
            focus = parent;
        }
        return focus == ours;
    };
    // The focus is given back from the main loop, which this pumps.
    pump_until(inside_ours, wait);
    return inside_ours();
}

// Saves a stream destination nothing listens on (a closed port on this
// machine) in the managed OBS of runtime folder `runtime`, from OBS's side.
void send_streams_nowhere_in(const fs::path& runtime) {
    auto connection = read_managed_connection(runtime);
    ASSERT_TRUE(connection) << connection.error();
    testing_support::ObsTestSession obs;
    obs.connect_to(connection->password, connection->port);
    ASSERT_TRUE(obs.request(
        "SetStreamServiceSettings",
        {{"streamServiceType", "rtmp_custom"},
         {"streamServiceSettings",
          bjson::object{
              {"server", "rtmp://127.0.0.1:1/live"}, {"key", "k"}, {"use_auth", false}}}}));
}

class WindowObsLiveTest : public testing_support::GtkDisplayTest {
  protected:
    static void SetUpTestSuite() {
        if (!live())
            return;
        // OBS draws with Mesa's software renderer on the suite's display.
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        if (in_window_manager_session()) {
            auto display = gtk::init_gtk();
            ASSERT_TRUE(display.has_value()) << display.error();
            ASSERT_TRUE(window_manager_runs(20s)) << "no window manager runs on $DISPLAY";
            return;
        }
        if (!in_wayland_session()) {
            GtkDisplayTest::SetUpTestSuite();
            return;
        }
        if (const char* host = std::getenv("VELTRANO_WAYLAND_KEYBOARD_DISPLAY")) {
            if (Display* keyboard = XOpenDisplay(host)) {
                aim_wayland_keyboard(keyboard);
                XCloseDisplay(keyboard);
            }
        }
        auto display = gtk::init_gtk();
        ASSERT_TRUE(display.has_value()) << display.error();
        // GTK would fall back to the session's XWayland display unnoticed.
        ASSERT_TRUE(GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()))
            << "the window did not open on Wayland";
    }

    WindowObsLiveTest()
        : runtime_(managed_runtime_dir(data_.path() / "app").value()),
          processes_(managed_obs_executable(runtime_)) {}

    void SetUp() override {
        if (!live())
            GTEST_SKIP() << "set VELTRANO_MANAGED_OBS_LIVE=1 in an isolated network namespace";
        AppOptions options =
            testing_support::test_app_options(data_.path() / "app", testing_support::free_port());
        options.resource_dir = shipped_resources;
        auto app = testing_support::create_test_app(std::move(options));
        ASSERT_TRUE(app.has_value()) << app.error();
        app_ = std::move(*app);
        testing_support::wait_loaded(view());
        pump_until([&] { return testing_support::home_screen_shown(view()); }, 30s);
        ASSERT_TRUE(testing_support::home_screen_shown(view()))
            << run_js(view(), "return document.body.innerText;").json.value_or("");
    }
    void TearDown() override { app_.reset(); }

    WebKitWebView* view() { return gtk::native_view(app_->window()); }

    Controls controls() { return testing_support::broadcast_controls(view()); }
    Controls open_broadcast_controls() { return testing_support::open_broadcast_controls(view()); }
    // The same with the operator's clicks.
    Controls open_broadcast_controls_as_user() {
        if (!click_as_user(view(), ".workspace-tabs .tab", "Broadcast") ||
            !click_as_user(view(), ".broadcast-controls button", "Open broadcast controls"))
            return {"", "Open broadcast controls could not be clicked", "", {}};
        return testing_support::wait_for_broadcast_controls(view());
    }
    GtkWidget* window() { return GTK_WIDGET(gtk::native_window(app_->window())); }
    int close_window() { return testing_support::close_window(*app_); }

    // The panel's line on the overlay, once the workspace has been read
    // (within `wait`); empty when there is none.
    std::string overlay_note_after(std::chrono::milliseconds wait) {
        Controls shown;
        pump_until(
            [&] {
                shown = controls();
                return !shown.note.empty();
            },
            wait);
        return shown.note;
    }

    // The operator types into a window that has the keyboard. Under weston
    // the window clicks cannot reach (they are the page's own there) now and
    // then shows without it; presenting it hands it the keyboard.
    void wait_for_keyboard() {
        const auto active = [&] { return gtk_window_is_active(GTK_WINDOW(window())) != FALSE; };
        pump_until(active, 2s);
        if (!active())
            app_->window().present();
        pump_until(active, 5s);
        ASSERT_TRUE(active()) << "the window never got the keyboard";
    }

    // The operator's field (`operator-typing`): one of the window's own,
    // outside the page's screens so that nothing the page draws meanwhile
    // moves the focus; `window.operatorKeys` counts every key press the page
    // gets, wherever its focus is.
    void add_operator_field() {
        ASSERT_EQ(run_js(view(), R"JS(
            const field = document.createElement("input");
            field.id = "operator-typing";
            document.body.prepend(field);
            window.operatorKeys = 0;
            window.addEventListener("keydown", () => ++window.operatorKeys, true);
            return true;
        )JS")
                      .json,
                  "true");
    }

    // Waits until the page has counted `typed` keys, for at most 10 s (on a
    // busy machine the last keys take their time; a key that went to OBS
    // never comes), and at least a second, as the X server's record of where
    // the keys went comes in its own time.
    void wait_for_page_keys(std::size_t typed) {
        const auto begin = std::chrono::steady_clock::now();
        pump_until(
            [&] {
                const auto counted = run_js(view(), "return window.operatorKeys;").json;
                return counted && std::stoul(*counted) >= typed;
            },
            10s);
        const auto waited = std::chrono::steady_clock::now() - begin;
        if (waited < 1s)
            pump_until([] { return false; },
                       std::chrono::duration_cast<std::chrono::milliseconds>(1s - waited));
    }

    // A stream destination nothing listens on, saved from OBS's side; the
    // controls open again on a page loaded afresh, which reads it.
    void send_streams_nowhere() {
        send_streams_nowhere_in(runtime_);
        if (HasFatalFailure())
            return;
        webkit_web_view_reload(view());
        testing_support::wait_loaded(view());
        pump_until([&] { return testing_support::home_screen_shown(view()); }, 30s);
        ASSERT_EQ(open_broadcast_controls().status, "Connected");
    }

    testing_support::TempFolder data_;
    fs::path runtime_;
    // Whatever a failed test left running goes at its end.
    testing_support::ManagedObsProcesses processes_;
    std::unique_ptr<App> app_;
};

// The bundled OBS has no browser source: the controls connect all the same.
bool connected_without_overlay(const Controls& shown) {
    return shown.status == "Connected" && shown.error.empty() &&
           shown.has_button("Start recording");
}

TEST_F(WindowObsLiveTest, ARecordingIsKeptOnNoAndFinishedBeforeExitOnYes) {
    const Controls first = open_broadcast_controls();
    EXPECT_TRUE(connected_without_overlay(first)) << first.status << ": " << first.error;
    // The window draws the overlay for the image source that stands in for
    // the browser source, so the panel has no line saying it cannot.
    EXPECT_EQ(overlay_note_after(3s), "");
    const auto pids = processes_.pids();
    ASSERT_EQ(pids.size(), 1u);

    // A recording started from OBS's side; opening the controls again finds
    // the running OBS, starts no second one, and connects: an OBS on air is
    // answered as it is, without the overlay step.
    auto connection = read_managed_connection(runtime_);
    ASSERT_TRUE(connection) << connection.error();
    testing_support::ObsTestSession obs;
    obs.connect_to(connection->password, connection->port);
    obs.start_recording();
    // A page loaded afresh shows the controls closed again.
    webkit_web_view_reload(view());
    testing_support::wait_loaded(view());
    pump_until([&] { return testing_support::home_screen_shown(view()); }, 30s);
    const Controls connected = open_broadcast_controls();
    EXPECT_EQ(connected.status, "Connected") << connected.error;
    EXPECT_EQ(connected.error, "");
    EXPECT_TRUE(connected.has_button("Stop recording"));
    EXPECT_EQ(processes_.pids(), pids);

    {
        // No keeps the window, OBS and the recording.
        BoxAnswerer answerer(GTK_RESPONSE_NO);
        EXPECT_EQ(close_window(), kept_open);
        EXPECT_EQ(answerer.boxes,
                  (std::vector<Box>{{GTK_MESSAGE_QUESTION, stop_outputs_question}}));
    }
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(gtk::native_window(app_->window()))));
    EXPECT_FALSE(app_->closing_state().is_set());
    EXPECT_EQ(processes_.pids(), pids);
    EXPECT_TRUE(obs.recording());
    EXPECT_EQ(controls().status, "Connected");

    {
        // Yes stops the recording, closes OBS and ends the application.
        BoxAnswerer answerer(GTK_RESPONSE_YES);
        EXPECT_EQ(close_window(), 0);
        EXPECT_EQ(answerer.boxes,
                  (std::vector<Box>{{GTK_MESSAGE_QUESTION, stop_outputs_question}}));
    }
    EXPECT_TRUE(processes_.pids().empty());
    EXPECT_TRUE(testing_support::process_gone(pids[0]));
    EXPECT_GT(testing_support::bytes_in(runtime_ / "recordings"), 0u);
}

TEST_F(WindowObsLiveTest, AnIdleCloseAsksNothingAndEndsWithZero) {
    const Controls shown = open_broadcast_controls();
    EXPECT_TRUE(connected_without_overlay(shown)) << shown.status << ": " << shown.error;
    const auto pids = processes_.pids();
    ASSERT_EQ(pids.size(), 1u);

    BoxAnswerer answerer(GTK_RESPONSE_NO);
    EXPECT_EQ(close_window(), 0);
    EXPECT_EQ(answerer.boxes, std::vector<Box>{});
    EXPECT_TRUE(processes_.pids().empty());
    EXPECT_TRUE(testing_support::process_gone(pids[0]));
}

// What X shows of OBS's main window (titled "OBS …", of process `pid`).
struct ObsWindow {
    bool found = false;
    bool viewable = false;
    Window window = None;
};

std::vector<Window> children_of(Display* display, Window window) {
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> found;
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 && children != nullptr)
        found.assign(children, children + count);
    if (children != nullptr)
        XFree(children);
    return found;
}

bool is_obs_main_window(Display* display, Window window, std::uint32_t pid) {
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool ours = XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type,
                                         &format, &items, &after, &data) == Success &&
                      items == 1 && *reinterpret_cast<unsigned long*>(data) == pid;
    if (data != nullptr)
        XFree(data);
    char* name = nullptr;
    const bool titled = XFetchName(display, window, &name) != 0 && name != nullptr &&
                        std::string_view(name).starts_with("OBS ");
    if (name != nullptr)
        XFree(name);
    return ours && titled;
}

// Among the top-level windows and, where a window manager framed them, the
// windows one level below.
ObsWindow obs_main_window(Display* display, std::uint32_t pid) {
    std::vector<Window> windows;
    for (Window top : children_of(display, DefaultRootWindow(display))) {
        windows.push_back(top);
        for (Window inner : children_of(display, top))
            windows.push_back(inner);
    }
    for (Window window : windows) {
        XWindowAttributes attributes{};
        if (is_obs_main_window(display, window, pid) &&
            XGetWindowAttributes(display, window, &attributes) != 0)
            return {true, attributes.map_state == IsViewable, window};
    }
    return {};
}

// Started for a tray that this desktop lacks, OBS would show its whole
// window over the application's and take the keyboard.
TEST_F(WindowObsLiveTest, OBSsWindowMakesWayForTheApplicationsWindow) {
    // Clicked by the operator, the window's requests carry the click's time,
    // older than the focus OBS's window takes as it shows.
    const Controls shown = open_broadcast_controls_as_user();
    EXPECT_TRUE(connected_without_overlay(shown)) << shown.status << ": " << shown.error;
    const auto pids = processes_.pids();
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_NE(has_keyboard(window(), 5s), false);
    // OBS runs on X11 (XWayland in a Wayland session).
    Display* x11 = XOpenDisplay(nullptr);
    ASSERT_NE(x11, nullptr);
    const ObsWindow obs = obs_main_window(x11, pids[0]);
    XCloseDisplay(x11);
    EXPECT_TRUE(obs.found);
    EXPECT_FALSE(obs.viewable);

    // Minimised, it still closes with the application.
    BoxAnswerer answerer(GTK_RESPONSE_NO);
    EXPECT_EQ(close_window(), 0);
    EXPECT_TRUE(processes_.pids().empty());
}

// How many times the typing case starts OBS: 5, or VELTRANO_TYPING_LAUNCHES
// (a measurement runs 20 and more).
int typing_launches() {
    const char* asked = std::getenv("VELTRANO_TYPING_LAUNCHES");
    const int launches = asked != nullptr ? std::atoi(asked) : 0;
    return launches > 0 ? launches : 5;
}

// Where the keys typed through one launch went.
struct TypedKeys {
    std::string typed;
    std::string received;  // the field's value, as JSON
    std::size_t to_page = 0;
    std::size_t to_obs = 0;
};

// What OBS's main window says of itself to the window manager: whether its
// hints say that it takes keyboard input (none when they say nothing), and
// its types' names.
struct ObsWindowHints {
    std::optional<bool> input;
    std::vector<std::string> types;
};

ObsWindowHints obs_window_hints(Display* display, Window window) {
    ObsWindowHints said;
    if (XWMHints* hints = XGetWMHints(display, window)) {
        if ((hints->flags & InputHint) != 0)
            said.input = hints->input != False;
        XFree(hints);
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), 0,
                           16, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        for (unsigned long i = 0; i < count; ++i) {
            char* name = XGetAtomName(display, reinterpret_cast<Atom*>(data)[i]);
            said.types.emplace_back(name != nullptr ? name : "");
            if (name != nullptr)
                XFree(name);
        }
    }
    if (data != nullptr)
        XFree(data);
    return said;
}

// Asks the window manager to show `window` and give it the keyboard, as a
// taskbar does for the user; whether the keyboard is in it within 5 s.
bool bring_back(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // asked by the user
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
    const auto in_window = [&] {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        // The window itself or one inside it.
        while (focus != None && focus != PointerRoot && focus != window) {
            Window root = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(display, focus, &root, &parent, &children, &count) == 0)
                return false;
            if (children != nullptr)
                XFree(children);
            if (parent == root)
                return false;
            focus = parent;
        }
        return focus == window;
    };
    pump_until(in_window, 5s);
    return in_window();
}

// The operator clicks "Open broadcast controls" and goes on typing (a visit,
// say) while OBS starts: the keys reach the application's window, launch
// after launch. OBS's window shows over the application's where the desktop
// has no tray, once as it starts and once more when it asks for the keyboard
// as it finishes; it goes at once each time, and the keyboard stays.
TEST_F(WindowObsLiveTest, KeysTypedWhileOBSStartsReachTheApplication) {
    Keyboard keyboard(window());
    if (!keyboard.present())
        GTEST_SKIP() << "this session has no keyboard to type with";
    // One launch: the operator opens the controls and types until they are
    // connected.
    const auto type_through_launch = [&](TypedKeys& keys) {
        wait_for_keyboard();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(click_as_user(view(), ".workspace-tabs .tab", "Broadcast"));
        add_operator_field();
        if (HasFatalFailure())
            return;
        // Where each key goes, from before the click until the last one.
        KeyDeliveries deliveries;
        ASSERT_TRUE(click_as_user(view(), ".broadcast-controls button", "Open broadcast controls"));
        ASSERT_EQ(run_js(view(),
                         "document.getElementById('operator-typing').focus(); return "
                         "document.activeElement.id;")
                      .json,
                  "\"operator-typing\"");

        // A key every 100 ms from the click until the controls are connected.
        Controls shown;
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline) {
            const char digit = static_cast<char>('0' + keys.typed.size() % 10);
            keyboard.type(digit);
            keys.typed += digit;
            pump_until([] { return false; }, 100ms);
            shown = controls();
            if (!shown.busy() && (shown.status == "Connected" || !shown.error.empty()))
                break;
        }
        EXPECT_TRUE(connected_without_overlay(shown)) << shown.status << ": " << shown.error;
        // The last keys are on their way through the X server (and weston).
        wait_for_page_keys(keys.typed.size());
        const auto seen = run_js(view(),
                                 "return [window.operatorKeys, "
                                 "document.getElementById('operator-typing').value];")
                              .json;
        ASSERT_TRUE(seen);
        const auto both = boost::json::parse(*seen).as_array();
        keys.to_page = static_cast<std::size_t>(both[0].to_number<std::int64_t>());
        keys.received = boost::json::serialize(both[1]);
        deliveries.stop();
        const auto pids = processes_.pids();
        ASSERT_EQ(pids.size(), 1u);
        keys.to_obs = deliveries.delivered_to_process(pids[0]);
        std::cout << "keys typed " << keys.typed.size() << ": page " << keys.to_page << ", OBS "
                  << keys.to_obs << ", elsewhere "
                  << keys.typed.size() - std::min(keys.typed.size(), keys.to_page + keys.to_obs)
                  << (deliveries.recording() ? "" : " (no RECORD on this X server)") << std::endl;
    };

    // A window manager that follows the desktop's conventions never gives
    // OBS's windows the keyboard while the launch lasts, and weston, which
    // gives it to every window it shows, shows OBS's main window as it shows
    // menus: every key reaches the field. With no window manager OBS takes
    // the keyboard itself as its window maps, and the window is aside within
    // moments of Veltrano hearing of the map: one key at most goes to OBS.
    const std::size_t allowed = in_window_manager_session() || in_wayland_session() ? 0 : 1;
    const int launches = typing_launches();
    std::size_t typed = 0;
    std::size_t to_page = 0;
    std::size_t to_obs = 0;
    for (int launch = 1; launch <= launches; ++launch) {
        SCOPED_TRACE("launch " + std::to_string(launch) + " of " + std::to_string(launches));
        TypedKeys keys;
        type_through_launch(keys);
        if (HasFatalFailure())
            return;
        typed += keys.typed.size();
        to_page += keys.to_page;
        to_obs += keys.to_obs;
        EXPECT_EQ(keys_lost_in_one_run(keys.typed, keys.received, allowed),
                  std::optional<std::size_t>(0))
            << keys.received << " of " << keys.typed;
        EXPECT_LE(keys.to_obs, allowed) << keys.received << " of " << keys.typed;
        EXPECT_GE(keys.to_page + allowed, keys.typed.size())
            << keys.received << " of " << keys.typed;
        // OBS started, and it did take the keyboard's way: the test typed
        // for as long as it started.
        EXPECT_GE(keys.typed.size(), 10u);
        const auto pids = processes_.pids();
        ASSERT_EQ(pids.size(), 1u);
        EXPECT_EQ(platform::window_shown(pids[0], managed_obs_window_title), false);

        // Once the launch is over, OBS's main window says again what OBS
        // said of it: a normal window that takes the keyboard (its hints
        // say so, or, as OBS's first hints, nothing of it); the user shows
        // it and types in it as before.
        Display* x11 = XOpenDisplay(nullptr);
        ASSERT_NE(x11, nullptr);
        const ObsWindow obs = obs_main_window(x11, pids[0]);
        const ObsWindowHints hints = obs_window_hints(x11, obs.window);
        // Where a window manager minimised it, the user brings it back as
        // from a taskbar, and it has the keyboard.
        const bool brought_back =
            launch == launches && in_window_manager_session() && bring_back(x11, obs.window);
        XCloseDisplay(x11);
        ASSERT_TRUE(obs.found);
        EXPECT_NE(hints.input, std::optional<bool>(false));
        EXPECT_EQ(hints.types, std::vector<std::string>{"_NET_WM_WINDOW_TYPE_NORMAL"});
        if (launch == launches) {
            EXPECT_EQ(brought_back, in_window_manager_session());
            break;
        }
        // The next launch starts OBS anew, from a page loaded afresh.
        EXPECT_EQ(close_managed_obs_processes(pids, managed_obs_executable(runtime_), 15s), true);
        webkit_web_view_reload(view());
        testing_support::wait_loaded(view());
        pump_until([&] { return testing_support::home_screen_shown(view()); }, 30s);
        ASSERT_TRUE(testing_support::home_screen_shown(view()));
    }
    std::cout << "launches " << launches << ": keys typed " << typed << ", page " << to_page
              << ", OBS " << to_obs << ", elsewhere " << typed - std::min(typed, to_page + to_obs)
              << std::endl;

    BoxAnswerer answerer(GTK_RESPONSE_NO);
    EXPECT_EQ(close_window(), 0);
    EXPECT_TRUE(processes_.pids().empty());
}

// What the page says when OBS could not reach the stream's destination.
const std::string stream_failed =
    "Streaming did not start: OBS could not reach the streaming destination. Check the server "
    "and stream key, then try again.";

TEST_F(WindowObsLiveTest, AStreamThatCannotConnectIsShownAndTheWindowStillCloses) {
    const Controls first = open_broadcast_controls();
    ASSERT_TRUE(connected_without_overlay(first)) << first.status << ": " << first.error;
    const auto pids = processes_.pids();
    ASSERT_EQ(pids.size(), 1u);
    send_streams_nowhere();
    if (HasFatalFailure())
        return;

    // Start streaming, confirmed, as the operator does, with the destination
    // form open as after saving one there and the page scrolled until the
    // button is as far down the window as it goes: the question opens under
    // it, and must come into view.
    const auto asked = run_js(view(), R"JS(
        const button = (text) => [...document.querySelectorAll(".broadcast-controls button")]
            .find((b) => b.textContent === text && !b.disabled);
        for (let i = 0; i < 100 && button("Start streaming") === undefined; ++i)
            await new Promise((r) => setTimeout(r, 100));
        document.querySelector(".destination-settings").open = true;
        await new Promise((r) => requestAnimationFrame(r));
        const start = button("Start streaming");
        window.scrollBy(0, start.getBoundingClientRect().bottom - window.innerHeight);
        start.click();
        await new Promise((r) => setTimeout(r, 300));
        const box = document.querySelector('[role="alertdialog"]').getBoundingClientRect();
        return [Math.round(box.top) >= 0, Math.round(box.bottom) <= window.innerHeight];
    )JS");
    EXPECT_EQ(asked.json, "[true,true]") << asked.error;
    save_snapshot(view(), "window-stream-confirm.png");
    // Confirmed with a real click, as the operator's last input before OBS's box.
    ASSERT_TRUE(click_as_user(view(), "[role=\"alertdialog\"] button", "Start stream"));
    Controls shown;
    pump_until(
        [&] {
            shown = controls();
            return shown.error == stream_failed;
        },
        20s);
    EXPECT_EQ(shown.error, stream_failed);
    EXPECT_EQ(shown.status, "Connected");

    // OBS's own box about it, over this window and holding the keyboard,
    // goes: the operator's next keys are for this window. OBS shows it a
    // moment after it reported the failure.
    pump_until([] { return false; }, 3s);
    std::vector<std::string> dialogs;
    pump_until(
        [&] {
            dialogs = platform::open_dialog_titles(pids[0]);
            return dialogs.empty() && has_keyboard(window(), 0ms) != false;
        },
        10s);
    EXPECT_EQ(dialogs, std::vector<std::string>{});
    EXPECT_NE(has_keyboard(window(), 0ms), false);

    // OBS's own box about it does not hold the close.
    BoxAnswerer answerer(GTK_RESPONSE_NO);
    EXPECT_EQ(close_window(), 0);
    EXPECT_EQ(answerer.boxes, std::vector<Box>{});
    EXPECT_TRUE(processes_.pids().empty());
    EXPECT_TRUE(testing_support::process_gone(pids[0]));
}

// The operator goes on typing while a stream start fails: OBS shows its own
// box about it over every window, which the application dismisses, as the
// page tells the failure. The box never takes the keyboard from the
// application's window: no key reaches OBS, none is lost, start after start.
// Under a window manager that follows the desktop's conventions (openbox),
// and under weston, which gives the keyboard to X11 windows whatever their
// hints say but not to utility windows. With no window manager OBS gives its
// box the keyboard itself, as it does its main window. Where a window
// manager activates windows as a taskbar asks (openbox), the same once more
// after the operator showed OBS (it takes the keyboard) and activated the
// application's window again: OBS's main window is shown behind it then.
TEST_F(WindowObsLiveTest, KeysTypedWhileAStreamStartFailsStayWithTheApplication) {
    if (!in_window_manager_session() && !in_wayland_session())
        GTEST_SKIP() << "with no window manager OBS gives its box the keyboard itself";
    Keyboard keyboard(window());
    if (!keyboard.present())
        GTEST_SKIP() << "this session has no keyboard to type with";
    const Controls first = open_broadcast_controls_as_user();
    ASSERT_TRUE(connected_without_overlay(first)) << first.status << ": " << first.error;
    const auto pids = processes_.pids();
    ASSERT_EQ(pids.size(), 1u);
    send_streams_nowhere();
    if (HasFatalFailure())
        return;
    wait_for_keyboard();
    if (HasFatalFailure())
        return;
    add_operator_field();
    if (HasFatalFailure())
        return;

    for (const bool obs_shown : {false, true}) {
        SCOPED_TRACE(obs_shown ? "OBS shown, then the application activated again"
                               : "OBS minimised");
        if (obs_shown) {
            if (!in_window_manager_session())
                break;
            // As a taskbar does: OBS shown and active, then the application's
            // window.
            Display* x11 = XOpenDisplay(nullptr);
            ASSERT_NE(x11, nullptr);
            const ObsWindow obs = obs_main_window(x11, pids[0]);
            const bool obs_active = obs.found && bring_back(x11, obs.window);
            const bool back = bring_back(x11, GDK_WINDOW_XID(gtk_widget_get_window(window())));
            XCloseDisplay(x11);
            ASSERT_TRUE(obs_active) << "OBS never got the keyboard";
            ASSERT_TRUE(back) << "the application's window never got the keyboard back";
            wait_for_keyboard();
            if (HasFatalFailure())
                return;
            ASSERT_EQ(run_js(view(), R"JS(
            window.operatorKeys = 0;
            document.getElementById("operator-typing").value = "";
            return true;
        )JS")
                          .json,
                      "true");
        }
        KeyDeliveries deliveries;
        std::size_t typed = 0;
        constexpr int starts = 3;
        for (int start = 1; start <= starts; ++start) {
            SCOPED_TRACE("start " + std::to_string(start) + " of " + std::to_string(starts));
            // Start streaming, confirmed; then back to the operator's field.
            const auto started = run_js(view(), R"JS(
            const button = (text) => [...document.querySelectorAll("button")]
                .find((b) => b.textContent === text && !b.disabled);
            for (let i = 0; i < 100 && button("Start streaming") === undefined; ++i)
                await new Promise((r) => setTimeout(r, 100));
            button("Start streaming").click();
            for (let i = 0; i < 100 && button("Start stream") === undefined; ++i)
                await new Promise((r) => setTimeout(r, 100));
            button("Start stream").click();
            document.getElementById("operator-typing").focus();
            return true;
        )JS");
            ASSERT_EQ(started.json, "true") << started.error;
            // A key every 50 ms until the page told the failure and OBS's box,
            // shown a moment after OBS reported it, has gone.
            const auto begin = std::chrono::steady_clock::now();
            Controls shown;
            for (;;) {
                keyboard.type(static_cast<char>('0' + typed % 10));
                ++typed;
                pump_until([] { return false; }, 50ms);
                shown = controls();
                const auto since = std::chrono::steady_clock::now() - begin;
                if ((since > 4s && shown.error == stream_failed &&
                     platform::open_dialog_titles(pids[0]).empty()) ||
                    since > 30s)
                    break;
            }
            EXPECT_EQ(shown.error, stream_failed);
            EXPECT_EQ(platform::open_dialog_titles(pids[0]), std::vector<std::string>{});
        }
        // The last keys are on their way through the X server (and weston).
        wait_for_page_keys(typed);
        const auto page_keys = run_js(view(), "return window.operatorKeys;").json;
        ASSERT_TRUE(page_keys);
        deliveries.stop();
        const std::size_t to_obs = deliveries.delivered_to_process(pids[0]);
        const std::size_t focused = deliveries.focus_given_to_process(pids[0]);
        std::cout << "failed starts " << starts << ": keys typed " << typed << ", page "
                  << *page_keys << ", OBS " << to_obs << "; OBS given the keyboard " << focused
                  << " times" << std::endl;
        EXPECT_EQ(focused, 0u);
        EXPECT_EQ(to_obs, 0u);
        EXPECT_EQ(std::stoul(*page_keys), typed);
    }

    BoxAnswerer answerer(GTK_RESPONSE_NO);
    EXPECT_EQ(close_window(), 0);
    EXPECT_TRUE(processes_.pids().empty());
}

// The program as a process of its own, driven by the window driver, so that
// it can be killed the way a logout or a crash ends it.
class DrivenProgram {
  public:
    // `mode` is the driver's last argument ("close", "ask"), none when
    // empty; its standard error goes to `errors` when given.
    DrivenProgram(const fs::path& data, std::uint16_t port, const std::string& display,
                  const std::string& mode = "", const fs::path& errors = {}) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> environment = platform::current_environment();
        environment.push_back("DISPLAY=" + display);
        environment.push_back("LIBGL_ALWAYS_SOFTWARE=1");
        std::vector<std::string> arguments = {VELTRANO_WINDOW_DRIVER, data.string(),
                                              std::to_string(port), shipped_resources.string()};
        if (!mode.empty())
            arguments.push_back(mode);
        std::vector<char*> argv, envp;
        for (auto& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (!errors.empty())
            posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // A group of its own, which its helpers (WebKit's) join and the
        // managed OBS (a session of its own) does not.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        group_ = pid_;
        ::close(out[1]);
        output_ = out[0];
    }
    ~DrivenProgram() {
        kill();
        // Its helpers end too before the test's folder goes: they write the
        // page's storage into it as they end.
        if (group_ > 0)
            testing_support::end_process_group(group_, 10s);
        if (output_ >= 0)
            ::close(output_);
    }
    DrivenProgram(const DrivenProgram&) = delete;
    DrivenProgram& operator=(const DrivenProgram&) = delete;

    // The next line it printed, or empty when none came within `limit`.
    std::string next_line(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string line;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{output_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                continue;
            char c = 0;
            if (::read(output_, &c, 1) != 1)
                break;
            if (c == '\n')
                return line;
            line += c;
        }
        return {};
    }

    // Sends `signal`; the program may go on running.
    void send(int signal) const {
        if (pid_ > 0)
            ::kill(pid_, signal);
    }

    // How it ended (its wait status), once it did within `limit`.
    std::optional<int> end_within(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    // SIGKILL, and the end collected.
    void kill() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Waits for its helpers (WebKit's), which end once they see it gone:
    // until then they may hold their ends of the page's connections.
    void wait_for_helpers() const {
        if (group_ > 0)
            testing_support::end_process_group(group_, 10s);
    }

  private:
    pid_t pid_ = -1;
    pid_t group_ = -1;
    int output_ = -1;
};

// The inodes of the sockets process `pid` holds.
std::set<std::string> socket_inodes(std::uint32_t pid) {
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = fs::read_symlink(entry.path(), ec).string();
        if (!ec && target.starts_with("socket:["))
            inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// The inodes of the TCP sockets, listening or connected, whose local port is `port`.
std::set<std::string> inodes_on_port(std::uint16_t port) {
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            const auto colon = local.rfind(':');
            if (colon != std::string::npos &&
                std::stoul(local.substr(colon + 1), nullptr, 16) == port && inode != "0")
                inodes.insert(inode);
        }
    }
    return inodes;
}

// The panel from the driver's "controls <status>\t<error>" line.
Controls controls_of(const std::string& line) {
    if (!line.starts_with("controls "))
        return {"", "no controls line: " + line, {}, {}};
    const auto tab = line.find('\t');
    return {line.substr(9, tab - 9), tab == std::string::npos ? "" : line.substr(tab + 1), {}, {}};
}

// Waits for `program` to show its home screen and connect its broadcast
// controls to the one OBS it started (a failure is recorded); that OBS's
// pid, or none when it did not.
std::optional<std::uint32_t> opened_with_one_obs(DrivenProgram& program,
                                                 const testing_support::ManagedObsProcesses& obs) {
    const std::string ready = program.next_line(60s);
    EXPECT_EQ(ready, "ready");
    if (ready != "ready")
        return std::nullopt;
    const std::string opened = program.next_line(120s);
    const auto pids = obs.pids();
    EXPECT_TRUE(controls_of(opened).reached_obs()) << opened;
    EXPECT_EQ(pids.size(), 1u) << opened;
    if (!controls_of(opened).reached_obs() || pids.size() != 1)
        return std::nullopt;
    return pids[0];
}

// Whether the scoring server could bind `port` now, as it binds it.
bool port_bindable(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::listen(fd, 1) == 0;
    ::close(fd);
    return bound;
}

TEST(KilledProgramLiveTest, LeavesItsPortFreeAndTheNextStartFindsItsOBS) {
    if (!live())
        GTEST_SKIP() << "set VELTRANO_MANAGED_OBS_LIVE=1 in an isolated network namespace";
    testing_support::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running()) << xvfb.error();
    testing_support::TempFolder data;
    const fs::path app_data = data.path() / "app";
    testing_support::ManagedObsProcesses processes(
        managed_obs_executable(managed_runtime_dir(app_data).value()));
    const std::uint16_t port = testing_support::free_port();

    DrivenProgram first(app_data, port, xvfb.display());
    ASSERT_EQ(first.next_line(60s), "ready");
    const std::string opened = first.next_line(120s);
    EXPECT_TRUE(controls_of(opened).reached_obs()) << opened;
    const auto pids = processes.pids();
    ASSERT_EQ(pids.size(), 1u) << opened;
    // OBS holds nothing of the scoring server: not its listener, not the
    // page's connections.
    const auto server_sockets = inodes_on_port(port);
    EXPECT_FALSE(server_sockets.empty());
    for (const auto& inode : socket_inodes(pids[0]))
        EXPECT_EQ(server_sockets.count(inode), 0u) << "OBS holds socket " << inode;

    // Killed as a logout or a crash ends it: the port is free as soon as its
    // own helpers are gone (OBS, in a session of its own, holds none of it),
    // and its OBS runs on.
    first.kill();
    first.wait_for_helpers();
    EXPECT_TRUE(port_bindable(port));
    EXPECT_EQ(processes.pids(), pids);

    // The next start serves on the same port, and its broadcast controls
    // find the running OBS without starting another.
    DrivenProgram second(app_data, port, xvfb.display());
    ASSERT_EQ(second.next_line(60s), "ready");
    const std::string reopened = second.next_line(120s);
    EXPECT_TRUE(controls_of(reopened).reached_obs()) << reopened;
    EXPECT_EQ(processes.pids(), pids);
}

// The program driven in a process of its own on an Xvfb of the test's own,
// with its broadcast controls open on the one OBS it started, to be ended by
// a stop signal as a logout or a service manager ends it.
class SignalledProgramLiveTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!live())
            GTEST_SKIP() << "set VELTRANO_MANAGED_OBS_LIVE=1 in an isolated network namespace";
        xvfb_.emplace();
        ASSERT_TRUE(xvfb_->running()) << xvfb_->error();
    }

    // Starts the driver with `mode` and waits for its controls; OBS's pid.
    std::optional<std::uint32_t> open(const std::string& mode = "") {
        program_.emplace(app_data_, testing_support::free_port(), xvfb_->display(), mode, errors_);
        return opened_with_one_obs(*program_, processes_);
    }

    void start_recording() {
        auto connection = read_managed_connection(runtime_);
        ASSERT_TRUE(connection) << connection.error();
        obs_.connect_to(connection->password, connection->port);
        obs_.start_recording();
    }

    // The program's exit code once it ended by itself within `limit`.
    std::optional<int> exit_code(std::chrono::seconds limit) {
        const auto status = program_->end_within(limit);
        EXPECT_TRUE(status.has_value()) << "the program did not end";
        if (!status)
            return std::nullopt;
        EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        return WIFEXITED(*status) ? std::optional<int>(WEXITSTATUS(*status)) : std::nullopt;
    }

    // The recording was finished and OBS closed, OBS being `obs_pid`.
    void expect_recording_kept_and_obs_closed(std::uint32_t obs_pid) {
        EXPECT_TRUE(processes_.pids().empty());
        EXPECT_TRUE(testing_support::process_gone(obs_pid));
        EXPECT_GT(testing_support::bytes_in(runtime_ / "recordings"), 0u);
    }

    std::optional<testing_support::Xvfb> xvfb_;
    testing_support::TempFolder data_;
    const fs::path app_data_ = data_.path() / "app";
    const fs::path runtime_ = managed_runtime_dir(app_data_).value();
    const fs::path errors_ = data_.path() / "stderr";
    testing_support::ManagedObsProcesses processes_{managed_obs_executable(runtime_)};
    testing_support::ObsTestSession obs_;
    std::optional<DrivenProgram> program_;
};

// Ended by SIGTERM while OBS records: the recording is stopped, OBS closed,
// and the program ends with 0 as its window's close ends it. The signal sent
// again while that close runs neither cuts it short nor starts another.
TEST_F(SignalledProgramLiveTest, ASigtermStopsTheRecordingClosesOBSAndEndsWithZero) {
    const auto obs_pid = open();
    ASSERT_TRUE(obs_pid);
    start_recording();

    program_->send(SIGTERM);
    std::this_thread::sleep_for(300ms);
    program_->send(SIGTERM);
    EXPECT_EQ(exit_code(60s), 0);
    expect_recording_kept_and_obs_closed(*obs_pid);
}

// Signalled while its window's close asks whether to stop the recording, and
// the user answers No a moment later: the signal stands, and answers the
// question as it answers its own close. The recording is stopped, OBS
// closed, and the program ends with 0, rather than running on with the
// signal gone.
TEST_F(SignalledProgramLiveTest, ASigtermWhileTheCloseAsksIsNotLostToANo) {
    const auto obs_pid = open("ask");
    ASSERT_TRUE(obs_pid);
    start_recording();

    program_->send(SIGUSR1);
    ASSERT_EQ(program_->next_line(60s),
              "box A stream, recording, or camera output is active.  Stop it and close Veltrano?");
    program_->send(SIGTERM);
    EXPECT_EQ(exit_code(60s), 0);
    expect_recording_kept_and_obs_closed(*obs_pid);
}

// Signalled while its OBS cannot be closed (stopped, as a hung OBS is):
// nobody may be there to read a box, so the program ends with the reason on
// standard error and a status that is not 0, and leaves that OBS alone.
TEST_F(SignalledProgramLiveTest, ASigtermWhoseCloseFailsEndsWithTheReasonNotABox) {
    const auto obs_pid = open();
    ASSERT_TRUE(obs_pid);
    ASSERT_EQ(::kill(static_cast<pid_t>(*obs_pid), SIGSTOP), 0);
    program_->send(SIGTERM);
    const auto code = exit_code(120s);
    ::kill(static_cast<pid_t>(*obs_pid), SIGCONT);
    EXPECT_NE(code.value_or(0), 0);
    const std::string said = test_support::read_text(errors_);
    EXPECT_NE(said.find("Veltrano ended without closing broadcast controls safely: "),
              std::string::npos)
        << said;
    EXPECT_EQ(processes_.pids(), std::vector<std::uint32_t>{*obs_pid});
}

// The windows of process `pid` on `display`: the top-level ones and those in
// a window manager's frames.
std::vector<Window> windows_of(Display* display, std::uint32_t pid) {
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    std::vector<Window> found;
    for (Window top : children_of(display, DefaultRootWindow(display))) {
        std::vector<Window> windows{top};
        for (Window inner : children_of(display, top))
            windows.push_back(inner);
        for (Window window : windows) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type,
                                   &format, &items, &after, &data) == Success &&
                items == 1 && *reinterpret_cast<unsigned long*>(data) == pid)
                found.push_back(window);
            if (data != nullptr)
                XFree(data);
        }
    }
    return found;
}

// Whether `window` carries the record of a keyboard hold.
bool carries_hold_record(Display* display, Window window) {
    const Atom record = XInternAtom(display, "_VELTRANO_KEYBOARD_HELD", False);
    int count = 0;
    Atom* names = XListProperties(display, window, &count);
    const bool carries = std::count(names, names + count, record) != 0;
    if (names != nullptr)
        XFree(names);
    return carries;
}

// Killed while its launch holds OBS's windows from the keyboard (a crash, a
// logout), the program cannot give them back. The next start that finds
// that OBS does: none of its windows says any more that it takes no keyboard
// input, its main window is a normal one again, and where a window manager
// runs, OBS brought back as a taskbar does takes the keyboard.
TEST_F(WindowObsLiveTest, WhatAKilledLaunchHeldIsGivenBackByTheNextStart) {
    const char* display_name = std::getenv("DISPLAY");
    ASSERT_NE(display_name, nullptr);
    testing_support::TempFolder data;
    const fs::path app_data = data.path() / "app";
    testing_support::ManagedObsProcesses processes(
        managed_obs_executable(managed_runtime_dir(app_data).value()));
    const std::uint16_t port = testing_support::free_port();
    Display* x11 = XOpenDisplay(nullptr);
    ASSERT_NE(x11, nullptr);
    const auto main_input = [&](std::uint32_t pid) {
        const ObsWindow obs = obs_main_window(x11, pid);
        return obs.found ? obs_window_hints(x11, obs.window).input : std::nullopt;
    };

    DrivenProgram first(app_data, port, display_name);
    ASSERT_EQ(first.next_line(60s), "ready");
    // Killed once the launch holds OBS's main window.
    std::vector<std::uint32_t> pids;
    for (int i = 0; i < 1200; ++i) {
        pids = processes.pids();
        if (pids.size() == 1 && main_input(pids[0]) == std::optional<bool>(false))
            break;
        std::this_thread::sleep_for(50ms);
    }
    first.kill();
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_EQ(main_input(pids[0]), std::optional<bool>(false)) << "the launch held nothing";

    DrivenProgram second(app_data, port, display_name);
    ASSERT_EQ(second.next_line(60s), "ready");
    const std::string reopened = second.next_line(120s);
    EXPECT_TRUE(controls_of(reopened).reached_obs()) << reopened;
    EXPECT_EQ(processes.pids(), pids);
    const auto windows = windows_of(x11, pids[0]);
    EXPECT_FALSE(windows.empty());
    for (Window window : windows) {
        EXPECT_NE(obs_window_hints(x11, window).input, std::optional<bool>(false))
            << "window " << window;
        EXPECT_FALSE(carries_hold_record(x11, window)) << "window " << window;
    }
    const ObsWindow obs = obs_main_window(x11, pids[0]);
    ASSERT_TRUE(obs.found);
    EXPECT_EQ(obs_window_hints(x11, obs.window).types,
              std::vector<std::string>{"_NET_WM_WINDOW_TYPE_NORMAL"});
    if (in_window_manager_session()) {
        EXPECT_TRUE(bring_back(x11, obs.window));
    }
    XCloseDisplay(x11);
}

// Killed while OBS's box about a failed stream start is up and held from the
// keyboard (a crash, a logout), the program leaves the box over its window.
// The next start that finds that OBS closes it as the killed one would have,
// and gives the rest back: OBS brought back as a taskbar does shows its main
// window with the keyboard, not the box. Under openbox only: with no window manager OBS gives its
// box the keyboard itself, and under weston the kill at times ends weston too (its window manager
// for XWayland crashes), and with it the session and every later case. The same code closes the box
// there; the process tests' weston-like rows try it.
TEST_F(WindowObsLiveTest, AFailedStartsBoxThatAKilledProgramHeldIsClosedByTheNextStart) {
    if (!in_window_manager_session())
        GTEST_SKIP() << "run under openbox only";
    const char* display_name = std::getenv("DISPLAY");
    ASSERT_NE(display_name, nullptr);
    testing_support::TempFolder data;
    const fs::path app_data = data.path() / "app";
    const fs::path runtime = managed_runtime_dir(app_data).value();
    testing_support::ManagedObsProcesses processes(managed_obs_executable(runtime));
    const std::uint16_t port = testing_support::free_port();

    DrivenProgram first(app_data, port, display_name);
    const auto obs_pid = opened_with_one_obs(first, processes);
    ASSERT_TRUE(obs_pid);
    const std::vector<std::uint32_t> pids{*obs_pid};

    // A start to a destination nothing listens on, asked for over OBS's
    // WebSocket: the program closes only the boxes of its own starts, so
    // this one stays up, held, for as long as the kill needs.
    send_streams_nowhere_in(runtime);
    if (HasFatalFailure())
        return;
    auto connection = read_managed_connection(runtime);
    ASSERT_TRUE(connection) << connection.error();
    {
        testing_support::ObsTestSession obs;
        obs.connect_to(connection->password, connection->port);
        ASSERT_TRUE(obs.request("StartStream"));
    }
    const std::unique_ptr<Display, decltype(&XCloseDisplay)> connection_to_x(XOpenDisplay(nullptr),
                                                                             &XCloseDisplay);
    Display* x11 = connection_to_x.get();
    ASSERT_NE(x11, nullptr);
    const auto held_box = [&] {
        for (Window window : windows_of(x11, pids[0])) {
            char* name = nullptr;
            const bool box = XFetchName(x11, window, &name) != 0 && name != nullptr &&
                             name == obs_stream_failure_title;
            if (name != nullptr)
                XFree(name);
            if (box && carries_hold_record(x11, window))
                return true;
        }
        return false;
    };
    for (int i = 0; i < 400 && !held_box(); ++i)
        std::this_thread::sleep_for(50ms);
    const bool held = held_box();
    first.kill();
    first.wait_for_helpers();
    ASSERT_TRUE(held) << "no held \"Failed to connect\" box showed";
    EXPECT_EQ(platform::open_dialog_titles(pids[0]),
              std::vector<std::string>{std::string(obs_stream_failure_title)});

    DrivenProgram second(app_data, port, display_name);
    EXPECT_EQ(opened_with_one_obs(second, processes), obs_pid);
    std::vector<std::string> dialogs;
    for (int i = 0; i < 100; ++i) {
        dialogs = platform::open_dialog_titles(pids[0]);
        if (dialogs.empty())
            break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(dialogs, std::vector<std::string>{});
    for (Window window : windows_of(x11, pids[0])) {
        EXPECT_NE(obs_window_hints(x11, window).input, std::optional<bool>(false))
            << "window " << window;
        EXPECT_FALSE(carries_hold_record(x11, window)) << "window " << window;
    }
    const ObsWindow obs = obs_main_window(x11, pids[0]);
    EXPECT_TRUE(obs.found);
    if (obs.found) {
        EXPECT_TRUE(bring_back(x11, obs.window));
    }
}

// The X servers serving `display` (":N") that weston started: Xwayland, by
// its command line.
std::vector<pid_t> xwayland_serving(std::string_view display) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::vector<std::string> arguments;
        for (std::string argument; std::getline(in, argument, '\0');)
            arguments.push_back(argument);
        if (!arguments.empty() && fs::path(arguments[0]).filename() == "Xwayland" &&
            std::ranges::find(arguments, display) != arguments.end())
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

// Run last in a Wayland session, as it takes the session's XWayland away.
// Elsewhere there is no XWayland to lose, and the suite opens no display:
// GTK's, which the suites before it shared, went with their X server.
class XWaylandLossLiveTest : public WindowObsLiveTest {
  protected:
    static void SetUpTestSuite() {
        if (in_wayland_session())
            WindowObsLiveTest::SetUpTestSuite();
    }

    void SetUp() override {
        if (!in_wayland_session())
            GTEST_SKIP() << "OBS runs on XWayland only in a Wayland session";
        WindowObsLiveTest::SetUp();
    }
};

// In a Wayland session the window is a Wayland one and OBS runs on XWayland,
// which can go away under a running session (a crash of its own, or killed).
// OBS ends with its X server; the application runs on, its page says OBS is
// gone, and once the compositor offers XWayland anew, as weston does on the
// next X client, the operator opens the controls again.
TEST_F(XWaylandLossLiveTest, ItsXServerGoneEndsOBSAndNotTheApplication) {
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    const Controls first = open_broadcast_controls();
    ASSERT_TRUE(connected_without_overlay(first)) << first.status << ": " << first.error;
    const auto pids = processes_.pids();
    ASSERT_EQ(pids.size(), 1u);
    const auto servers = xwayland_serving(display);
    ASSERT_EQ(servers.size(), 1u) << "no one Xwayland serves " << display;

    ASSERT_EQ(::kill(servers[0], SIGKILL), 0);
    pump_until([&] { return testing_support::process_gone(pids[0]); }, 20s);
    EXPECT_TRUE(testing_support::process_gone(pids[0]));
    Controls lost;
    pump_until(
        [&] {
            lost = controls();
            return lost.status == "Disconnected";
        },
        30s);
    EXPECT_EQ(lost.status, "Disconnected");
    EXPECT_EQ(lost.error, "OBS disconnected. Reconnect to continue.");
    EXPECT_TRUE(lost.has_button("Open broadcast controls"));
    EXPECT_FALSE(app_->closing_state().is_set());

    const Controls again = open_broadcast_controls();
    EXPECT_TRUE(connected_without_overlay(again)) << again.status << ": " << again.error;
    const auto relaunched = processes_.pids();
    EXPECT_EQ(relaunched.size(), 1u);
    EXPECT_NE(relaunched, pids);

    BoxAnswerer answerer(GTK_RESPONSE_NO);
    EXPECT_EQ(close_window(), 0);
    EXPECT_EQ(answerer.boxes, std::vector<Box>{});
    EXPECT_TRUE(processes_.pids().empty());
}

}  // namespace
}  // namespace veltrano
