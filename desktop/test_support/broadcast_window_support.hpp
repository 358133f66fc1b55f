#pragma once

// The broadcast controls of the application's window as a user drives them:
// the panel as it shows, "Open broadcast controls" clicked, and the window
// closed the way a window manager (or a Wayland compositor) closes it while
// the main loop runs.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app.hpp"
#include "platform/webview_handles.hpp"
#include "platform/webview_window.hpp"
#include "window_test_support.hpp"

// After gtest and Xlib: GDK's X11 header.
#include <gdk/gdkx.h>

namespace veltrano::testing_support {

// What the page's broadcast controls panel shows.
struct Controls {
    std::string status;  // the status pill: "Connected" or "Disconnected"
    std::string error;   // the alert line; empty when there is none
    std::string note;    // the line on the overlay; empty when there is none
    std::vector<std::string> buttons;
    bool read = true;  // false when the page could not be asked (`error` says why)

    bool busy() const { return has_button("Preparing broadcast controls…"); }
    bool has_button(const std::string& label) const {
        return std::find(buttons.begin(), buttons.end(), label) != buttons.end();
    }
    // The session reached OBS and every step of the connect succeeded.
    bool reached_obs() const { return status == "Connected" && error.empty(); }
};

inline Controls broadcast_controls(WebKitWebView* view) {
    const auto shown = run_js(view, R"JS(
        const panel = document.querySelector(".broadcast-controls");
        if (panel === null) return ["", "", [], ""];
        return [panel.querySelector(".status-pill")?.textContent ?? "",
                panel.querySelector('[role="alert"]')?.textContent ?? "",
                [...panel.querySelectorAll("button")].map((b) => b.textContent),
                panel.querySelector(".overlay-note")?.textContent ?? ""];
    )JS");
    Controls out;
    if (!shown.json) {
        out.read = false;
        out.error = "the page did not answer: " + shown.error;
        return out;
    }
    const auto value = boost::json::parse(*shown.json).as_array();
    out.status = value[0].as_string();
    out.error = value[1].as_string();
    for (const auto& label : value[2].as_array())
        out.buttons.emplace_back(label.as_string());
    out.note = value[3].as_string();
    return out;
}

// The panel once the preparation that "Open broadcast controls" started has
// ended (the first time the archive is unpacked and OBS starts: up to the
// readiness deadline and the connection's). A look the page could not answer
// says nothing of the panel: the next one is taken.
inline Controls wait_for_broadcast_controls(WebKitWebView* view) {
    Controls shown;
    pump_until(
        [&] {
            shown = broadcast_controls(view);
            return shown.read && !shown.busy() &&
                   (shown.status == "Connected" || !shown.error.empty());
        },
        std::chrono::seconds(90));
    return shown;
}

// Goes to the broadcast screen and clicks "Open broadcast controls", as the
// user does; answers the panel once the preparation has ended. An empty
// status and the reason when it could not be clicked.
inline Controls open_broadcast_controls(WebKitWebView* view) {
    const auto clicked = run_js(view, R"JS(
        [...document.querySelectorAll(".workspace-tabs .tab")]
            .find((b) => b.textContent === "Broadcast").click();
        for (let i = 0; i < 100; ++i) {
            const open = [...document.querySelectorAll(".broadcast-controls button")]
                .find((b) => b.textContent === "Open broadcast controls");
            if (open !== undefined && !open.disabled) {
                open.click();
                return true;
            }
            await new Promise((r) => setTimeout(r, 100));
        }
        return false;
    )JS");
    if (clicked.json != "true")
        return Controls{
            "", "Open broadcast controls could not be clicked: " + clicked.error, "", {}};
    return wait_for_broadcast_controls(view);
}

// The loop's code when a close kept the window open and the loop was ended
// from here, and when nothing ended it in time.
inline constexpr int kept_open = 99;
inline constexpr int timed_out = 98;

// Asks the window to close the way the window manager does and runs the
// application's main loop, as `main` does, until it ends. When the close task
// ran and left the window open, the loop is ended from here with `kept_open`.
inline int close_window(App& app) {
    struct Watch {
        App* app;
        bool seen_closing = false;
        int quiet_ticks = 0;
    } watch{&app};
    // The close task holds the closing flag from its start to its end; once
    // it was seen and has stayed clear for a moment, the task ended without
    // asking the application to exit. The loop is then ended directly, not
    // through App::exit, which would mark the application as exiting.
    const guint watcher = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<Watch*>(data);
            if (w->app->closing_state().is_set()) {
                w->seen_closing = true;
                w->quiet_ticks = 0;
            } else if (w->seen_closing && ++w->quiet_ticks == 50) {
                gtk::quit_main_loop(kept_open);
            }
            return G_SOURCE_CONTINUE;
        },
        &watch);
    const guint limit = g_timeout_add(
        120000,
        [](gpointer data) -> gboolean {
            static_cast<App*>(data)->exit(timed_out);
            return G_SOURCE_REMOVE;
        },
        &app);
    GtkWidget* window = GTK_WIDGET(gtk::native_window(app.window()));
    GdkDisplay* display = gtk_widget_get_display(window);
    if (GDK_IS_X11_DISPLAY(display)) {
        send_delete_window(GDK_DISPLAY_XDISPLAY(display),
                           GDK_WINDOW_XID(gtk_widget_get_window(window)));
    } else {
        // A Wayland compositor's close arrives as the same delete event.
        gtk_window_close(GTK_WINDOW(window));
    }
    const int code = app.run();
    g_source_remove(watcher);
    if (code != timed_out)
        g_source_remove(limit);
    return code;
}

}  // namespace veltrano::testing_support
