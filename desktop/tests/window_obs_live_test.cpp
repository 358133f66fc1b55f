// The broadcast controls through the application's own window, against the
// real OBS Studio: the page opens them, which installs the shipped archive,
// starts the managed OBS and connects to it; closing the window then closes
// that OBS safely, asking first while a recording runs. OBS checks for
// updates online as it starts, so these tests run only where scripts/test has
// put them in a network namespace with only loopback
// (VELTRANO_MANAGED_OBS_LIVE=1); elsewhere they are skipped.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app.hpp"
#include "app_test_support.hpp"
#include "desktop_test_support.hpp"
#include "gtk_display_test.hpp"
#include "managed_obs_live_support.hpp"
#include "managed_obs_manifest.hpp"
#include "managed_obs_profile.hpp"
#include "window_test_support.hpp"

// After gtest: Xlib's macros (None, Status, …) would clash with its names.
#include <gdk/gdkx.h>

namespace veltrano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::pump_until;
using testing_support::run_js;

// The folder the application's resources are shipped in: it holds "obs".
const fs::path shipped_resources = fs::path(VELTRANO_OBS_ARCHIVE).parent_path().parent_path();

bool live() {
    return std::getenv("VELTRANO_MANAGED_OBS_LIVE") != nullptr;
}

// What the page's broadcast controls panel shows.
struct Controls {
    std::string status;  // the status pill: "Connected" or "Disconnected"
    std::string error;   // the alert line; empty when there is none
    std::string note;    // the line on the overlay; empty when there is none
    std::vector<std::string> buttons;

    bool busy() const { return has_button("Preparing broadcast controls…"); }
    bool has_button(const std::string& label) const {
        return std::find(buttons.begin(), buttons.end(), label) != buttons.end();
    }
};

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

// The loop's code when a close kept the window open and the test ended the
// loop itself, and when nothing ended it in time.
constexpr int kept_open = 99;
constexpr int timed_out = 98;

class WindowObsLiveTest : public testing_support::GtkDisplayTest {
  protected:
    static void SetUpTestSuite() {
        if (!live())
            return;
        // OBS draws with Mesa's software renderer on the suite's display.
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        GtkDisplayTest::SetUpTestSuite();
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

    WebKitWebView* view() { return app_->window().view(); }

    Controls controls() {
        const auto shown = run_js(view(), R"JS(
            const panel = document.querySelector(".broadcast-controls");
            if (panel === null) return ["", "", [], ""];
            return [panel.querySelector(".status-pill")?.textContent ?? "",
                    panel.querySelector('[role="alert"]')?.textContent ?? "",
                    [...panel.querySelectorAll("button")].map((b) => b.textContent),
                    panel.querySelector(".overlay-note")?.textContent ?? ""];
        )JS");
        Controls out;
        if (!shown.json) {
            ADD_FAILURE() << "the page did not answer: " << shown.error;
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

    // Goes to the broadcast screen and clicks "Open broadcast controls", as
    // the user does; answers the panel once the preparation has ended.
    Controls open_broadcast_controls() {
        const auto clicked = run_js(view(), R"JS(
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
        EXPECT_EQ(clicked.json, "true") << clicked.error;
        // The first time the archive is unpacked and OBS starts: up to the
        // readiness deadline and the connection's.
        Controls shown;
        pump_until(
            [&] {
                shown = controls();
                return !shown.busy() && (shown.status == "Connected" || !shown.error.empty());
            },
            90s);
        return shown;
    }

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

    // Asks the window to close the way the window manager does and runs the
    // application's main loop, as `main` does, until it ends. When the close
    // task ran and left the window open, the loop is ended from here with
    // `kept_open`.
    int close_window() {
        struct Watch {
            App* app;
            bool seen_closing = false;
            int quiet_ticks = 0;
        } watch{app_.get()};
        // The close task holds the closing flag from its start to its end;
        // once it was seen and has stayed clear for a moment, the task ended
        // without asking the application to exit.
        const guint watcher = g_timeout_add(
            20,
            [](gpointer data) -> gboolean {
                auto* w = static_cast<Watch*>(data);
                if (w->app->closing_state().is_set()) {
                    w->seen_closing = true;
                    w->quiet_ticks = 0;
                } else if (w->seen_closing && ++w->quiet_ticks == 50) {
                    w->app->exit(kept_open);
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
            app_.get());
        GtkWidget* window = GTK_WIDGET(app_->window().window());
        testing_support::send_delete_window(GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(window)),
                                            GDK_WINDOW_XID(gtk_widget_get_window(window)));
        const int code = app_->run();
        g_source_remove(watcher);
        if (code != timed_out)
            g_source_remove(limit);
        return code;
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
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(app_->window().window())));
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

}  // namespace
}  // namespace veltrano
