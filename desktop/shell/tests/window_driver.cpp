// The application's window in a program of its own, driven as a user drives
// it, for the tests that end the program from outside (SIGKILL, a stop
// signal). It opens the window on $DISPLAY with the data folder, port and
// resource folder it is given, waits for the home screen and prints "ready",
// clicks "Open broadcast controls" and prints "controls <status>\t<error>"
// once they settle, then runs the main loop until it is killed or, as the
// application's own entry, a stop signal closes it; with "close", it closes
// the window five seconds later as the window manager or compositor does
// instead, prints "closed <code>" and ends with that code. With "ask", it
// runs as without, and SIGUSR1 asks the window to close as its close button does;
// each message box that shows is announced ("box <text>") and answered No (or
// OK) two seconds later, as a user who keeps the outputs does. A start that fails
// prints "failed " and the reason and ends with 1; a page that shows no home
// screen prints what it shows instead. A DATA_DIR of "-" leaves the data
// folder to the environment, as the installed program finds it.
//
// Usage: veltrano_window_driver DATA_DIR PORT RESOURCE_DIR [close|ask]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include "app_test_support.hpp"
#include "broadcast_window_support.hpp"
#include "gtk_display_test.hpp"
#include "platform/stop_signal_watch.hpp"
#include "platform/webview_handles.hpp"

namespace {

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Announces each message box as it shows and answers it No two seconds
// later, from the main loop (a box runs a loop of its own).
void answer_boxes_no_late() {
    struct Answering {
        GtkMessageDialog* box = nullptr;
        int ticks = 0;
    };
    static Answering answering;
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* answering = static_cast<Answering*>(data);
            GtkMessageDialog* box = veltrano::testing_support::shown_message_box();
            if (box != answering->box) {
                answering->box = box;
                answering->ticks = 0;
                if (box != nullptr) {
                    gchar* text = nullptr;
                    g_object_get(box, "text", &text, nullptr);
                    std::string line = "box ";
                    for (const char* c = text; c != nullptr && *c != '\0'; ++c)
                        line += *c == '\n' ? ' ' : *c;
                    g_free(text);
                    say(line);
                }
            } else if (box != nullptr && ++answering->ticks == 100) {
                gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_NO);
            }
            return G_SOURCE_CONTINUE;
        },
        &answering);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace veltrano;
    // As the application's entry: a stop signal waits for the loop.
    gtk::StopSignalWatch stop_signals;
    const bool close = argc == 5 && std::string(argv[4]) == "close";
    const bool ask = argc == 5 && std::string(argv[4]) == "ask";
    if (argc != 4 && !close && !ask) {
        say("failed usage: veltrano_window_driver DATA_DIR PORT RESOURCE_DIR [close|ask]");
        return 1;
    }
    if (auto display = gtk::init_gtk(); !display) {
        say("failed " + display.error());
        return 1;
    }
    AppOptions options =
        testing_support::test_app_options(argv[1], static_cast<std::uint16_t>(std::atoi(argv[2])));
    if (std::string(argv[1]) == "-")
        options.data_dir.reset();
    options.resource_dir = std::filesystem::path(argv[3]);
    auto app = testing_support::create_test_app(std::move(options));
    if (!app) {
        say("failed " + app.error());
        return 1;
    }
    WebKitWebView* view = gtk::native_view((*app)->window());
    testing_support::wait_loaded(view);
    // The start-up error panel's heading, when the page shows one.
    const auto startup_error = [view] {
        return testing_support::run_js(view, R"JS(
            return document.querySelector('[role="alert"] h1')?.textContent ?? "";
        )JS")
            .json.value_or("");
    };
    testing_support::pump_until(
        [&] { return testing_support::home_screen_shown(view) || startup_error() != R"("")"; },
        std::chrono::seconds(30));
    if (!testing_support::home_screen_shown(view)) {
        say("failed the home screen did not show: " + startup_error());
        return 1;
    }
    say("ready");
    const auto shown = testing_support::open_broadcast_controls(view);
    say("controls " + shown.status + "\t" + shown.error);
    if (ask) {
        g_unix_signal_add(
            SIGUSR1,
            [](gpointer data) -> gboolean {
                static_cast<App*>(data)->handle_close_request();
                return G_SOURCE_CONTINUE;
            },
            app->get());
        answer_boxes_no_late();
    }
    if (!close)
        return (*app)->run(stop_signals);
    testing_support::pump_until([] { return false; }, std::chrono::seconds(5));
    const int code = testing_support::close_window(**app);
    say("closed " + std::to_string(code));
    return code;
}
