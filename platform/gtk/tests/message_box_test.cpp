// The message boxes of the shutdown under an Xvfb of the test's own: the
// question's default answer is No, and a box asked for from another thread
// runs on the main loop while that thread waits.

#include "platform/message_box.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "gtk_display_test.hpp"
#include "platform/webview_window.hpp"

namespace veltrano {
namespace {

using namespace std::chrono_literals;
using testing_support::shown_message_box;

class MessageBoxTest : public testing_support::GtkDisplayTest {
  protected:
    // Runs the main loop (as the application does) until a box shows, lets
    // `answer` handle it, and returns what the waiting thread got.
    static bool answer_from_worker(bool question, const std::string& text,
                                   std::function<void(GtkMessageDialog*)> answer) {
        struct Run {
            bool question;
            std::string text;
            std::function<void(GtkMessageDialog*)> answer;
            std::future<bool> result;
            bool answered = false;
            GMainLoop* loop = nullptr;
        } run{question, text, std::move(answer), {}, false, g_main_loop_new(nullptr, FALSE)};
        run.result = std::async(std::launch::async, [question, text] {
            return gtk::message_box(
                nullptr, "Veltrano", text,
                question ? gtk::MessageBoxKind::question : gtk::MessageBoxKind::error);
        });
        const guint watch = g_timeout_add(
            20,
            [](gpointer data) -> gboolean {
                auto* r = static_cast<Run*>(data);
                if (r->result.wait_for(0s) == std::future_status::ready) {
                    g_main_loop_quit(r->loop);
                    return G_SOURCE_REMOVE;
                }
                GtkMessageDialog* box = r->answered ? nullptr : shown_message_box();
                if (box == nullptr)
                    return G_SOURCE_CONTINUE;
                r->answered = true;
                EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "Veltrano");
                GtkMessageType type = GTK_MESSAGE_OTHER;
                gchar* shown_text = nullptr;
                g_object_get(box, "message-type", &type, "text", &shown_text, nullptr);
                EXPECT_EQ(type, r->question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_ERROR);
                EXPECT_EQ(std::string(shown_text != nullptr ? shown_text : ""), r->text);
                g_free(shown_text);
                r->answer(box);
                return G_SOURCE_CONTINUE;
            },
            &run);
        const guint limit = g_timeout_add(
            10000,
            [](gpointer) -> gboolean {
                ADD_FAILURE() << "no box was answered";
                std::abort();
                return G_SOURCE_REMOVE;
            },
            nullptr);
        g_main_loop_run(run.loop);
        g_source_remove(limit);
        (void)watch;
        g_main_loop_unref(run.loop);
        EXPECT_TRUE(run.answered);
        return run.result.get();
    }
};

TEST_F(MessageBoxTest, EnterAnswersNoToTheQuestion) {
    const std::string question =
        "A stream, recording, or camera output is active.\n\nStop it and close Veltrano?";
    EXPECT_FALSE(answer_from_worker(true, question, [](GtkMessageDialog* box) {
        // What Enter does: the default button.
        EXPECT_TRUE(gtk_window_activate_default(GTK_WINDOW(box)));
    }));
    EXPECT_TRUE(answer_from_worker(true, question, [](GtkMessageDialog* box) {
        gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_YES);
    }));
    // Closing the box is no Yes either.
    EXPECT_FALSE(answer_from_worker(true, question, [](GtkMessageDialog* box) {
        gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_DELETE_EVENT);
    }));
}

TEST_F(MessageBoxTest, TheFailureBoxHasOneButtonAndNoAnswer) {
    EXPECT_FALSE(answer_from_worker(false, "Could not safely close broadcast controls.",
                                    [](GtkMessageDialog* box) {
                                        // Its only button, OK, is the default.
                                        EXPECT_TRUE(gtk_window_activate_default(GTK_WINDOW(box)));
                                    }));
}

TEST_F(MessageBoxTest, OnTheMainThreadTheBoxRunsWithoutWaitingOnItself) {
    // Asked for by work already running on the main loop.
    struct Run {
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        std::optional<bool> answer;
    } run;
    g_timeout_add(
        50,
        [](gpointer) -> gboolean {
            if (GtkMessageDialog* box = shown_message_box()) {
                gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_YES);
                return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        },
        nullptr);
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* r = static_cast<Run*>(data);
            r->answer = gtk::message_box(nullptr, "Veltrano", "Main thread?",
                                         gtk::MessageBoxKind::question);
            g_main_loop_quit(r->loop);
            return G_SOURCE_REMOVE;
        },
        &run);
    const guint limit = g_timeout_add(
        10000,
        [](gpointer) -> gboolean {
            ADD_FAILURE() << "the box on the main thread was not answered";
            std::abort();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    g_main_loop_run(run.loop);
    g_source_remove(limit);
    g_main_loop_unref(run.loop);
    EXPECT_EQ(run.answer, true);
}

// Runs the main loop (a box runs one of its own inside it) and calls `step`
// every 20 ms until it returns true; false when 10 s pass first.
bool run_until(std::function<bool()> step) {
    struct Run {
        std::function<bool()> step;
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        bool done = false;
    } run{std::move(step)};
    const guint ticks = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* r = static_cast<Run*>(data);
            if (!r->done && r->step()) {
                r->done = true;
                g_main_loop_quit(r->loop);
            }
            return G_SOURCE_CONTINUE;
        },
        &run);
    const guint limit = g_timeout_add(
        10000,
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<Run*>(data)->loop);
            return G_SOURCE_REMOVE;
        },
        &run);
    g_main_loop_run(run.loop);
    g_source_remove(ticks);
    if (run.done)
        g_source_remove(limit);
    g_main_loop_unref(run.loop);
    return run.done;
}

// A box that nobody may be there to answer any more (the program is asked to
// stop) is withdrawn: open, it goes with no answer; not yet shown, it never
// shows. Answered first, the answer stands.
TEST_F(MessageBoxTest, AWithdrawnBoxGoesWithoutAnAnswer) {
    const auto ask = [](const std::stop_token& withdraw) {
        return std::async(std::launch::async, [withdraw] {
            return gtk::message_box(nullptr, "Veltrano", "Stop it?", gtk::MessageBoxKind::question,
                                    withdraw);
        });
    };
    const auto ready = [](const std::future<std::optional<bool>>& answer) {
        return answer.wait_for(0s) == std::future_status::ready;
    };

    {
        std::stop_source stop;
        auto answer = ask(stop.get_token());
        bool withdrawn = false;
        ASSERT_TRUE(run_until([&] {
            if (!withdrawn && shown_message_box() != nullptr) {
                // From another thread, as a stop signal's close asks it.
                std::thread([&stop] { stop.request_stop(); }).join();
                withdrawn = true;
            }
            return withdrawn && ready(answer);
        }));
        EXPECT_EQ(answer.get(), std::nullopt);
        EXPECT_EQ(shown_message_box(), nullptr);
    }
    {
        std::stop_source stop;
        stop.request_stop();
        auto answer = ask(stop.get_token());
        bool shown = false;
        ASSERT_TRUE(run_until([&] {
            shown = shown || shown_message_box() != nullptr;
            return ready(answer);
        }));
        EXPECT_EQ(answer.get(), std::nullopt);
        EXPECT_FALSE(shown);
    }
    {
        std::stop_source stop;
        auto answer = ask(stop.get_token());
        bool answered = false;
        ASSERT_TRUE(run_until([&] {
            if (!answered && shown_message_box() != nullptr) {
                gtk_dialog_response(GTK_DIALOG(shown_message_box()), GTK_RESPONSE_YES);
                answered = true;
            }
            return answered && ready(answer);
        }));
        stop.request_stop();
        EXPECT_EQ(answer.get(), std::optional<bool>(true));
    }
}

}  // namespace
}  // namespace veltrano
