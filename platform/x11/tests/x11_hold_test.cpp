// The layer's connections and its keyboard hold on a virtual X server of
// the test's own, with the windows of other programs played by the test's
// own connection: the hold knows a window's program only by what the window
// says (_NET_WM_PID).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>

#include "platform/x11_keyboard_hold.hpp"
#include "xvfb.hpp"

// After the headers above: Xlib's macros (None, Bool…) would clash.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/record.h>

#include "platform/x11_connection.hpp"

namespace veltrano::platform {
namespace {

using namespace std::chrono_literals;
using testing_support::Xvfb;

// Programs that no process is: the one held, and another.
constexpr std::uint32_t held_pid = 0x7ffffff0;
constexpr std::uint32_t other_pid = 0x7ffffff1;
// A window id no client has: every request on it fails with BadWindow.
constexpr Window no_window = 0x1fffff0;

class X11HoldTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        xvfb_ = new Xvfb();
        if (xvfb_->running())
            ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(xvfb_->running()) << xvfb_->error(); }

    static inline Xvfb* xvfb_ = nullptr;
};

// The windows of the programs around the hold, made and looked at on a
// connection of the test's; they go with it.
class Screen {
  public:
    Screen() : display_(XOpenDisplay(nullptr)) {}
    ~Screen() {
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }

    // A window of program `pid` in `parent` (the root window by default),
    // saying a moment after it is made whose it is, and with hints that
    // say whether it takes keyboard input.
    Window make(std::uint32_t pid, bool takes_input, Window parent = None) {
        const Window window = XCreateSimpleWindow(display_, parent != None ? parent : root(), 0, 0,
                                                  100, 100, 0, 0, 0);
        XSync(display_, False);
        const long said = pid;
        XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(&said), 1);
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = takes_input ? True : False;
        XSetWMHints(display_, window, &hints);
        XSync(display_, False);
        return window;
    }

    // The same under the id `id`, which a window of this connection had:
    // X lets a program give a new window the id of one it destroyed.
    Window make_as(Window id, std::uint32_t pid, bool takes_input) {
        auto* own = reinterpret_cast<_XPrivDisplay>(display_);
        const auto allocate = own->resource_alloc;
        wanted_id = id;
        own->resource_alloc = [](Display*) -> XID { return wanted_id; };
        const Window window = make(pid, takes_input);
        own->resource_alloc = allocate;
        return window;
    }

    // A window manager's frame, which takes `window` in.
    Window frame(Window window) {
        const Window frame = XCreateSimpleWindow(display_, root(), 0, 0, 120, 120, 0, 0, 0);
        XReparentWindow(display_, window, frame, 0, 0);
        XSync(display_, False);
        return frame;
    }

    void destroy(Window window) {
        XDestroyWindow(display_, window);
        XSync(display_, False);
    }

    // What the window's hints say of its keyboard input: nothing (none),
    // or whether it takes some.
    std::optional<bool> input_hint(Window window) {
        XWMHints* hints = XGetWMHints(display_, window);
        std::optional<bool> input;
        if (hints != nullptr && (hints->flags & InputHint) != 0)
            input = hints->input != False;
        if (hints != nullptr)
            XFree(hints);
        return input;
    }

  private:
    static inline XID wanted_id = 0;
    Display* display_;
};

// Lets the hold take every change that came until none comes for a while.
void settle(KeyboardHold& hold) {
    for (int i = 0; i < 200 && hold.wait(20ms); ++i) {
    }
}

// Counts the server grabs that any client of the X server asks for, as the
// server sees them (its RECORD extension).
class GrabCounter {
  public:
    GrabCounter()
        : control_(XOpenDisplay(nullptr)),
          data_(XOpenDisplay(nullptr)),
          marker_(XOpenDisplay(nullptr)) {
        if (control_ == nullptr || data_ == nullptr || marker_ == nullptr)
            return;
        XRecordRange* grabs = XRecordAllocRange();
        XRecordRange* marks = XRecordAllocRange();
        grabs->core_requests = {X_GrabServer, X_GrabServer};
        marks->core_requests = {X_NoOperation, X_NoOperation};
        XRecordRange* ranges[] = {grabs, marks};
        XRecordClientSpec clients = XRecordAllClients;
        context_ = XRecordCreateContext(control_, 0, &clients, 1, ranges, 2);
        XFree(grabs);
        XFree(marks);
        XSync(control_, False);
        if (context_ != 0)
            XRecordEnableContextAsync(data_, context_, intercept, reinterpret_cast<XPointer>(this));
    }
    ~GrabCounter() {
        if (context_ != 0) {
            XRecordDisableContext(control_, context_);
            XRecordFreeContext(control_, context_);
            XSync(control_, False);
        }
        for (Display* display : {data_, marker_, control_}) {
            if (display != nullptr)
                XCloseDisplay(display);
        }
    }
    GrabCounter(const GrabCounter&) = delete;
    GrabCounter& operator=(const GrabCounter&) = delete;

    bool counting() const { return context_ != 0; }

    // The grabs asked for so far: all those the server took before a mark
    // sent now.
    int grabs() {
        XNoOp(marker_);
        XFlush(marker_);
        ++marks_sent_;
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (marks_seen_ < marks_sent_ && std::chrono::steady_clock::now() < until) {
            // The server hands on what it recorded as it next writes to its
            // clients: a round trip of the marker's makes it write.
            XSync(marker_, False);
            pollfd ready{ConnectionNumber(data_), POLLIN, 0};
            ::poll(&ready, 1, 10);
            XRecordProcessReplies(data_);
        }
        EXPECT_EQ(marks_seen_, marks_sent_) << "the server's record fell behind";
        return grabs_;
    }

  private:
    static void intercept(XPointer self, XRecordInterceptData* data) {
        auto* counter = reinterpret_cast<GrabCounter*>(self);
        if (data->category == XRecordFromClient && data->data != nullptr) {
            if (data->data[0] == X_GrabServer)
                ++counter->grabs_;
            else if (data->data[0] == X_NoOperation)
                ++counter->marks_seen_;
        }
        XRecordFreeData(data);
    }

    Display* control_;
    Display* data_;
    Display* marker_;
    XRecordContext context_ = 0;
    int grabs_ = 0;
    int marks_sent_ = 0;
    int marks_seen_ = 0;
};

// The X server stands still for the whole display while it is held: the
// hold holds it for the held program's windows alone, not for each window
// any other program makes, whichever windows it holds. The held program's
// window is held all the same.
TEST_F(X11HoldTest, OnlyTheHeldProgramsWindowsHoldTheServer) {
    for (const auto scope :
         {KeyboardHold::Scope::every_window, KeyboardHold::Scope::made_while_away}) {
        const bool every = scope == KeyboardHold::Scope::every_window;
        Screen screen;
        ASSERT_NE(screen.display(), nullptr);
        GrabCounter counter;
        ASSERT_TRUE(counter.counting());
        // One there already, which a hold of every window looks at first.
        screen.make(other_pid, true);
        const int before = counter.grabs();
        KeyboardHold hold(held_pid, "OBS ", scope);
        ASSERT_TRUE(hold.holding());
        for (int i = 0; i < 20; ++i) {
            screen.make(other_pid, true);
            settle(hold);
        }
        EXPECT_EQ(counter.grabs(), before) << (every ? "every window" : "made while away");

        const Window held = screen.make(held_pid, true);
        for (int i = 0; i < 100 && screen.input_hint(held) != false; ++i)
            hold.wait(20ms);
        EXPECT_EQ(screen.input_hint(held), std::optional<bool>(false))
            << (every ? "every window" : "made while away");
        EXPECT_GT(counter.grabs(), before) << (every ? "every window" : "made while away");
    }
}

// A window held that a window manager took into its frame goes: the hold
// hears it, though the frame's listeners hear it in the root window's
// place, and a window that its program then makes under the same id is
// another, which the hold leaves as its program made it. Where the hold
// ends before it heard of the end, it gives back only a window that still
// bears its record.
TEST_F(X11HoldTest, AHeldWindowThatWentInsideAFrameIsNotGivenBackUnderItsId) {
    for (const bool heard : {true, false}) {
        const char* row = heard ? "heard" : "ended first";
        Screen screen;
        ASSERT_NE(screen.display(), nullptr);
        std::optional<KeyboardHold> hold;
        hold.emplace(held_pid, "OBS ");
        ASSERT_TRUE(hold->holding());
        const Window held = screen.make(held_pid, true);
        for (int i = 0; i < 100 && screen.input_hint(held) != false; ++i)
            hold->wait(20ms);
        ASSERT_EQ(screen.input_hint(held), std::optional<bool>(false)) << row;
        screen.frame(held);
        settle(*hold);

        screen.destroy(held);
        if (heard)
            settle(*hold);
        // Another window under the freed id, whose program says that it
        // takes no keyboard input.
        const Window again = screen.make_as(held, other_pid, false);
        ASSERT_EQ(again, held) << row;
        if (heard)
            settle(*hold);
        hold.reset();
        EXPECT_EQ(screen.input_hint(again), std::optional<bool>(false)) << row;
    }
}

// Connections opened on some threads while others close theirs, with one
// heap for all threads (as MALLOC_ARENA_MAX=1 makes it), where a Display
// freed on one thread is soon the next one made on another: each
// connection counts its own errors, whichever address it has had before.
TEST_F(X11HoldTest, AConnectionOpenedAsAnotherClosesCountsItsOwnFailures) {
    ::mallopt(M_ARENA_MAX, 1);
    std::atomic<bool> done{false};
    std::atomic<long> made{0};
    std::atomic<long> missed{0};
    {
        std::vector<std::jthread> threads;
        // Threads that look at their connections all along, as a hold and a
        // watch do: a thread that closes one waits its turn to say so.
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                Display* own = x11::open_display();
                while (!done && own != nullptr)
                    x11::lost(own);
                x11::close_display(own);
            });
        }
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                while (!done) {
                    x11::Connection c;
                    if (c.display() == nullptr)
                        continue;
                    XChangeProperty(c.display(), no_window, XA_WM_NAME, XA_STRING, 8,
                                    PropModeReplace, reinterpret_cast<const unsigned char*>("x"),
                                    1);
                    ++made;
                    if (!c.failed())
                        ++missed;
                }
            });
        }
        const auto until = std::chrono::steady_clock::now() + 8s;
        while (missed == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        done = true;
    }
    EXPECT_GT(made.load(), 0);
    EXPECT_EQ(missed.load(), 0) << "of " << made.load();
}

}  // namespace
}  // namespace veltrano::platform
