#pragma once

// What the tests of real windows share: running the GTK main context until a
// condition holds, scripts in the page, and finding and closing top-level
// windows on the X display the way a window manager does.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <webkit2/webkit2.h>

// After gtest: Xlib's macros (None, Status, …) would clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace veltrano::testing_support {

// Runs the main context on this thread until `done` or `timeout`.
inline void pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(2000);
    }
}

struct ScriptResult {
    bool finished = false;
    std::optional<std::string> json;  // the value as JSON
    std::string error;                // the exception's message
};

// Starts `body` as an async function in the page; the result fills in once
// its promise settles (a rejection becomes `error`) while the main context runs.
inline std::shared_ptr<ScriptResult> start_js(WebKitWebView* view, const std::string& body) {
    auto result = std::make_shared<ScriptResult>();
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            std::unique_ptr<std::shared_ptr<ScriptResult>> owned(
                static_cast<std::shared_ptr<ScriptResult>*>(data));
            ScriptResult& out = **owned;
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), async, &error);
            if (value == nullptr) {
                out.error = error != nullptr ? error->message : "no value";
                if (error != nullptr)
                    g_error_free(error);
            } else {
                if (char* json = jsc_value_to_json(value, 0)) {
                    out.json = json;
                    g_free(json);
                }
                g_object_unref(value);
            }
            out.finished = true;
        },
        new std::shared_ptr<ScriptResult>(result));
    return result;
}

// Runs `body` as an async function in the page and waits for its promise.
inline ScriptResult run_js(WebKitWebView* view, const std::string& body) {
    const auto result = start_js(view, body);
    pump_until([&] { return result->finished; }, std::chrono::seconds(30));
    EXPECT_TRUE(result->finished) << "script did not finish: " << body;
    return *result;
}

// What `view` shows, written as `name` into build/logs/window-snapshots for
// a look.
inline void save_snapshot(WebKitWebView* view, const char* name) {
    const std::filesystem::path folder = VELTRANO_SNAPSHOT_DIR;
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    ASSERT_FALSE(made) << folder << ": " << made.message();
    const std::string path = (folder / name).string();
    struct Shot {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    } shot;
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<Shot*>(data);
            s->surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            s->done = true;
        },
        &shot);
    pump_until([&] { return shot.done; }, std::chrono::seconds(10));
    ASSERT_NE(shot.surface, nullptr);
    EXPECT_EQ(cairo_surface_write_to_png(shot.surface, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(shot.surface);
}

// The mapped top-level window of process `pid` titled `title`, if there is one.
inline std::optional<Window> find_window(Display* display, pid_t pid, const std::string& title) {
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return found;
    for (unsigned i = 0; i < count && !found; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                               &format, &items, &after, &data) == Success &&
            data != nullptr) {
            const long owner = *reinterpret_cast<long*>(data);
            XFree(data);
            XWindowAttributes attributes{};
            char* name = nullptr;
            if (owner == pid && XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable && XFetchName(display, children[i], &name) &&
                name != nullptr) {
                if (title == name)
                    found = children[i];
                XFree(name);
            }
        }
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

// Asks `window` to close as a window manager does: WM_DELETE_WINDOW.
inline void send_delete_window(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

}  // namespace veltrano::testing_support
