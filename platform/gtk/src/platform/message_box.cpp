#include "platform/message_box.hpp"

#include <future>
#include <memory>
#include <optional>
#include <stop_token>

#include <gtk/gtk.h>

#include "platform/webview_handles.hpp"
#include "platform/webview_window.hpp"

namespace veltrano::gtk {

namespace {

// The box's answer when it was withdrawn; GTK's own responses are negative.
constexpr int withdrawn_response = 1;

// The box on screen and whether it was withdrawn; touched on the main thread only.
struct Withdrawal {
    GtkWidget* box = nullptr;
    bool withdrawn = false;
};

std::optional<bool> show(GtkWindow* owner, const std::string& caption, const std::string& text,
                         bool question, Withdrawal& withdrawal) {
    if (withdrawal.withdrawn)
        return std::nullopt;
    GtkWidget* box = gtk_message_dialog_new(
        owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_ERROR,
        question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
    if (question)
        gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_NO);
    withdrawal.box = box;
    const int response = gtk_dialog_run(GTK_DIALOG(box));
    withdrawal.box = nullptr;
    gtk_widget_destroy(box);
    if (response == withdrawn_response)
        return std::nullopt;
    return question && response == GTK_RESPONSE_YES;
}

}  // namespace

bool message_box(const WebViewWindow* window, const std::string& caption, const std::string& text,
                 MessageBoxKind kind) {
    return message_box(window, caption, text, kind, std::stop_token()).value_or(false);
}

std::optional<bool> message_box(const WebViewWindow* window, const std::string& caption,
                                const std::string& text, MessageBoxKind kind,
                                const std::stop_token& withdraw) {
    if (withdraw.stop_requested())
        return std::nullopt;
    const bool question = kind == MessageBoxKind::question;
    GtkWindow* owner = window != nullptr ? native_window(*window) : nullptr;
    auto withdrawal = std::make_shared<Withdrawal>();
    // From whichever thread asks; the box itself is the main thread's.
    const std::stop_callback on_withdraw(withdraw, [withdrawal] {
        run_on_main([withdrawal] {
            withdrawal->withdrawn = true;
            if (withdrawal->box != nullptr)
                gtk_dialog_response(GTK_DIALOG(withdrawal->box), withdrawn_response);
        });
    });
    // On the main thread the box runs here (its own loop keeps the window
    // alive); elsewhere it is handed to the main thread, which must not be
    // made to wait on itself.
    if (g_main_context_is_owner(g_main_context_default()))
        return show(owner, caption, text, question, *withdrawal);
    auto answer = std::make_shared<std::promise<std::optional<bool>>>();
    auto future = answer->get_future();
    run_on_main([answer, owner, caption, text, question, withdrawal] {
        answer->set_value(show(owner, caption, text, question, *withdrawal));
    });
    try {
        // A box that never ran (its task dropped unrun) breaks the promise.
        return future.get();
    } catch (const std::future_error&) {
        return false;
    }
}

}  // namespace veltrano::gtk
